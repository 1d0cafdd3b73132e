// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "request_stream.h"

#include <cstring>

namespace kestrane::service {

namespace {
constexpr char ctrl_z = 0x1A;
constexpr std::size_t chunk = 64 * 1024;
} // namespace

request_stream::request_stream(channel& line, std::size_t size_limit)
    : line_(line), limit_(size_limit), buffer_(chunk) {}

bool request_stream::fill() {
    try {
        const std::size_t n = line_.read_some(buffer_.data(), buffer_.size());
        if (n == 0) {
            state_ = state::peer_gone;
            return false;
        }
        begin_ = 0;
        end_ = n;
        return true;
    } catch (const channel_timeout&) {
        state_ = state::timed_out;
    } catch (...) {
        state_ = state::failed;
    }
    return false;
}

long request_stream::read(char* out, std::size_t size) {
    const long n = take(out, size);
    if (n > 0) key_.add(out, static_cast<std::size_t>(n));
    return n;
}

long request_stream::take(char* out, std::size_t size) {
    if (state_ == state::complete) return 0;
    if (state_ != state::reading) return -1;
    std::size_t produced = 0;
    while (produced == 0) {
        if (begin_ == end_ && !fill()) return -1;
        while (begin_ < end_ && produced < size) {
            const char c = buffer_[begin_++];
            if (pending_ctrl_z_) {
                pending_ctrl_z_ = false;
                if (c == '\n') {
                    state_ = state::complete;
                    return static_cast<long>(produced);
                }
                // A lone 0x1A is part of the (then malformed) request.
                out[produced++] = ctrl_z;
                if (produced == size) {
                    --begin_;
                    break;
                }
            }
            if (++total_ > limit_) {
                state_ = state::too_large;
                return -1;
            }
            if (c == ctrl_z) {
                pending_ctrl_z_ = true;
                continue;
            }
            out[produced++] = c;
        }
    }
    return static_cast<long>(produced);
}

void request_stream::drain() {
    char scratch[4096];
    while (read(scratch, sizeof scratch) > 0) {
    }
}

} // namespace kestrane::service
