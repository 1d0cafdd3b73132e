// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// request_sink - where the decrypted request goes while RNP opens it: the
// header is gathered (bounded), parsed and judged before any of the body is
// stored. A judgement that takes time (the password hash) runs while the
// decryption goes on: the body waits meanwhile in a small bounded buffer in
// memory, and the decryption waits for the verdict once that is full. Only
// an admitted upload's filing reaches the store, where it then streams; a
// download's key block is kept in memory (bounded). The plain request, which
// holds the filer's password, never reaches a file.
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
    // Plain bytes of a filing held in memory while its header's verdict is
    // still to come.
    std::size_t waiting = 1024 * 1024;
};

// What a header's judge decides at once: a refusal, nothing (admitted), or
// `settle`, the rest of the judgement, which gives the refusal's reason or
// an empty text and may wait for work running meanwhile; `ready` tells
// when settle() would no longer wait.
struct admission {
    admission() = default;
    admission(std::string refused) : refusal(std::move(refused)) {}
    admission(std::function<std::string()> rest, std::function<bool()> done)
        : settle(std::move(rest)), ready(std::move(done)) {}
    std::string refusal;
    std::function<std::string()> settle;
    std::function<bool()> ready;
};

class request_sink {
  public:
    // `admit` judges a parsed header before a byte of the body is stored.
    // `make_entry` opens the inbox entry of an upload once it is admitted.
    // `wire_bytes` tells how many bytes of the request have come over the
    // line so far.
    request_sink(std::function<admission(const request_header&)> admit,
                 std::function<std::unique_ptr<filing_upload>()> make_entry,
                 std::function<std::size_t()> wire_bytes, sink_limits limits);
    // Waits for a verdict still to come, then wipes the password the header
    // held.
    ~request_sink();
    request_sink(const request_sink&) = delete;
    request_sink& operator=(const request_sink&) = delete;

    // Takes the next plaintext bytes. False stops the decryption: the header
    // was refused, the header or key block is too long, the filing grows
    // beyond its limits or cannot be written.
    bool write(const char* data, std::size_t size);

    // The parsed header, once the empty line after it arrived and it parsed.
    const std::optional<request_header>& header() const { return header_; }
    // Waits for the header's verdict if it is still to come (a no-op
    // otherwise), so that error() and entry() are final; false when refused.
    bool settle();
    // True once the header was admitted.
    bool admitted() const { return admitted_; }
    // Why the request is refused, or empty.
    const std::string& error() const { return error_; }
    // When the refusal is the store's failure: what failed, for the log.
    const std::string& fault() const { return fault_; }
    // For a download: the key block that followed the header.
    const std::string& key_block() const { return key_block_; }
    // For an upload: the entry holding the filing. Call finish_filing() after
    // the decryption succeeded to write the held-back tail; a body that does
    // not end with its closing empty line is refused there.
    filing_upload* entry() const { return entry_.get(); }
    bool finish_filing();
    // Drops the staged filing at once, before a refusal is answered.
    void discard_filing();
    std::size_t filing_bytes() const { return filing_bytes_; }
    // The SHA-256 of the filing as stored, once finish_filing() succeeded.
    std::string filing_sha256() const { return digest_.hex(); }
    // The MD5 of the filing as stored, in lower-case hex, once finish_filing()
    // succeeded; computed only when the header claimed one.
    std::string filing_md5() const;

  private:
    bool take_header_bytes(const char*& data, std::size_t& size);
    bool take_body(const char* data, std::size_t size);
    bool admit_header();
    void abandon();
    bool refuse(std::string why);

    std::function<admission(const request_header&)> admit_;
    std::function<std::string()> pending_; // the verdict still to come
    std::function<bool()> pending_ready_;
    std::string waiting_; // the body meanwhile
    std::function<std::unique_ptr<filing_upload>()> make_entry_;
    std::function<std::size_t()> wire_bytes_;
    sink_limits limits_;
    std::string header_text_;
    std::optional<request_header> header_;
    bool admitted_ = false;
    std::string error_;
    std::string fault_;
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
