// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// request_sink - where the decrypted request goes while RNP opens it: the
// header is gathered (bounded), parsed and admitted before any of the body is
// taken; an upload's filing then streams into the store, a download's
// key block is kept in memory (bounded). The plain request, which holds the
// filer's password, never reaches a file.
#pragma once

#include "receipt.h"
#include "request_header.h"
#include "store.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrane::service {

struct sink_limits {
    std::size_t header = 64 * 1024;
    std::size_t key_block = 1024 * 1024;
    std::size_t filing = std::size_t{1} << 30; // plain bytes of one filing
    unsigned expansion = 200; // plain bytes the request may grow to per byte on the wire
    // Below this much plain text the expansion is not judged: a short request
    // of repeated lines compresses far better than a filing of any size does.
    std::size_t expansion_floor = 1024 * 1024;
};

class request_sink {
  public:
    // `admit` judges a parsed header before a byte of the body is taken: it
    // returns the refusal's reason, or an empty text to go on. `make_entry`
    // then opens the inbox entry of an upload. `wire_bytes` tells how many
    // bytes of the request have come over the line so far.
    request_sink(std::function<std::string(const request_header&)> admit,
                 std::function<std::unique_ptr<filing_upload>()> make_entry,
                 std::function<std::size_t()> wire_bytes, sink_limits limits);
    // Wipes the password the header held.
    ~request_sink();
    request_sink(const request_sink&) = delete;
    request_sink& operator=(const request_sink&) = delete;

    // Takes the next plaintext bytes. False stops the decryption: the header
    // was refused, the header or key block is too long, the filing grows
    // beyond its limits or cannot be written.
    bool write(const char* data, std::size_t size);

    // The parsed header, once the empty line after it arrived and it parsed.
    const std::optional<request_header>& header() const { return header_; }
    // True once `admit` accepted the header.
    bool admitted() const { return admitted_; }
    // Why the request is refused, or empty.
    const std::string& error() const { return error_; }
    // For a download: the key block that followed the header.
    const std::string& key_block() const { return key_block_; }
    // For an upload: the entry holding the filing. Call finish_filing() after
    // the decryption succeeded to write the held-back tail; a body that does
    // not end with its closing empty line is refused there.
    filing_upload* entry() const { return entry_.get(); }
    bool finish_filing();
    // Drops the staged filing at once, before a refusal is answered.
    void discard_filing() { entry_.reset(); }
    std::size_t filing_bytes() const { return filing_bytes_; }
    // The SHA-256 of the filing as stored, once finish_filing() succeeded.
    std::string filing_sha256() const { return digest_.hex(); }
    // The MD5 of the filing as stored, in lower-case hex, once finish_filing()
    // succeeded; computed only when the header claimed one.
    std::string filing_md5() const;

  private:
    bool take_header_bytes(const char*& data, std::size_t& size);
    bool take_body(const char* data, std::size_t size);
    bool refuse(std::string why);

    std::function<std::string(const request_header&)> admit_;
    std::function<std::unique_ptr<filing_upload>()> make_entry_;
    std::function<std::size_t()> wire_bytes_;
    sink_limits limits_;
    std::string header_text_;
    std::optional<request_header> header_;
    bool admitted_ = false;
    std::string error_;
    std::string key_block_;
    std::unique_ptr<filing_upload> entry_;
    std::string held_; // the last bytes of the filing, up to two
    std::size_t filing_bytes_ = 0;
    std::size_t plain_bytes_ = 0;
    filing_digest digest_;
    struct md5_state;
    std::unique_ptr<md5_state> md5_;
    char last_stored_ = '\n'; // the last byte of the filing stored so far
    void count_stored(const char* bytes, std::size_t count);
};

} // namespace kestrane::service
