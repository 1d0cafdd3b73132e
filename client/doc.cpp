// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "doc.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

QString doc_template_string(int index) {
    // Empty parts are kept, so the three leading newlines make fields 0 to 2 empty and index 3
    // gives "Electronic filings (*.pdp)".
    const QStringList fields = QString::fromLatin1(doc_template_strings).split(QLatin1Char('\n'));
    return index >= 0 && index < fields.size() ? fields[index] : QString();
}

doc::doc() : title_(QString::fromLatin1(untitled_title)) {}

void doc::set_path_name(const QString& path) {
    path_ = path;
    title_ = QFileInfo(path).fileName();
}

namespace {

// The framework's file-error texts, by cause.
const char* open_error_text(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "%1 was not found.";
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
        return "%1 contains an invalid path.";
    case EACCES:
    case EPERM:
    case EISDIR:
        return "Access to %1 was denied.";
    case ETXTBSY:
    case EBUSY:
        return "A sharing violation occurred while accessing %1.";
    case EMFILE:
    case ENFILE:
        return "%1 could not be opened because there are too many open files.";
    default:
        return "An unexpected file error occurred while accessing %1.";
    }
}

} // namespace

QString doc::open_failure(const QString& path) {
    // Left to open(), an empty path would fail with ENOENT and read as not found; here it counts
    // as an invalid path.
    if (path.isEmpty()) return QString::fromLatin1(open_error_text(EINVAL)).arg(path);
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so that a named pipe cannot hold the client. A folder opens
    // for reading on this platform; as a filing it is refused.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return QString::fromLatin1(open_error_text(errno)).arg(path);
    const bool folder = QFileInfo(path).isDir();
    ::close(fd);
    if (folder) return QString::fromLatin1(open_error_text(EISDIR)).arg(path);
    return QString();
}
