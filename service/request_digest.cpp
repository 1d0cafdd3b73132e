#include "request_digest.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace kestrane::service {

namespace {

constexpr std::size_t longest_line = 4096;

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = line.find_last_not_of(" \t\r\n");
    return line.substr(first, last - first + 1);
}

} // namespace

struct request_digest::state {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~state() { EVP_MD_CTX_free(ctx); }
};

request_digest::request_digest() : hash_(std::make_unique<state>()) {
    if (!hash_->ctx || EVP_DigestInit_ex(hash_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
}

request_digest::~request_digest() = default;

void request_digest::hash(const unsigned char* data, std::size_t size) {
    EVP_DigestUpdate(hash_->ctx, data, size);
}

void request_digest::add(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (stage_ == stage::binary) {
            hash(reinterpret_cast<const unsigned char*>(data + i), size - i);
            return;
        }
        if (stage_ == stage::done) return;
        const char c = data[i];
        if (stage_ == stage::start && line_.empty() && c != '-' && c != '\r' && c != '\n' &&
            c != ' ' && c != '\t') {
            // Not armour: the bytes are the message.
            stage_ = stage::binary;
            --i;
            continue;
        }
        if (c == '\n' || line_.size() >= longest_line) {
            if (c != '\n') line_ += c;
            take_line();
            line_.clear();
            continue;
        }
        line_ += c;
    }
}

void request_digest::take_line() {
    const std::string text = trimmed(line_);
    switch (stage_) {
    case stage::start:
        if (text.rfind("-----BEGIN ", 0) == 0) stage_ = stage::headers;
        break;
    case stage::headers:
        if (text.empty()) {
            stage_ = stage::body;
        } else if (text.find(": ") == std::string::npos) {
            // A body without the blank line before it.
            stage_ = stage::body;
            take_line();
        }
        break;
    case stage::body:
        if (text.rfind("-----", 0) == 0 || text.rfind('=', 0) == 0) {
            stage_ = stage::done;
            break;
        }
        for (const char c : text) take_base64(c);
        break;
    default:
        break;
    }
}

void request_digest::take_base64(char c) {
    const int v = base64_value(c);
    if (v < 0) return;
    bits_ = ((bits_ << 6) | static_cast<unsigned>(v)) & 0xffff;
    bit_count_ += 6;
    if (bit_count_ >= 8) {
        bit_count_ -= 8;
        const unsigned char byte = static_cast<unsigned char>((bits_ >> bit_count_) & 0xff);
        hash(&byte, 1);
    }
}

std::string request_digest::finish() {
    if (!line_.empty() && stage_ != stage::binary) take_line();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_DigestFinal_ex(hash_->ctx, digest, &size);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace kestrane::service
