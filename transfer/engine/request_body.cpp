// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "request_body.h"

#include <system_error>
#include <utility>

namespace kestrane {

namespace {
// Blocks read ahead: enough to ride out a slow read, little memory.
constexpr std::size_t blocks_ahead = 4;
} // namespace

bool request_body::source::produce(std::string& out) {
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
    : source_(path, text_only), queue_(blocks_ahead) {
    try {
        thread_ = std::thread([this] { read_ahead(); });
    } catch (const std::system_error&) {
        // No thread: next() reads for itself.
    }
}

request_body::~request_body() {
    stop();
}

void request_body::read_ahead() noexcept {
    try {
        std::string block;
        while (source_.produce(block)) {
            if (!queue_.push(std::move(block))) return; // the reader left
            block = queue_.spare();
        }
    } catch (...) {
        // Out of memory: the request cannot be made whole.
        source_.ended = ending::read_failed;
    }
    queue_.close();
}

void request_body::stop() noexcept {
    if (!thread_.joinable()) return;
    queue_.abandon();
    thread_.join();
}

bool request_body::next(std::string& block) {
    if (ending_ != ending::not_yet) return false;
    const bool got = thread_.joinable() ? queue_.pop(block) : source_.produce(block);
    if (got) return true;
    if (thread_.joinable()) thread_.join();
    ending_ = source_.ended;
    return false;
}

void request_body::give_back(std::string block) {
    queue_.give_back(std::move(block));
}

} // namespace kestrane
