// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "spawn.h"

#include "last_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace kestrane::platform {

namespace {

// What a helper program is given of the environment: enough to find its
// libraries and speak the user's language, and nothing else. The library's
// host may hold secrets in its environment (KESTRANE_PASSPHRASE,
// KESTRANE_FILER_PASSWORD, whatever else the user exported).
std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    for (const char* name : {"PATH", "LANG", "HOME"}) {
        const char* value = std::getenv(name);
        if (value != nullptr)
            env.push_back(std::string(name) + "=" + value);
        else if (std::strcmp(name, "PATH") == 0)
            env.push_back("PATH=/usr/bin:/bin");
    }
    return env;
}

} // namespace

bool run_program(const std::string& program, const std::vector<std::string>& args,
                 const std::string& output_path) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return false;
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::vector<std::string> env = child_environment();
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int started =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        set_last_error(started);
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            set_last_error(errno);
            return false;
        }
    }
    return WIFEXITED(status);
}

} // namespace kestrane::platform
