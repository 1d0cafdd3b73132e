// The line rules of the filing requests: how files are read in pieces, how a
// line is normalised, the request headers, and the plain request as a stream
// that the encryption pulls from, so that neither the filing nor the request
// (which holds the filer's password) is ever held whole or written out.
#pragma once

#include "platform/sha256.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace kestrane {

// Room for a line of the service plus its NUL, as every line reader is given.
inline constexpr std::size_t line_buffer_size = 32768;
// The longest piece a file line is read in; a longer line becomes several.
inline constexpr std::size_t longest_piece = 32766;

// Reads a file in pieces that end at a line feed (consumed and dropped) or
// after `longest_piece` characters, whichever comes first; a last line
// without a line feed is still a piece. Bytes are taken as they are.
class file_lines {
  public:
    explicit file_lines(const char* path);
    ~file_lines();
    file_lines(const file_lines&) = delete;
    file_lines& operator=(const file_lines&) = delete;

    bool is_open() const noexcept { return file_ != nullptr; }
    // The next piece, or false at the end of the file or on a read error.
    bool next(std::string& piece);

  private:
    std::FILE* file_;
};

// Cuts `line` at its first carriage return and appends CR LF.
void normalise_line(std::string& line);

// Lines 1-9 of the upload request (agency, filer, password, the optional
// lines, the empty line), from INI. The text is built in one buffer reserved
// up front, so no stray copy of the password is left in freed memory; wipe it
// with explicit_bzero when done.
std::string upload_header();
void write_upload_header(std::ostream& out); // writes upload_header() and flushes

// Lines 1-7 of the download request for `remote_name`. With a password in
// INI the request carries the filer's id and password (wipe it like the
// upload header); without one both lines are empty.
std::string download_header(const char* remote_name);
void write_download_header(std::ostream& out, const char* remote_name); // and flushes

// Copies the file at `path` to `out` line by line, normalised, reporting the
// running byte count after each line and ending the progress run. A file that
// cannot be opened is reported ("Cannot open <path>") and copies nothing.
void append_file_lines(std::ostream& out, const char* path);

// A plain request produced on demand: a header, then the lines of a file as
// append_file_lines copies them (with the same reports), then, for uploads,
// the closing empty line. The header is wiped from memory when done.
class plain_request {
  public:
    plain_request(std::string header, const char* path, bool closing_empty_line);
    ~plain_request();
    plain_request(const plain_request&) = delete;
    plain_request& operator=(const plain_request&) = delete;

    // Fills up to `size` bytes; 0 at the end.
    std::size_t read(char* out, std::size_t size);

    // The file's lines as read so far, normalised: what the service stores.
    const platform::sha256_digest& body_digest() const noexcept { return body_digest_; }

  private:
    bool refill();

    enum class phase { header, body, closing, done };
    phase phase_ = phase::header;
    std::string pending_;
    std::size_t offset_ = 0;
    std::string path_;
    std::unique_ptr<file_lines> lines_; // opened when the header has been read
    long count_ = 0;
    bool closing_empty_line_;
    platform::sha256_digest body_digest_;
};

// The digest of the file's lines as a request carries them (normalised); the
// service's receipt and the journal name a filing by it. Empty when the file
// cannot be opened.
std::string filing_sha256(const char* path, std::uint64_t* bytes = nullptr);

} // namespace kestrane
