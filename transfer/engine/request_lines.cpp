// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "request_lines.h"

#include "base/session.h"
#include "kestrane.h"
#include "platform/files.h"
#include "reporting.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace kestrane {

bool is_text_byte(unsigned char byte) noexcept {
    return byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
           byte == '\r';
}

std::string non_text_message(const non_text_byte& found) {
    char text[96];
    std::snprintf(text, sizeof text, "not a text filing: byte 0x%02X at offset %llu", found.byte,
                  found.offset);
    return text;
}

namespace {
// A FIFO or a device would block the reader or never end: only regular files.
std::FILE* open_regular(const char* path) {
    bool not_regular = false;
    const int fd = path != nullptr ? platform::open_regular_file(path, not_regular) : -1;
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) ::close(fd);
    return file;
}
} // namespace

file_lines::file_lines(const char* path, bool text_only)
    : file_(open_regular(path)), text_only_(text_only) {}

file_lines::~file_lines() {
    if (file_ != nullptr) std::fclose(file_);
}

bool file_lines::next(std::string& piece) {
    piece.clear();
    if (file_ == nullptr || fault_ || read_failed_) return false;
    while (piece.size() < longest_piece) {
        const int c = getc_unlocked(file_); // one thread reads each file
        if (c == EOF) {
            read_failed_ = std::ferror(file_) != 0;
            return !piece.empty() && !read_failed_;
        }
        ++offset_;
        if (c == '\n') return true;
        if (c == '\r') {
            // CR LF is one break; a CR alone is a break of its own.
            const int after = getc_unlocked(file_);
            if (after == '\n')
                ++offset_;
            else if (after != EOF)
                ungetc(after, file_);
            return true;
        }
        if (text_only_ && !is_text_byte(static_cast<unsigned char>(c))) {
            const int after = c == end_of_file_mark ? getc_unlocked(file_) : 0;
            if (after == EOF) return !piece.empty(); // the DOS end-of-file mark
            fault_ = non_text_byte{static_cast<unsigned char>(c), offset_ - 1};
            return false;
        }
        piece.push_back(static_cast<char>(c));
    }
    return true;
}

void normalise_line(std::string& line) {
    const auto cr = line.find('\r');
    if (cr != std::string::npos) line.resize(cr);
    line += "\r\n";
}

namespace {

// Room for every header line at its longest, so the text never moves.
constexpr std::size_t header_room = 16 * KESTRANE_TEXT_SIZE;

void header_line(std::string& out, const char* key, const char* value) {
    out += key;
    out += ": ";
    out += value;
    out += "\r\n";
}

void write_wiped(std::ostream& out, std::string text) {
    out << text;
    out.flush();
    ::explicit_bzero(text.data(), text.size());
}

} // namespace

std::string upload_header(const std::string& request_id) {
    std::string h;
    h.reserve(header_room);
    header_line(h, AGENCYID, ini().Entity);
    header_line(h, FILERID, ini().FilerID);
    header_line(h, FILERPASSWD, ini().FilerPassword);
    if (ini().md5_digest[0] != '\0') header_line(h, "MD5", ini().md5_digest);
    if (ini().FilerFAX[0] != '\0') header_line(h, FILERFAX, ini().FilerFAX);
    if (ini().FilerEmail[0] != '\0') header_line(h, FILEREMAIL, ini().FilerEmail);
    if (ini().SuperID[0] != '\0') header_line(h, SUPERID, ini().SuperID);
    if (ini().UpgradeCheck != nullptr) header_line(h, "UpgradeCheck", ini().UpgradeCheck);
    if (!request_id.empty()) header_line(h, "RequestID", request_id.c_str());
    h += "\r\n";
    return h;
}

std::string download_header(const char* remote_name, const std::string& request_id) {
    std::string h;
    // The remote name, of any length, follows the password: room for it too.
    h.reserve(header_room + std::strlen(remote_name) + request_id.size());
    header_line(h, AGENCYID, ini().Entity_dnld);
    // A password asks for the filer's own files; without one the request is
    // for the service's public files and names nobody.
    const bool for_filer = ini().FilerPassword[0] != '\0';
    header_line(h, FILERID, for_filer ? ini().FilerID : "");
    header_line(h, FILERPASSWD, for_filer ? ini().FilerPassword : "");
    h += "FileReq: GET ";
    h += remote_name;
    h += "\r\n";
    if (ini().Comm_Method == KESTRANE_METHOD_TCPIP) h += "BinaryDownload\r\n";
    header_line(h, "KeyUser", pgpkm().PGPuser);
    if (!request_id.empty()) header_line(h, "RequestID", request_id.c_str());
    h += "\r\n";
    return h;
}

void write_upload_header(std::ostream& out) {
    write_wiped(out, upload_header());
}

void write_download_header(std::ostream& out, const char* remote_name) {
    write_wiped(out, download_header(remote_name));
}

namespace {
// Raised through the encryption, which it fails; the user has been told.
struct unreadable_file {};

void report_cannot_open(const char* path) {
    std::string text = "Cannot open ";
    text += path;
    report_message(text.c_str(), detail_level);
}
} // namespace

void append_file_lines(std::ostream& out, const char* path) {
    file_lines lines(path);
    if (!lines.is_open()) {
        report_cannot_open(path);
        return;
    }
    std::string line;
    long count = 0;
    while (lines.next(line)) {
        normalise_line(line);
        out << line;
        count += static_cast<long>(line.size());
        report_progress(count);
    }
    out.flush();
    report_progress(-1);
}

plain_request::plain_request(std::string header, const char* path, bool is_upload)
    : pending_(std::move(header)), path_(path), is_upload_(is_upload) {}

plain_request::~plain_request() {
    if (!pending_.empty()) ::explicit_bzero(pending_.data(), pending_.size());
}

bool plain_request::refill() {
    // The header may hold the password: wipe it before its buffer is reused.
    ::explicit_bzero(pending_.data(), pending_.size());
    pending_.clear();
    offset_ = 0;
    switch (phase_) {
    case phase::header:
        phase_ = phase::body;
        lines_ = std::make_unique<file_lines>(path_.c_str(), is_upload_);
        if (!lines_->is_open()) {
            report_cannot_open(path_.c_str());
            throw unreadable_file();
        }
        return refill();
    case phase::body:
        if (lines_->next(pending_)) {
            normalise_line(pending_);
            body_digest_.update(pending_.data(), pending_.size());
            count_ += static_cast<long>(pending_.size());
            return true;
        }
        if (lines_->fault()) {
            report_message(non_text_message(*lines_->fault()).c_str(), step_level);
            throw unreadable_file();
        }
        if (lines_->read_failed()) {
            report_message(("Cannot read " + path_).c_str(), step_level);
            throw unreadable_file();
        }
        phase_ = phase::closing;
        return refill();
    case phase::closing:
        phase_ = phase::done;
        if (!is_upload_) return false;
        pending_ = "\r\n";
        return true;
    case phase::done:
        return false;
    }
    return false;
}

std::size_t plain_request::read(char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        if (offset_ == pending_.size() && !refill()) break;
        const std::size_t n = std::min(size - done, pending_.size() - offset_);
        std::memcpy(out + done, pending_.data() + offset_, n);
        offset_ += n;
        done += n;
    }
    return done;
}

std::string filing_sha256(const char* path, std::uint64_t* bytes) {
    file_lines lines(path, true);
    if (!lines.is_open()) return {};
    sha256_digest digest;
    std::string line;
    while (lines.next(line)) {
        normalise_line(line);
        digest.update(line.data(), line.size());
    }
    // A filing that would not be sent names no filing.
    if (lines.fault() || lines.read_failed()) return {};
    if (bytes != nullptr) *bytes = digest.bytes();
    return digest.hex();
}

} // namespace kestrane
