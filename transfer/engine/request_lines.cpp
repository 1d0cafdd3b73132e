// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "request_lines.h"

#include "base/session.h"
#include "kestrane.h"
#include "reporting.h"

#include <cstring>
#include <unistd.h>

namespace kestrane {

// Turns files and session settings into the line-based text of requests. file_lines feeds raw
// blocks through the normaliser and hands out single lines, which append_file_lines() writes to a
// stream. plain_request serves a header and a file to a reader that asks for bytes: its read()
// copies from one pending buffer, and refill() replaces that buffer as the request moves from
// header to body to closing line. Header buffers are wiped after use, since they can carry the
// password.
file_lines::file_lines(const char* path, bool text_only) : blocks_(path), lines_(text_only) {}

bool file_lines::next(std::string& piece) {
    for (;;) {
        // A piece holds no CR: the first one left is where it ends.
        const std::size_t cr = pending_.find('\r', taken_);
        if (cr != std::string::npos) {
            piece.assign(pending_, taken_, cr - taken_);
            // Steps over CR and LF: with "ab", CR LF, "cd", CR LF pending, the first call takes
            // "ab" and leaves taken_ at 4, the second takes "cd" and leaves it at 8.
            taken_ = cr + 2;
            return true;
        }
        piece.clear();
        if (ended_) return false; // what is left did not end as a line
        // Only the unfinished tail stays, so the buffer does not grow with the file.
        pending_.erase(0, taken_);
        taken_ = 0;
        if (!blocks_.next(block_)) {
            ended_ = true;
            // After a read error the last, unfinished line is not completed, so it is not handed
            // out; whole lines before it still are.
            if (!blocks_.read_failed()) lines_.finish(pending_);
        } else if (!lines_.add(block_.data(), block_.size(), pending_)) {
            ended_ = true;
        }
    }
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

// Taken by value so that the temporary header becomes this very string, and the wipe reaches it
// rather than a copy.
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

// Reading the file starts here, before the first read(); a file that cannot be opened is reported
// only when the header has been used up.
plain_request::plain_request(std::string header, const char* path, bool is_upload)
    : pending_(std::move(header)), path_(path),
      body_(std::make_unique<request_body>(path, is_upload)), is_upload_(is_upload) {}

plain_request::~plain_request() {
    // Covers a request dropped while its header is still pending; refill() wipes it otherwise.
    if (!pending_.empty()) ::explicit_bzero(pending_.data(), pending_.size());
}

// Called only when all of pending_ has been taken. Returns true with new bytes in pending_, or
// false at the end, and raises when the file fails; a phase with nothing more to give passes on to
// the next by calling refill() again.
bool plain_request::refill() {
    offset_ = 0;
    switch (phase_) {
    case phase::header:
        // The header may hold the password: wipe it before its buffer goes.
        ::explicit_bzero(pending_.data(), pending_.size());
        pending_.clear();
        phase_ = phase::body;
        return refill();
    case phase::body:
        // The used block goes back to be filled again. A moved-from string has no defined content,
        // hence the clear() after it; the header's buffer, already emptied, is not given back.
        if (!pending_.empty()) body_->give_back(std::move(pending_));
        pending_.clear();
        if (body_->next(pending_)) {
            count_ += static_cast<long>(pending_.size());
            return true;
        }
        switch (body_->how_it_ended()) {
        case request_body::ending::cannot_open:
            report_cannot_open(path_.c_str());
            throw unreadable_file();
        case request_body::ending::not_text:
            report_message(non_text_message(*body_->fault()).c_str(), step_level);
            throw unreadable_file();
        case request_body::ending::read_failed:
            report_message(("Cannot read " + path_).c_str(), step_level);
            throw unreadable_file();
        default:
            break;
        }
        phase_ = phase::closing;
        return refill();
    case phase::closing:
        phase_ = phase::done;
        if (!is_upload_) return false;
        pending_ = "\r\n";
        return true;
    case phase::done:
        pending_.clear();
        return false;
    }
    return false;
}

std::size_t plain_request::read(char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        if (offset_ == pending_.size() && !refill()) break;
        // One call may span several buffers: with 10 bytes asked and 4 left, it copies 4, refills
        // and copies up to 6 more. A short count thus means the end.
        const std::size_t n = std::min(size - done, pending_.size() - offset_);
        std::memcpy(out + done, pending_.data() + offset_, n);
        offset_ += n;
        done += n;
    }
    return done;
}

// Before these phases the reading thread may still be adding to the digest.
const sha256_digest* plain_request::body_digest() const noexcept {
    return phase_ == phase::closing || phase_ == phase::done ? &body_->digest() : nullptr;
}

} // namespace kestrane
