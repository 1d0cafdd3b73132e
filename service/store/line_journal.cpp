// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "line_journal.h"

#include "durable_file.h"
#include "file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::service {

// Keeps an in-memory copy in step with a shared file by reading just what lies past the last whole
// line taken in. Work enters through locked(), which holds the file lock, catches up and then runs
// the caller's step; append() and rewrite() rely on that lock and on the fresh read position. Both
// end by reading the file again, so a process's own lines reach take_ the same way as those of
// others.
line_journal::line_journal(std::filesystem::path file, std::function<void(std::string_view)> take,
                           std::function<void()> reset)
    : file_(std::move(file)), take_(std::move(take)), reset_(std::move(reset)) {}

void line_journal::locked(const std::function<void()>& step) {
    file_lock lock(file_);
    catch_up();
    step();
}

void line_journal::catch_up() {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            throw std::runtime_error("cannot read " + file_.string() + ": " + std::strerror(errno));
        // A missing file counts as an empty journal; the copy is emptied just when something had
        // been read before.
        if (read_to_ != 0 || inode_ != 0) reset_();
        torn_ = false;
        read_to_ = 0;
        inode_ = 0;
        return;
    }
    struct stat st {};
    ::fstat(fd, &st);
    // A new inode or a shrunken file means read_to_ no longer fits the contents. The first read
    // comes here too, as inode_ starts at 0.
    if (st.st_ino != inode_ || st.st_size < read_to_) {
        reset_();
        read_to_ = 0;
        inode_ = st.st_ino;
    }
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t n =
            ::pread(fd, chunk, sizeof chunk, read_to_ + static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Only whole lines count; a torn last line is read again next time, and
    // the next append starts a line of its own so as not to join it.
    const auto end = text.rfind('\n');
    torn_ = !text.empty() && text.back() != '\n';
    if (end == std::string::npos) return;
    // With "ab\ncd" read, this advances by 3 and leaves "cd" for the next call.
    read_to_ += static_cast<off_t>(end + 1);
    std::string_view rest(text.data(), end + 1);
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        if (lf > 0) take_(rest.substr(0, lf));
        rest.remove_prefix(lf + 1);
    }
}

void line_journal::append(const std::string& lines, bool durable) {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + file_.string() + ": " + std::strerror(errno));
    // After "a\nbc", appending "d\n" gives "a\nbc\nd\n", so take_ gets "bc" and "d", not "bcd".
    const std::string text = torn_ ? "\n" + lines : lines;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    (!durable || ::fdatasync(fd) == 0);
    // Saved first, since close() may change errno.
    const int error = errno;
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot write " + file_.string() + ": " + std::strerror(error));
    catch_up();
}

void line_journal::rewrite(const std::string& lines) {
    write_file_durably(file_, lines, 0600);
    catch_up();
}

} // namespace kestrane::service
