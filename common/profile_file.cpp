// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "profile_file.h"

#include "durable_file.h"
#include "home_folder.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The name inside "[name]", or nothing when the line is no section header.
std::optional<std::string_view> header_name(std::string_view line) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    const auto close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trim(line.substr(1, close - 1));
}

bool is_comment(std::string_view line) {
    line = trim(line);
    return !line.empty() && line.front() == ';';
}

// The key of a "key=value" line, or nothing.
std::optional<std::string_view> key_of(std::string_view line) {
    if (is_comment(line)) return std::nullopt;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return trim(line.substr(0, eq));
}

std::string_view one_line(std::string_view value) {
    const auto brk = value.find_first_of("\r\n");
    return brk == std::string_view::npos ? value : value.substr(0, brk);
}

bool make_folders(const std::string& folder) {
    if (folder.empty()) return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) errno = ENOTDIR;
        return S_ISDIR(st.st_mode);
    }
    const auto slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_folders(folder.substr(0, slash)))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool write_all(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The one temporary of a file's saves: a save killed half-way leaves it behind,
// and the next save takes it over instead of adding another beside it.
constexpr const char* temp_suffix = ".tmp";

// Locks the file at `temp` when it is still the one that name gives: a save
// that was waiting may find that the one before it renamed it into place.
bool lock_if_named(int fd, const std::string& temp, struct stat& held) {
    struct stat named {};
    return ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 &&
           ::lstat(temp.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

// A killed save may have left its temporary with the mode of a read-only
// settings file; gives it back to its owner for writing.
bool make_writable(const std::string& temp) {
    const int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat held {};
    const bool ok = lock_if_named(fd, temp, held) && ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

// Opens `temp` for writing, locked against every other save of the same file.
// A left-over temporary (its saver died, which released the lock) is reused.
// Returns -1 when it cannot be had.
int open_locked_temp(const std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // A symbolic link at the name is never followed: it goes, and only it.
        if (fd < 0 && errno == ELOOP && ::unlink(temp.c_str()) == 0) continue;
        if (fd < 0 && errno == EACCES && make_writable(temp)) continue;
        if (fd < 0) return -1;
        struct stat held {};
        const bool same = lock_if_named(fd, temp, held);
        if (same && S_ISREG(held.st_mode) && held.st_nlink == 1) return fd;
        // A name shared with another file by a hard link is never written through.
        if (same) ::unlink(temp.c_str());
        ::close(fd);
    }
    return -1;
}

} // namespace

profile_file profile_file::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parse(text);
}

profile_file profile_file::parse(std::string_view text) {
    profile_file f;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f.lines_.emplace_back(line);
    }
    return f;
}

std::optional<profile_file::span> profile_file::find_section(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto name = header_name(lines_[i]);
        if (!name || !same_name(*name, section)) continue;
        std::size_t end = i + 1;
        while (end < lines_.size() && !header_name(lines_[end])) ++end;
        return span{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> profile_file::find_key(const span& s, std::string_view key) const {
    for (std::size_t i = s.header + 1; i < s.end; ++i) {
        const auto k = key_of(lines_[i]);
        if (k && same_name(*k, key)) return i;
    }
    return std::nullopt;
}

std::optional<std::string> profile_file::get(std::string_view section, std::string_view key) const {
    const auto s = find_section(section);
    if (!s) return std::nullopt;
    const auto i = find_key(*s, key);
    if (!i) return std::nullopt;
    const std::string_view line = lines_[*i];
    std::string_view value = trim(line.substr(line.find('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

std::string profile_file::get_text(std::string_view section, std::string_view key,
                                   std::string_view fallback, std::size_t capacity) const {
    std::string value = get(section, key).value_or(std::string(fallback));
    if (capacity == 0) return {};
    if (value.size() > capacity - 1) value.resize(capacity - 1);
    return value;
}

long profile_file::get_int(std::string_view section, std::string_view key, long fallback) const {
    const auto value = get(section, key);
    if (!value) return fallback;
    std::size_t i = 0;
    bool negative = false;
    if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+')) {
        negative = (*value)[i] == '-';
        ++i;
    }
    unsigned long n = 0;
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i)
        n = n * 10 + static_cast<unsigned long>((*value)[i] - '0');
    // Like the platform's reader, the result wraps to 32 bits.
    const auto wrapped = static_cast<int>(static_cast<unsigned int>(n));
    return negative ? -static_cast<long>(wrapped) : wrapped;
}

void profile_file::set(std::string_view section, std::string_view key, std::string_view value) {
    std::string line(key);
    line += '=';
    line += one_line(value);
    auto s = find_section(section);
    if (!s) {
        if (!lines_.empty() && !trim(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back("[" + std::string(section) + "]");
        lines_.push_back(std::move(line));
        return;
    }
    if (const auto i = find_key(*s, key)) {
        lines_[*i] = std::move(line);
        return;
    }
    // After the section's last non-blank line, so a blank separator stays at its end.
    std::size_t at = s->end;
    while (at > s->header + 1 && trim(lines_[at - 1]).empty()) --at;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void profile_file::erase(std::string_view section, std::string_view key) {
    auto s = find_section(section);
    if (!s) return;
    // Every line of the key goes: a hand-edited file may repeat one, and a
    // copy left behind would read as though the key were still set.
    while (const auto i = find_key(*s, key)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*i));
        --s->end;
    }
}

std::vector<std::string> profile_file::keys(std::string_view section) const {
    std::vector<std::string> out;
    const auto s = find_section(section);
    if (!s) return out;
    for (std::size_t i = s->header + 1; i < s->end; ++i)
        if (const auto k = key_of(lines_[i])) out.emplace_back(*k);
    return out;
}

bool profile_file::save(const std::string& path) const {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    if (slash != std::string::npos && !make_folders(folder)) return false;

    std::string data;
    for (const auto& line : lines_) {
        data += line;
        data += '\n';
    }

    const std::string temp = path + temp_suffix;
    const int fd = open_locked_temp(temp);
    if (fd < 0) return false;
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;
    // The old file's mode last, so that a temporary left behind stays writable.
    bool ok = ::ftruncate(fd, 0) == 0 && write_all(fd, data) && ::fsync(fd) == 0 &&
              ::fchmod(fd, mode) == 0;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    const int failure = errno;
    if (!ok) ::unlink(temp.c_str()); // still ours: the lock is held until close
    ::close(fd);                     // fsync has reported any write error already
    if (!ok) {
        errno = failure;
        return false;
    }
    kestrane::sync_folder(folder); // makes the rename itself durable
    return true;
}

bool profile_file::save_or_report(const std::string& path) const {
    if (save(path)) return true;
    report_unsaved(path, errno);
    return false;
}

void report_unsaved(const std::string& path, int error) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    std::fprintf(stderr, "Settings not saved: %s: %s\n", path.c_str(), std::strerror(error));
}

std::string profile_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string folder =
        xdg != nullptr && xdg[0] == '/' ? std::string(xdg) : home_folder() + "/.config";
    return folder + "/" + name;
}
