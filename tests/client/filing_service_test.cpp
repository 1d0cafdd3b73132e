// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The client tests' service outlives no test process: a test that dies
// without stopping it (an abort, a kill) takes it along.
#include "filing_service.h"
#include "sandbox.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using kestrane::test::filing_service;

// Gone, or dead and waiting only to be reaped by whoever took it over.
bool ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "PID (NAME) STATE ...": the state follows the name's closing parenthesis.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) return true;
    const char state = line[name_end + 2];
    return state == 'Z' || state == 'X';
}

TEST(filing_service, a_test_process_that_dies_takes_its_service_along) {
    const int signals[] = {SIGABRT, SIGKILL};
    for (const int how : signals) {
        SCOPED_TRACE(how == SIGABRT ? "abort" : "SIGKILL");
        kestrane::test::sandbox box;
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t test = ::fork();
        ASSERT_GE(test, 0);
        if (test == 0) {
            ::close(report[0]);
            ::signal(SIGABRT, SIG_DFL);
            try {
                filing_service service(box.root() / "svc", "SEC", "ACME-7", "secret");
                service.start();
                const pid_t pid = service.pid();
                if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
                ::raise(how); // no destructor runs
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(report[1]);
        pid_t service = -1;
        const bool told = ::read(report[0], &service, sizeof service) == sizeof service;
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(test, &status, 0), test);
        ASSERT_TRUE(told) << "the service did not start";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == how);
        // A bound on the wait, not a measure of it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ended(service) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(ended(service)) << "kestrane-service " << service << " outlived its test";
        if (!ended(service)) ::kill(service, SIGKILL);
    }
}

} // namespace
