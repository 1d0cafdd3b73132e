// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The body of a request, the lines of a file as the request carries them,
// read, cut and hashed on a thread of its own ahead of the encryption that
// takes them, so that the encryption, the slowest step of an upload, never
// waits for the disk or the digest.
#pragma once

#include "block_queue.h"
#include "filing_text.h"
#include "sha256.h"

#include <optional>
#include <string>

namespace kestrane {

class request_body {
  public:
    // Starts reading `path` ahead, with line_normaliser's rules (`text_only`
    // for a filing).
    request_body(const char* path, bool text_only);
    request_body(const request_body&) = delete;
    request_body& operator=(const request_body&) = delete;

    // Replaces `block` with the next lines of the file: false once they have
    // all been given, or at a failure (how_it_ended() says which). Only
    // whole lines are given before a failure; a block given back with
    // give_back() is filled again later.
    bool next(std::string& block);
    void give_back(std::string block) { ahead_.give_back(std::move(block)); }

    enum class ending { not_yet, whole, cannot_open, not_text, read_failed };
    // Why next() returned false.
    ending how_it_ended() const noexcept { return ending_; }
    // The byte that is not text, when it ended at one.
    const std::optional<non_text_byte>& fault() const noexcept { return source_.lines.fault(); }
    // The digest of every line given; whole once next() returned false.
    const sha256_digest& digest() const noexcept { return source_.digest; }

  private:
    // The reading itself, on the thread ahead.
    struct source {
        source(const char* path, bool text_only) : blocks(path), lines(text_only) {}
        // The next lines into `out`; false at the end, `ended` then set.
        bool produce(std::string& out) noexcept;
        bool produce_lines(std::string& out);
        file_blocks blocks;
        line_normaliser lines;
        std::string raw;
        sha256_digest digest;
        ending ended = ending::not_yet;
        bool finished = false;
    };

    source source_;
    block_producer ahead_; // after source_, which it uses until it stops
    ending ending_ = ending::not_yet;
};

} // namespace kestrane
