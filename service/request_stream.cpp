// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "request_stream.h"

#include <algorithm>
#include <cstring>

namespace kestrane::service {

namespace {
constexpr char ctrl_z = 0x1A;
constexpr std::size_t chunk = 64 * 1024;
} // namespace

request_stream::request_stream(channel& line, std::size_t size_limit)
    : line_(line), limit_(size_limit), buffer_(chunk) {}

// Runs only when the buffer is used up, so overwriting it loses nothing. Exceptions of the channel
// end here as a state, because read() feeds RNP's C callbacks, which none may pass through.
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

// Every state but reading is final: later calls repeat the same answer without touching the line
// again.
long request_stream::read(char* out, std::size_t size) {
    if (state_ == state::complete) return 0;
    if (state_ != state::reading) return -1;
    std::size_t produced = 0;
    while (produced == 0) {
        if (begin_ == end_ && !fill()) return -1;
        // The end marker may be split between two fills, so a 0x1A is held back until the next
        // byte is known. Of 0x1A 0x1A 0x0A, the first is passed on, the second is held in turn and
        // then ends the request.
        if (pending_ctrl_z_) {
            pending_ctrl_z_ = false;
            if (buffer_[begin_] == '\n') {
                ++begin_;
                state_ = state::complete;
                return 0;
            }
            // A lone 0x1A is part of the (then malformed) request.
            out[produced++] = ctrl_z;
            if (produced == size) break;
        }
        // Everything up to the next 0x1A is request, copied as one run.
        const char* from = buffer_.data() + begin_;
        const std::size_t room = std::min(end_ - begin_, size - produced);
        const auto* mark = static_cast<const char*>(std::memchr(from, ctrl_z, room));
        const std::size_t run = mark != nullptr ? static_cast<std::size_t>(mark - from) : room;
        const std::size_t counted = run + (mark != nullptr ? 1 : 0);
        // Checked before the copy, so nothing beyond the limit is handed out. A 0x1A counts even
        // when it belongs to the end marker; the 0x0A after it does not.
        if (total_ + counted > limit_) {
            state_ = state::too_large;
            return -1;
        }
        std::memcpy(out + produced, from, run);
        produced += run;
        total_ += counted;
        begin_ += counted;
        pending_ctrl_z_ = mark != nullptr;
    }
    return static_cast<long>(produced);
}

// Stops at 0 or -1, so it does nothing once the request is complete or has failed.
void request_stream::drain() {
    char scratch[4096];
    while (read(scratch, sizeof scratch) > 0) {
    }
}

} // namespace kestrane::service
