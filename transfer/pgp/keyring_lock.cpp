// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "keyring_lock.h"

#include "base/exceptions.h"
#include "base/reporting.h"
#include "file_lock.h"
#include "platform/files.h"
#include "platform/interruption.h"
#include "platform/program_path.h"

#include <mutex>

namespace kestrane {

namespace {

// How often a waiting run looks whether the other one is done.
constexpr int retry_ms = 50;

// How often a thread waiting for another thread's turn looks again. Polled
// rather than waited for on a timed lock, whose clock-based wait the thread
// sanitizer cannot follow, and so that the wait watches the cancel pipe.
constexpr int process_retry_ms = 5;

// The turn within the process; the file lock is taken only by its holder.
std::mutex process_turn;
file_lock held;
thread_local int turns = 0; // nested turns of this thread

void tell_waiting(bool& told) {
    if (told) return;
    report_message("Waiting for another Kestrane run to finish with the keyrings", detail_level);
    told = true;
}

void take_process_turn(bool& told) {
    while (!process_turn.try_lock()) {
        tell_waiting(told);
        if (!platform::pause_unless_cancelled(process_retry_ms)) throw kstn_xcpt_cancelled();
    }
}

void take_file_lock(bool& told) {
    const std::string folder = platform::keyring_folder();
    if (!platform::create_folders(folder)) return;
    const std::string path = folder + "keyrings.lock";
    for (;;) {
        switch (held.try_lock(path)) {
        case file_lock::attempt::taken:
        case file_lock::attempt::failed:
            return;
        case file_lock::attempt::held_elsewhere:
            break;
        }
        tell_waiting(told);
        if (!platform::pause_unless_cancelled(retry_ms)) throw kstn_xcpt_cancelled();
    }
}

} // namespace

keyring_turn::keyring_turn() {
    if (turns == 0) {
        bool told = false;
        take_process_turn(told);
        try {
            take_file_lock(told);
        } catch (...) {
            process_turn.unlock();
            throw;
        }
    }
    ++turns;
}

keyring_turn::~keyring_turn() {
    if (--turns > 0) return;
    held.unlock();
    process_turn.unlock();
}

} // namespace kestrane
