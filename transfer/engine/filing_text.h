// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The line rules of a filing applied to a file read in blocks: which bytes a
// text filing may hold, how its lines are cut and ended with CR LF as a
// request carries them, and the block reader that feeds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kestrane {

// The longest piece a file line is read in; a longer line becomes several.
inline constexpr std::size_t longest_piece = 32766;

// The block a filing is read in.
inline constexpr std::size_t filing_block_size = 64 * 1024;

// Whether a text filing may hold the byte: printable characters, 8-bit
// characters (0x80 and up), TAB, LF, VT, FF and CR. NUL and the other control
// characters mark a binary file, which is refused rather than sent in part.
constexpr bool is_text_byte(unsigned char byte) noexcept {
    return byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
           byte == '\r';
}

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

// Turns a file's bytes, given in blocks of any size, into the lines a
// request carries: the file is cut into pieces that end at a line break (LF,
// CR LF or a lone CR, consumed and dropped) or after `longest_piece`
// characters, whichever comes first, a last line without a line break still
// being a piece; each piece is written out followed by CR LF. A piece never
// holds a CR or a LF, so the output splits back into its pieces at each CR LF.
//
// With `text_only` the first byte a text filing cannot hold stops it
// (fault()); the end-of-file mark as the file's very last byte is dropped.
class line_normaliser {
  public:
    explicit line_normaliser(bool text_only) noexcept : text_only_(text_only) {}

    // Appends the lines of the next `size` bytes of the file to `out` (the
    // last piece stays open until a break or finish). False at a byte that is
    // not text, after which nothing more is taken; what `out` got of the piece
    // that held it is not a line.
    bool add(const char* data, std::size_t size, std::string& out);
    // The end of the file: ends the open piece, when it holds anything.
    void finish(std::string& out);

    const std::optional<non_text_byte>& fault() const noexcept { return fault_; }

  private:
    void end_piece(std::string& out);

    bool text_only_;
    std::size_t piece_ = 0;  // characters of the open piece
    bool after_cr_ = false;  // a CR ended the last piece: a LF next belongs to it
    bool mark_seen_ = false; // an end-of-file mark, fine only if nothing follows
    unsigned long long offset_ = 0;
    std::optional<non_text_byte> fault_;
};

// What tells one state of a file's content from another without reading it:
// equal identities before and after mean the file was, as far as the system
// can tell, not written in between.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified_ns = 0;
    long long changed_ns = 0;
    bool operator==(const file_identity&) const = default;
};

// A regular file read a block at a time (a FIFO or a device is not opened,
// and never waited on).
class file_blocks {
  public:
    explicit file_blocks(const char* path);
    ~file_blocks();
    file_blocks(const file_blocks&) = delete;
    file_blocks& operator=(const file_blocks&) = delete;

    bool is_open() const noexcept { return fd_ >= 0; }
    // Why it is not open: not a regular file (else the last error says).
    bool not_regular() const noexcept { return not_regular_; }
    // Replaces `block` with the next block of the file: false at the end, or
    // on a read error (read_failed(), with the last error set).
    bool next(std::string& block);
    bool read_failed() const noexcept { return read_failed_; }
    // The open file's identity as it is now.
    std::optional<file_identity> identity() const;

  private:
    int fd_ = -1;
    bool not_regular_ = false;
    bool read_failed_ = false;
};

// The identity of the file at `path`, without opening it.
std::optional<file_identity> identity_of(const char* path);

} // namespace kestrane
