// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "gpg_certify.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrane::service {

namespace {

// Runs `argv` (looked up in PATH) with GNUPGHOME set to `home`, standard
// input from /dev/null and standard error into `errors`. Returns the exit
// status, or -1 when the program cannot be started.
int run_gnupg(const std::vector<std::string>& argv, const std::filesystem::path& home,
              const std::filesystem::path& errors) {
    // An inherited GNUPGHOME is left out rather than followed by a second one, since which of two
    // duplicates counts would be up to the program.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "GNUPGHOME=", 10) != 0) env_text.emplace_back(*e);
    env_text.push_back("GNUPGHOME=" + home.string());
    // The pointers lead into the strings of env_text, so they are taken only after its last
    // push_back; a later reallocation could leave them dangling.
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args_text = argv;
    std::vector<char*> args;
    for (auto& a : args_text) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Truncated on each run, so the file holds only the words of the latest step.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit status of 2 is returned as 2, and death by signal 9 as 128 + 9 = 137, so a killed
    // program never looks like success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_private(const std::filesystem::path& path, const std::string& text) {
    // O_EXCL refuses a name that already exists, symbolic links included, and the mode applies
    // from creation, so the secret key is at no moment readable by other users.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok) throw std::runtime_error(path.string() + ": write failed");
}

// The temporary home and everything in it, GnuPG's agent included.
class gnupg_home {
  public:
    explicit gnupg_home(const std::filesystem::path& parent) {
        std::string pattern = (parent / ".gnupg-init-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error(parent.string() + ": " + std::strerror(errno));
        path_ = pattern;
    }
    ~gnupg_home() {
        run_gnupg({"gpgconf", "--kill", "gpg-agent"}, path_, "/dev/null");
        // The agent removes its sockets as it exits, perhaps while the folder
        // is being removed (which then stops at the first name gone): again
        // until the folder has gone, for half a second at most.
        std::error_code ignored;
        for (int i = 0; i < 50 && std::filesystem::exists(path_, ignored); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::filesystem::remove_all(path_, ignored);
        }
    }
    gnupg_home(const gnupg_home&) = delete;
    gnupg_home& operator=(const gnupg_home&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// GnuPG's agent listens on sockets inside the home folder, and a socket's
// path must fit sockaddr_un with a byte to spare: the agent refuses a name
// whose length plus its terminating NUL fills sun_path exactly. A home whose
// socket paths would not fit goes into the user's runtime folder, or else
// /tmp; mkdtemp makes it owner-only.
std::filesystem::path gnupg_parent(const std::filesystem::path& work_dir) {
    constexpr std::size_t longest_socket = sizeof "/.gnupg-init-XXXXXX/S.gpg-agent.browser";
    const auto fits = [](const std::string& dir) {
        return !dir.empty() && dir.size() + longest_socket < sizeof(sockaddr_un{}.sun_path);
    };
    if (fits(work_dir.string())) return work_dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && fits(runtime)) return runtime;
    return "/tmp";
}

} // namespace

std::string certify_with_gpg(const std::filesystem::path& work_dir,
                             const std::string& authority_secret,
                             const std::string& authority_fingerprint,
                             const std::string& service_public,
                             const std::string& service_fingerprint) {
    gnupg_home home(gnupg_parent(work_dir));
    const auto& h = home.path();
    const auto errors = h / "errors.txt";
    write_private(h / "authority.asc", authority_secret);
    write_private(h / "service.asc", service_public);

    auto step = [&](std::vector<std::string> args, const char* what) {
        args.insert(args.begin(), {"gpg", "--batch", "--no-tty", "--homedir", h.string()});
        const int status = run_gnupg(args, h, errors);
        if (status == 0) return;
        std::string detail =
            status < 0 ? "gpg cannot be started (is gnupg installed?)" : slurp(errors);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
            detail.pop_back();
        throw std::runtime_error(std::string(what) + " failed: " + detail);
    };
    step({"--import", (h / "authority.asc").string(), (h / "service.asc").string()},
         "gpg --import");
    step({"--yes", "--pinentry-mode", "loopback", "--passphrase", "", "--local-user",
          authority_fingerprint, "--force-sign-key", "--cert-notation",
          std::string(features_notation) + "=" + announced_features, "--quick-sign-key",
          service_fingerprint},
         "gpg --quick-sign-key");
    step({"--armor", "--output", (h / "certified.asc").string(), "--export", service_fingerprint},
         "gpg --export");
    return slurp(h / "certified.asc");
}

} // namespace kestrane::service
