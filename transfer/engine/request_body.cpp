// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "request_body.h"

#include <utility>

namespace kestrane {

namespace {
// Blocks read ahead: enough to ride out a slow read, little memory.
constexpr std::size_t blocks_ahead = 4;
} // namespace

bool request_body::source::produce(std::string& out) noexcept {
    try {
        return produce_lines(out);
    } catch (...) {
        // Out of memory: the request cannot be made whole.
        ended = ending::read_failed;
        finished = true;
        return false;
    }
}

bool request_body::source::produce_lines(std::string& out) {
    out.clear();
    if (finished) return false;
    if (!blocks.is_open()) {
        ended = ending::cannot_open;
        finished = true;
        return false;
    }
    while (out.empty()) {
        if (!blocks.next(raw)) {
            finished = true;
            if (blocks.read_failed()) {
                ended = ending::read_failed;
                return false;
            }
            lines.finish(out);
            ended = ending::whole;
            break;
        }
        if (!lines.add(raw.data(), raw.size(), out)) {
            // The lines before the byte that is not text are not worth
            // sending: the request fails without them.
            out.clear();
            ended = ending::not_text;
            finished = true;
            return false;
        }
    }
    digest.update(out.data(), out.size());
    return !out.empty();
}

request_body::request_body(const char* path, bool text_only)
    : source_(path, text_only),
      ahead_([this](std::string& block) { return source_.produce(block); }, blocks_ahead) {}

bool request_body::next(std::string& block) {
    if (ending_ != ending::not_yet) return false;
    if (ahead_.next(block)) return true;
    ending_ = source_.ended;
    return false;
}

} // namespace kestrane
