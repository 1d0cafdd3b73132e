// request_sink - where the decrypted request goes while RNP opens it: the
// header is gathered (bounded) and parsed; an upload's filing streams into
// its inbox entry, a download's key block is kept in memory (bounded). The
// plain request, which holds the filer's password, never reaches a file.
#pragma once

#include "inbox.h"
#include "receipt.h"
#include "request_header.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrane::service {

class request_sink {
  public:
    // `make_entry` opens the inbox entry once the header shows an upload.
    request_sink(std::function<std::unique_ptr<inbox_entry>()> make_entry, std::size_t header_limit,
                 std::size_t key_block_limit);

    // Takes the next plaintext bytes. False stops the decryption: the header
    // or key block is too long, or the filing cannot be written.
    bool write(const char* data, std::size_t size);

    // The parsed header, once the empty line after it arrived and it parsed.
    const std::optional<request_header>& header() const { return header_; }
    // Why the request is malformed, or empty.
    const std::string& error() const { return error_; }
    // For a download: the key block that followed the header.
    const std::string& key_block() const { return key_block_; }
    // For an upload: the entry holding the filing. Call finish_filing() after
    // the decryption succeeded to write the held-back tail.
    inbox_entry* entry() const { return entry_.get(); }
    bool finish_filing();
    // Drops the staged filing at once, before a refusal is answered.
    void discard_filing() { entry_.reset(); }
    std::size_t filing_bytes() const { return filing_bytes_; }
    // The SHA-256 of the filing as stored, once finish_filing() succeeded.
    std::string filing_sha256() const { return digest_.hex(); }

  private:
    bool take_header_bytes(const char*& data, std::size_t& size);
    bool take_body(const char* data, std::size_t size);

    std::function<std::unique_ptr<inbox_entry>()> make_entry_;
    std::size_t header_limit_;
    std::size_t key_block_limit_;
    std::string header_text_;
    std::optional<request_header> header_;
    std::string error_;
    std::string key_block_;
    std::unique_ptr<inbox_entry> entry_;
    std::string held_; // the last bytes of the filing, up to two
    std::size_t filing_bytes_ = 0;
    filing_digest digest_;
};

} // namespace kestrane::service
