// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The line rules of the filing requests: how files are read in pieces, how a
// line is normalised, the request headers, and the plain request as a stream
// that the encryption pulls from, so that neither the filing nor the request
// (which holds the filer's password) is ever held whole or written out.
#pragma once

#include "sha256.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace kestrane {

// Room for a line of the service plus its NUL, as every line reader is given.
inline constexpr std::size_t line_buffer_size = 32768;
// The longest piece a file line is read in; a longer line becomes several.
inline constexpr std::size_t longest_piece = 32766;

// Whether a text filing may hold the byte: printable characters, 8-bit
// characters (0x80 and up), TAB, LF, VT, FF and CR. NUL and the other control
// characters mark a binary file, which is refused rather than sent in part.
bool is_text_byte(unsigned char byte) noexcept;

// The DOS end-of-file mark, allowed as the very last byte of a text filing
// (and dropped there), refused anywhere else.
inline constexpr unsigned char end_of_file_mark = 0x1a;

// The first byte that keeps a file from being a text filing.
struct non_text_byte {
    unsigned char byte;
    unsigned long long offset; // from the start of the file, the first byte being 0
};

// "not a text filing: byte 0x00 at offset 8"
std::string non_text_message(const non_text_byte& found);

// Reads a file in pieces that end at a line break (LF, CR LF or a lone CR,
// consumed and dropped) or after `longest_piece` characters, whichever comes
// first; a last line without a line break is still a piece. Only a regular
// file is opened (a FIFO or a device is not, and never waited on). With `text_only`
// the reading stops at the first byte a text filing cannot hold, which
// fault() then names.
class file_lines {
  public:
    explicit file_lines(const char* path, bool text_only = false);
    ~file_lines();
    file_lines(const file_lines&) = delete;
    file_lines& operator=(const file_lines&) = delete;

    bool is_open() const noexcept { return file_ != nullptr; }
    // The next piece, or false at the end of the file, on a read error or
    // at a byte that is not text.
    bool next(std::string& piece);
    const std::optional<non_text_byte>& fault() const noexcept { return fault_; }
    // True when the reading ended on a read error rather than at the end.
    bool read_failed() const noexcept { return read_failed_; }

  private:
    std::FILE* file_;
    bool text_only_;
    unsigned long long offset_ = 0; // bytes taken so far
    std::optional<non_text_byte> fault_;
    bool read_failed_ = false;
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
// append_file_lines copies them (with the same reports), then, for uploads,
// the closing empty line. The header is wiped from memory when done. For an
// upload the file must be a text filing. A file that cannot be opened, or a
// filing that turns out not to be text, is reported ("Cannot open <path>",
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

    // The file's lines as read so far, normalised: what the service stores.
    const sha256_digest& body_digest() const noexcept { return body_digest_; }
    // Their bytes: the progress count of a request, which its sender reports
    // as the request leaves the machine.
    long count() const noexcept { return count_; }

  private:
    bool refill();

    enum class phase { header, body, closing, done };
    phase phase_ = phase::header;
    std::string pending_;
    std::size_t offset_ = 0;
    std::string path_;
    std::unique_ptr<file_lines> lines_; // opened when the header has been read
    long count_ = 0;
    bool is_upload_;
    sha256_digest body_digest_;
};

// The digest of the file's lines as a request carries them (normalised); the
// service's receipt and the journal name a filing by it. Empty when the file
// cannot be opened.
std::string filing_sha256(const char* path, std::uint64_t* bytes = nullptr);

} // namespace kestrane
