// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Turns at the keyrings between processes: a run that finds the lock held
// says so and waits, nested turns share the lock, and a cancel ends the wait.
#include "base/exceptions.h"
#include "file_lock.h"
#include "library_fixture.h"
#include "pgp/keyring_lock.h"
#include "platform/interruption.h"
#include "platform/program_path.h"
#include "wait.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

using namespace kestrane;
using kestrane::test::captured;

const char* const waiting = "        Waiting for another Kestrane run to finish with the keyrings";

// Notes, from any thread, that a turn has said it waits; the messages still
// go to the fixture's capture.
struct waiting_watch {
    static inline std::atomic<bool> said{false};
    static inline kestrane_text_hook forward = nullptr;
    static void on_message(const char* text) {
        if (std::string(text).find("Waiting for another Kestrane run") != std::string::npos)
            said = true;
        forward(text);
    }
    static void arm() {
        said = false;
        forward = INI.message_callback;
        INI.message_callback = on_message;
    }
};

class keyring_lock_test : public kestrane::test::library_test {
  protected:
    std::string lock_path() const { return platform::keyring_folder() + "keyrings.lock"; }
    // Holds the lock as another process would: through a description of its own.
    file_lock other_run;
};

TEST_F(keyring_lock_test, a_turn_waits_while_another_run_holds_the_lock) {
    std::filesystem::create_directories(platform::keyring_folder());
    ASSERT_EQ(other_run.try_lock(lock_path()), file_lock::attempt::taken);
    std::atomic<bool> taken{false};
    waiting_watch::arm();
    std::thread run([&] {
        const keyring_turn turn;
        taken = true;
    });
    EXPECT_TRUE(kestrane::test::wait_until([] { return waiting_watch::said.load(); }))
        << "the turn neither waited nor said so";
    EXPECT_FALSE(taken) << "the turn came while the other run held the lock";
    other_run.unlock();
    run.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(captured::messages, std::vector<std::string>{waiting});
}

TEST_F(keyring_lock_test, a_free_lock_is_taken_at_once_and_nested_turns_share_it) {
    // The keyring folder does not exist yet: the turn makes it.
    ASSERT_FALSE(std::filesystem::exists(platform::keyring_folder()));
    {
        const keyring_turn outer;
        EXPECT_TRUE(locked_elsewhere(lock_path()));
        {
            const keyring_turn inner; // would wait for ever on a lock of its own
        }
        EXPECT_TRUE(locked_elsewhere(lock_path())) << "the outer turn still holds it";
    }
    EXPECT_FALSE(locked_elsewhere(lock_path()));
    EXPECT_TRUE(captured::messages.empty());
}

TEST_F(keyring_lock_test, cancelling_ends_the_wait) {
    std::filesystem::create_directories(platform::keyring_folder());
    ASSERT_EQ(other_run.try_lock(lock_path()), file_lock::attempt::taken);
    platform::clear_cancel();
    waiting_watch::arm();
    std::thread canceller([] {
        kestrane::test::wait_until([] { return waiting_watch::said.load(); });
        kestrane_cancel();
    });
    EXPECT_THROW(keyring_turn(), kstn_xcpt_cancelled);
    canceller.join();
    platform::clear_cancel();
}

} // namespace
