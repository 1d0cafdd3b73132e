// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "temp_name.h"

#include "file_lock.h"
#include "last_error.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrane::platform {

std::string scratch_folder() {
    const char* tmp = std::getenv("TMPDIR");
    struct stat st {};
    if (tmp != nullptr && tmp[0] != '\0' && ::stat(tmp, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::string folder = tmp;
        if (folder.back() != '/') folder += '/';
        return folder;
    }
    return "/tmp/";
}

namespace {

// The lock that marks this process's scratch files of one prefix as in use:
// <folder><prefix><pid>.lock, taken before the first of them is made and
// dropped (and removed) with the last.
struct owner_mark {
    std::string path;
    file_lock lock;
    int files = 0;
};

std::mutex marks_guard;
std::vector<std::unique_ptr<owner_mark>> marks;

std::string owner_lock_name(const std::string& folder, const std::string& prefix, long pid) {
    return folder + prefix + std::to_string(pid) + ".lock";
}

std::string mark_path(const std::string& folder, const std::string& prefix) {
    return owner_lock_name(folder, prefix, static_cast<long>(::getpid()));
}

void count_file(const std::string& path) {
    const std::lock_guard<std::mutex> hold(marks_guard);
    for (const auto& mark : marks) {
        if (mark->path != path) continue;
        ++mark->files;
        return;
    }
    auto mark = std::make_unique<owner_mark>();
    mark->path = path;
    mark->files = 1;
    // Without the lock the files are still made; another run may then take
    // them for abandoned once they are old, as it would after a crash.
    mark->lock.try_lock(path);
    marks.push_back(std::move(mark));
}

void uncount_file(const std::string& path) noexcept {
    const std::lock_guard<std::mutex> hold(marks_guard);
    for (auto it = marks.begin(); it != marks.end(); ++it) {
        owner_mark& mark = **it;
        if (mark.path != path || --mark.files > 0) continue;
        if (mark.lock.locked()) ::unlink(mark.path.c_str());
        marks.erase(it);
        return;
    }
}

// The process id in a scratch name <prefix><pid>-... or <prefix><pid>.lock;
// 0 when the name has another form (files of other programs, or of earlier
// versions, are left alone).
long owner_of(const std::string& name, const std::string& prefix, bool& is_mark) {
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    std::size_t at = prefix.size();
    long pid = 0;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < 100000000) {
        pid = pid * 10 + (name[at] - '0');
        ++at;
    }
    if (at == prefix.size() || at == name.size()) return 0;
    is_mark = name.compare(at, std::string::npos, ".lock") == 0;
    if (!is_mark && name[at] != '-') return 0;
    return pid;
}

} // namespace

std::string make_temp_file(const char* prefix) {
    const std::string folder = scratch_folder();
    const std::string mark = mark_path(folder, prefix);
    count_file(mark);
    thread_local std::mt19937 numbers{std::random_device{}()};
    // Names of prefix, this process's id and a decimal number; O_EXCL makes
    // the choice atomic against other processes.
    const std::string stem = folder + prefix + std::to_string(static_cast<long>(::getpid())) + "-";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = stem + std::to_string(numbers() % 100000000u);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) {
            const int error = errno;
            uncount_file(mark);
            set_last_error(error);
            return {};
        }
    }
    uncount_file(mark);
    set_last_error(EEXIST);
    return {};
}

void remove_temp_file(const std::string& name, const char* prefix) noexcept {
    ::unlink(name.c_str());
    const auto slash = name.find_last_of('/');
    uncount_file(mark_path(name.substr(0, slash + 1), prefix));
}

void remove_abandoned_scratch_files(const char* prefix) {
    const std::string folder = scratch_folder();
    const std::string start = prefix;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const long own = static_cast<long>(::getpid());
    const uid_t user = ::geteuid();
    const auto now = std::chrono::system_clock::now();
    // The owners seen so far, and whether each is gone.
    std::vector<std::pair<long, bool>> owners;
    const auto gone = [&](long pid) {
        for (const auto& [seen, is_gone] : owners)
            if (seen == pid) return is_gone;
        const std::string mark = owner_lock_name(folder, start, pid);
        struct stat st {};
        bool is_gone = true;
        if (::lstat(mark.c_str(), &st) == 0) {
            // A mark just made may not be locked yet: give its owner time.
            const auto made = std::chrono::system_clock::from_time_t(st.st_mtime);
            is_gone = now - made > abandoned_after && !locked_elsewhere(mark);
        }
        owners.emplace_back(pid, is_gone);
        return is_gone;
    };
    std::vector<std::string> marks_to_remove;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        bool is_mark = false;
        const long pid = owner_of(name, start, is_mark);
        if (pid == 0 || pid == own) continue;
        const std::string path = folder + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user) continue;
        // A file made just before its owner's mark existed: too young to judge.
        if (now - std::chrono::system_clock::from_time_t(st.st_mtime) <= abandoned_after) continue;
        if (!gone(pid)) continue;
        if (is_mark)
            marks_to_remove.push_back(path); // last, so that no file outlives its mark
        else
            ::unlink(path.c_str());
    }
    ::closedir(dir);
    for (const std::string& mark : marks_to_remove) ::unlink(mark.c_str());
}

} // namespace kestrane::platform
