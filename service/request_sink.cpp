// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "request_sink.h"

#include <algorithm>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace kestrane::service {

struct request_sink::md5_state {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string hex;
    md5_state() {
        if (ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
            EVP_MD_CTX_free(ctx);
            ctx = nullptr;
        }
    }
    ~md5_state() { EVP_MD_CTX_free(ctx); }
    md5_state(const md5_state&) = delete;
    md5_state& operator=(const md5_state&) = delete;
};

std::string request_sink::filing_md5() const {
    return md5_ ? md5_->hex : std::string();
}

void request_sink::count_stored(const char* bytes, std::size_t count) {
    filing_bytes_ += count;
    digest_.update(bytes, count);
    if (md5_ && md5_->ctx != nullptr) EVP_DigestUpdate(md5_->ctx, bytes, count);
    if (count > 0) last_stored_ = bytes[count - 1];
}

request_sink::request_sink(std::function<admission(const request_header&)> admit,
                           std::function<std::unique_ptr<filing_upload>()> make_entry,
                           std::function<std::size_t()> wire_bytes, sink_limits limits)
    : admit_(std::move(admit)), make_entry_(std::move(make_entry)),
      wire_bytes_(std::move(wire_bytes)), limits_(limits) {}

request_sink::~request_sink() {
    abandon();
    if (header_ && !header_->password.empty())
        OPENSSL_cleanse(header_->password.data(), header_->password.size());
}

// Returns false so that callers can refuse and stop in one statement. The reason must not be
// empty, since write() tells a refused request by its text.
bool request_sink::refuse(std::string why) {
    error_ = std::move(why);
    entry_.reset(); // the staged part goes at once, not when the line is drained
    return false;
}

bool request_sink::write(const char* data, std::size_t size) {
    if (!error_.empty()) return false;
    plain_bytes_ += size;
    if (plain_bytes_ > limits_.expansion_floor && plain_bytes_ / limits_.expansion > wire_bytes_())
        return refuse("the request expands to more than " + std::to_string(limits_.expansion) +
                      " times its size");
    if (!header_ && !take_header_bytes(data, size)) return false;
    if (!header_ || size == 0) return true;
    if (pending_) {
        if (waiting_.size() + size <= limits_.waiting && !pending_ready_()) {
            waiting_.append(data, size);
            return true;
        }
        if (!settle()) return false;
    }
    return take_body(data, size);
}

bool request_sink::settle() {
    if (!pending_) return error_.empty();
    const std::function<std::string()> judge = std::move(pending_);
    pending_ = nullptr;
    if (std::string why = judge(); !why.empty()) {
        waiting_.clear();
        return refuse(std::move(why));
    }
    if (!admit_header()) return false;
    std::string held;
    held.swap(waiting_);
    return held.empty() || take_body(held.data(), held.size());
}

// Waits for a verdict still to come without acting on it: the check reads
// the header's password, which must outlive it.
void request_sink::abandon() {
    if (!pending_) return;
    const std::function<std::string()> judge = std::move(pending_);
    pending_ = nullptr;
    waiting_.clear();
    try {
        judge();
    } catch (...) {
    }
}

void request_sink::discard_filing() {
    abandon();
    entry_.reset();
}

bool request_sink::admit_header() {
    admitted_ = true;
    if (!header_->is_download() && !header_->md5.empty()) md5_ = std::make_unique<md5_state>();
    if (!header_->is_download()) {
        try {
            entry_ = make_entry_();
        } catch (const store_unavailable& e) {
            fault_ = e.what();
            return refuse(store_down_refusal);
        } catch (const std::exception& e) {
            fault_ = std::string("cannot stage the filing: ") + e.what(); // "PATH: reason"
            return refuse("the filing cannot be stored, try again later");
        }
    }
    return true;
}

// Gathers lines up to the first empty one, which ends the header.
bool request_sink::take_header_bytes(const char*& data, std::size_t& size) {
    while (size > 0) {
        const char c = *data++;
        --size;
        header_text_ += c;
        if (header_text_.size() > limits_.header) return refuse("request header too long");
        if (c != '\n') continue;
        const std::size_t n = header_text_.size();
        const bool blank = n == 1 || (n == 2 && header_text_[0] == '\r') ||
                           (n >= 2 && header_text_[n - 2] == '\n') ||
                           (n >= 3 && header_text_[n - 3] == '\n' && header_text_[n - 2] == '\r');
        if (!blank) continue;
        // Drop the empty line itself before parsing.
        std::size_t cut = n - 1;
        if (cut > 0 && header_text_[cut - 1] == '\r') --cut;
        header_parse parsed = parse_request_header(std::string_view(header_text_).substr(0, cut));
        // The header holds the password: keep no copy of the text.
        std::fill(header_text_.begin(), header_text_.end(), '\0');
        header_text_.clear();
        if (!parsed.header) return refuse(parsed.error);
        header_ = std::move(parsed.header);
        admission verdict = admit_(*header_);
        if (!verdict.refusal.empty()) return refuse(std::move(verdict.refusal));
        if (verdict.settle) {
            pending_ = std::move(verdict.settle);
            pending_ready_ = std::move(verdict.ready);
            return true;
        }
        return admit_header();
    }
    return true;
}

// The upload request ends with one empty line after the filing; it is held
// back until the end so that the stored filing is the filer's lines exactly.
bool request_sink::take_body(const char* data, std::size_t size) {
    if (header_->is_download()) {
        if (key_block_.size() + size > limits_.key_block) return refuse("key block too long");
        key_block_.append(data, size);
        return true;
    }
    auto store = [this](const char* bytes, std::size_t count) {
        if (count == 0) return true;
        if (filing_bytes_ + count > limits_.filing)
            return refuse("filing larger than " + std::to_string(limits_.filing) + " bytes");
        if (!entry_->write(bytes, count)) {
            fault_ = entry_->fault();
            if (fault_.empty()) fault_ = "the store took no more of the filing";
            return refuse("the filing cannot be stored, try again later");
        }
        count_stored(bytes, count);
        return true;
    };
    if (size >= 2) {
        if (!store(held_.data(), held_.size()) || !store(data, size - 2)) return false;
        held_.assign(data + size - 2, 2);
        return true;
    }
    held_.append(data, size);
    if (held_.size() <= 2) return true;
    if (!store(held_.data(), held_.size() - 2)) return false;
    held_.erase(0, held_.size() - 2);
    return true;
}

bool request_sink::finish_filing() {
    if (!settle() || !entry_) return false;
    // The body's last line must be empty: its CR LF held back, and the line
    // before it ended (or no filing line at all). Anything else is refused
    // rather than stored with a line end taken off.
    if (held_ != "\r\n" || last_stored_ != '\n')
        return refuse("the request's body lacks its closing empty line");
    if (md5_ && md5_->ctx != nullptr) {
        unsigned char raw[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(md5_->ctx, raw, &size) == 1) {
            static constexpr char digits[] = "0123456789abcdef";
            for (unsigned int i = 0; i < size; ++i) {
                md5_->hex += digits[raw[i] >> 4];
                md5_->hex += digits[raw[i] & 15];
            }
        }
    }
    return true;
}

} // namespace kestrane::service
