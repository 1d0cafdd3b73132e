// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The folder store's replay file shared by two processes. A running service
// keeps the folder to itself, but the file is made for more than one opener:
// each must see what the other claimed and took back since it last looked,
// also after both have opened it, and two claims of one key at once must
// leave one winner.
#include "replay_store.h"
#include "sandbox.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

// A replay_store opened by a child process of its own, which does what the
// test asks over a pipe: "c KEY" claims, "s KEY" asks whether KEY is seen,
// "r KEY" takes a claim back, "n COUNT" claims key-0 ... key-COUNT-1 in turn.
// Each answer is one line: 1 or 0 for each claim or look, "done" for a release.
class store_process {
  public:
    explicit store_process(const fs::path& file) {
        int ask[2], answer[2];
        if (::pipe2(ask, O_CLOEXEC) != 0 || ::pipe2(answer, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(ask[1]);
            ::close(answer[0]);
            serve(file, ask[0], answer[1]);
        }
        ::close(ask[0]);
        ::close(answer[1]);
        ask_ = ask[1];
        answer_ = answer[0];
        // The file is loaded before the test goes on.
        const std::string opened = read_line();
        if (opened != "open") throw std::runtime_error("the store did not open: " + opened);
    }
    ~store_process() {
        ::close(ask_);
        ::close(answer_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    store_process(const store_process&) = delete;
    store_process& operator=(const store_process&) = delete;

    // Sends `request` and, unless `later`, returns the answer.
    std::string ask(const std::string& request, bool later = false) {
        const std::string line = request + "\n";
        if (::write(ask_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("the store process is gone");
        return later ? std::string() : read_line();
    }
    std::string read_line() {
        std::string line;
        char c = 0;
        for (;;) {
            const ssize_t n = ::read(answer_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') return line;
            line += c;
        }
    }

  private:
    [[noreturn]] static void serve(const fs::path& file, int in, int out) {
        const auto say = [out](const std::string& text) {
            const std::string line = text + "\n";
            return ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        };
        try {
            service::replay_store store(file);
            say("open");
            std::string line;
            char c = 0;
            while (::read(in, &c, 1) == 1) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                const std::string key = line.substr(2);
                std::string answer;
                if (line[0] == 'c') answer = store.claim(key) ? "1" : "0";
                if (line[0] == 's') answer = store.seen(key) ? "1" : "0";
                if (line[0] == 'r') {
                    store.release(key);
                    answer = "done";
                }
                if (line[0] == 'n')
                    for (int i = 0; i < std::stoi(key); ++i)
                        answer += store.claim("key-" + std::to_string(i)) ? "1" : "0";
                if (!say(answer)) break;
                line.clear();
            }
        } catch (const std::exception& e) {
            say(std::string("error: ") + e.what());
        }
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int ask_ = -1;
    int answer_ = -1;
};

class replay_store_test : public ::testing::Test {
  protected:
    sandbox box;
    fs::path file = box.root() / "replays";
};

// Both open the file before either claims: each step must see the steps of
// the other made since.
TEST_F(replay_store_test, each_process_sees_what_the_other_claimed_and_took_back) {
    store_process first(file), second(file);
    const struct {
        store_process& at;
        const char* request;
        const char* answer;
    } steps[] = {
        {first, "c a", "1"},    {second, "c a", "0"}, // claimed by the other since it opened the
                                                      // file
        {second, "s a", "1"},   {second, "c b", "1"}, {first, "c b", "0"},
        {first, "r a", "done"}, {second, "s a", "0"}, // the claim taken back is free again
        {second, "c a", "1"},   {first, "c a", "0"},
    };
    for (const auto& s : steps)
        EXPECT_EQ(s.at.ask(s.request), s.answer)
            << (&s.at == &first ? "first: " : "second: ") << s.request;
}

// Both claim the same keys at the same time: each key has one winner.
TEST_F(replay_store_test, two_processes_claiming_one_key_at_once_leave_one_winner) {
    constexpr int keys = 100;
    store_process first(file), second(file);
    first.ask("n " + std::to_string(keys), true);
    second.ask("n " + std::to_string(keys), true);
    const std::string won_first = first.read_line(), won_second = second.read_line();
    ASSERT_EQ(won_first.size(), static_cast<std::size_t>(keys)) << won_first;
    ASSERT_EQ(won_second.size(), static_cast<std::size_t>(keys)) << won_second;
    for (int i = 0; i < keys; ++i)
        EXPECT_NE(won_first[i], won_second[i]) << "key-" << i << ": both " << won_first[i];
}

} // namespace
} // namespace kestrane::test
