// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The line rules of the filing requests: how files are read in pieces, how a
// line is normalised, the request headers, and the plain request as a stream
// that the encryption pulls from, so that neither the filing nor the request
// (which holds the filer's password) is ever held whole or written out.
#pragma once

#include "filing_text.h"
#include "request_body.h"
#include "sha256.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace kestrane {

// Room for a line of the service plus its NUL, as every line reader is given.
inline constexpr std::size_t line_buffer_size = 32768;

// Reads a file in pieces by the line rules of line_normaliser (filing_text.h):
// pieces end at a line break (LF, CR LF or a lone CR, consumed and dropped)
// or after `longest_piece` characters, whichever comes first; a last line
// without a line break is still a piece. Only a regular file is opened (a
// FIFO or a device is not, and never waited on). With `text_only` the
// reading stops at the first byte a text filing cannot hold, which fault()
// then names.
class file_lines {
  public:
    explicit file_lines(const char* path, bool text_only = false);
    file_lines(const file_lines&) = delete;
    file_lines& operator=(const file_lines&) = delete;

    bool is_open() const noexcept { return blocks_.is_open(); }
    // The next piece, or false at the end of the file, on a read error or
    // at a byte that is not text.
    bool next(std::string& piece);
    const std::optional<non_text_byte>& fault() const noexcept { return lines_.fault(); }
    // True when the reading ended on a read error rather than at the end.
    bool read_failed() const noexcept { return blocks_.read_failed(); }

  private:
    file_blocks blocks_;
    line_normaliser lines_;
    std::string block_;
    std::string pending_; // normalised lines not yet taken
    std::size_t taken_ = 0;
    bool ended_ = false;
};

// Cuts `line` at its first carriage return and appends CR LF.
void normalise_line(std::string& line);

// Lines 1-9 of the upload request (agency, filer, password, the optional
// lines, the empty line), from INI. The text is built in one buffer reserved
// up front, so no stray copy of the password is left in freed memory; wipe it
// with explicit_bzero when done. A `request_id` adds its "RequestID" line,
// for a service that repeats it in its receipt.
std::string upload_header(const std::string& request_id = {});
void write_upload_header(std::ostream& out); // writes upload_header() and flushes

// Lines 1-7 of the download request for `remote_name`. With a password in
// INI the request carries the filer's id and password (wipe it like the
// upload header); without one both lines are empty. A `request_id` adds its
// "RequestID" line, for a service that signs a download receipt.
std::string download_header(const char* remote_name, const std::string& request_id = {});
void write_download_header(std::ostream& out, const char* remote_name); // and flushes

// Copies the file at `path` to `out` line by line, normalised, reporting the
// running byte count after each line and ending the progress run. A file that
// cannot be opened is reported ("Cannot open <path>") and copies nothing.
void append_file_lines(std::ostream& out, const char* path);

// A plain request produced on demand: a header, then the lines of a file as
// append_file_lines copies them (without its progress reports: the sender
// counts the request as it leaves), then, for uploads, the closing empty
// line. The file's lines are read and hashed ahead on a thread of their own
// (request_body). The header is wiped from memory when done. For an upload
// the file must be a text filing. A file that cannot be opened, or a filing
// that turns out not to be text, is reported ("Cannot open <path>",
// non_text_message) and makes read() raise, which fails the encryption that
// pulls from it: a request is never sent without its file.
class plain_request {
  public:
    plain_request(std::string header, const char* path, bool is_upload);
    ~plain_request();
    plain_request(const plain_request&) = delete;
    plain_request& operator=(const plain_request&) = delete;

    // Fills up to `size` bytes; 0 at the end.
    std::size_t read(char* out, std::size_t size);

    // The digest of the file's lines, normalised: what the service stores.
    // Null until read() has taken the file to its end.
    const sha256_digest* body_digest() const noexcept;
    // Their bytes read so far: the progress count of a request, which its
    // sender reports as the request leaves the machine.
    long count() const noexcept { return count_; }

  private:
    bool refill();

    enum class phase { header, body, closing, done };
    phase phase_ = phase::header;
    std::string pending_;
    std::size_t offset_ = 0;
    std::string path_;
    std::unique_ptr<request_body> body_; // reading ahead from the start
    long count_ = 0;
    bool is_upload_;
};

} // namespace kestrane
