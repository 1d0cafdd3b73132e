// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// request_stream - the client's encrypted request as a byte source: the bytes
// the peer sends up to the end marker 0x1A 0x0A (which is not passed on),
// no more than a size limit.
#pragma once

#include "channel.h"

#include <cstddef>
#include <vector>

namespace kestrane::service {

class request_stream {
  public:
    enum class state { reading, complete, too_large, peer_gone, timed_out, failed };

    request_stream(channel& line, std::size_t size_limit);

    // Fills `buffer` with request bytes: the count, 0 once the end marker has
    // been read, -1 when the request cannot be completed (see status()).
    // Never throws, so that it can feed RNP's callbacks.
    long read(char* buffer, std::size_t size);

    // Reads and drops what is left of the request up to its end marker, so
    // that the peer, which sends everything before it listens, hears the
    // verdict. Stops at the same limits as read().
    void drain();

    state status() const { return state_; }
    std::size_t bytes_read() const { return total_; }

  private:
    bool fill();

    channel& line_;
    std::size_t limit_;
    std::size_t total_ = 0;
    state state_ = state::reading;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool pending_ctrl_z_ = false; // a 0x1A seen as the last byte so far
};

} // namespace kestrane::service
