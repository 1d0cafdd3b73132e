// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A connection whose peer is a fixed run of bytes: it hands them out one at a
// time and then behaves as a line the peer has closed (kstn_xcpt_conn_closed),
// so every reader of service lines can be driven by a fuzzer's input.
#pragma once

#include "base/exceptions.h"
#include "connections/connection.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::fuzz {

class byte_connection final : public connection {
  public:
    explicit byte_connection(std::string_view bytes) : bytes_(bytes) {}

    char readbyte() override {
        if (next_ == bytes_.size()) throw kstn_xcpt_conn_closed();
        return bytes_[next_++];
    }
    // The rest of the bytes are the file, as a peer that closes after it.
    void recvfile(const char*) override { next_ = bytes_.size(); }
    std::size_t recvfile_part(char* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, bytes_.size() - next_);
        bytes_.copy(buffer, n, next_);
        next_ += n;
        return n;
    }
    // What the client sends is kept, so a target can tell it sent nothing.
    void sendstr(const char* text) override { sent += text; }

    std::size_t consumed() const noexcept { return next_; }
    std::string sent;

  private:
    std::string_view bytes_;
    std::size_t next_ = 0;
};

} // namespace kestrane::fuzz
