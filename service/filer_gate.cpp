// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "filer_gate.h"

#include "password_hash.h"

#include <charconv>
#include <openssl/rand.h>

namespace kestrane::service {

namespace {

// The iteration count of a stored "pbkdf2-sha256$N$..." hash, or 0.
unsigned iterations_of(std::string_view stored) {
    const auto first = stored.find('$');
    if (first == std::string_view::npos) return 0;
    const auto second = stored.find('$', first + 1);
    const std::string_view count = stored.substr(first + 1, second - first - 1);
    unsigned n = 0;
    std::from_chars(count.data(), count.data() + count.size(), n);
    return n;
}

std::string random_text() {
    unsigned char bytes[16] = {};
    RAND_bytes(bytes, sizeof bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

} // namespace

std::string filer_key(const std::string& filer_id) {
    return "filer " + filer_id;
}

std::string address_key(const std::string& address) {
    return "address " + address;
}

filer_gate::filer_gate(service_store& store, attempt_throttle& throttle)
    : store_(store), throttle_(throttle) {
    reload();
}

void filer_gate::reload() {
    unsigned iterations = default_hash_iterations;
    for (const auto& id : store_.filers()) {
        const auto stored = store_.filer_hash(id);
        if (stored && iterations_of(*stored) > 0) {
            iterations = iterations_of(*stored);
            break;
        }
    }
    std::string made = hash_password(random_text(), iterations);
    std::lock_guard lock(mutex_);
    decoy_ = std::move(made);
}

std::string filer_gate::decoy() const {
    std::lock_guard lock(mutex_);
    return decoy_;
}

gate_verdict filer_gate::check(const std::string& filer_id, std::string_view password,
                               const std::string& address) {
    const auto now = attempt_throttle::clock::now();
    const std::string by_filer = filer_key(filer_id);
    const std::string by_address = address_key(address);
    // Looked at once, before the hash, so that every answer costs one hash.
    const bool locked = throttle_.locked(by_filer, now) || throttle_.locked(by_address, now);
    const auto stored = locked ? std::nullopt : store_.filer_hash(filer_id);
    const bool match = verify_password(password, stored ? *stored : decoy()) && stored;
    if (locked) return gate_verdict::throttled;
    if (match) {
        throttle_.succeeded(by_filer);
        return gate_verdict::admitted;
    }
    throttle_.failed(by_filer, now);
    throttle_.failed(by_address, now);
    return gate_verdict::refused;
}

} // namespace kestrane::service
