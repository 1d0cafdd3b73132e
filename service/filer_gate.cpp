// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "filer_gate.h"

#include "password_hash.h"
#include "service_log.h"
#include "utc_time.h"

#include <ctime>
#include <openssl/rand.h>

namespace kestrane::service {

namespace {

std::string random_text() {
    unsigned char bytes[16] = {};
    RAND_bytes(bytes, sizeof bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

} // namespace

std::string lock_end_text(epoch_ms ms) {
    return utc_text(static_cast<std::time_t>(ms / 1000));
}

std::string describe_lock(const attempt_entry& lock) {
    const attempt_key& k = lock.first;
    std::string text = std::string("lock=") + kind_name(k.what);
    if (!k.filer.empty()) text += " filer=" + log_field(k.filer);
    if (!k.address.empty()) text += " address=" + log_field(k.address);
    return text + " until=" + lock_end_text(lock.second.locked_until);
}

filer_gate::filer_gate(service_store& store, attempt_throttle& throttle, service_log* log)
    : store_(store), throttle_(throttle), log_(log) {
    reload();
}

void filer_gate::reload() {
    // The decoy costs what a listed filer's check costs: Argon2id, unless
    // every filer still has an old hash.
    std::string made;
    for (const auto& id : store_.filers()) {
        const auto stored = store_.filer_hash(id);
        if (stored && stored->rfind("$argon2id$", 0) == 0) break;
        if (stored && stored->rfind("pbkdf2-sha256$", 0) == 0) {
            const auto count = stored->substr(14, stored->find('$', 14) - 14);
            made = hash_password(random_text(), static_cast<unsigned>(std::stoul(count)));
            break;
        }
    }
    if (made.empty()) made = hash_password_argon2id(random_text());
    std::lock_guard lock(mutex_);
    decoy_ = std::move(made);
}

std::string filer_gate::decoy() const {
    std::lock_guard lock(mutex_);
    return decoy_;
}

gate_answer filer_gate::check(const std::string& filer_id, std::string_view password,
                              const std::string& address) {
    const epoch_ms now = epoch_now();
    // Unknown filer ids are counted and locked like known ones, so that a
    // lock tells nothing about an id either.
    if (const epoch_ms until = throttle_.locked_until(filer_id, address, now); until != 0)
        return {gate_verdict::throttled, until};
    const auto stored = store_.filer_hash(filer_id);
    const bool match = verify_password(password, stored ? *stored : decoy()) && stored;
    if (match) return {gate_verdict::admitted, 0};
    for (const auto& lock : throttle_.failed(filer_id, address, now))
        if (log_) log_->write(describe_lock(lock));
    return {gate_verdict::refused, 0};
}

bool filer_gate::confirm(const std::string& filer_id, std::string_view password,
                         const std::string& address) {
    throttle_.succeeded(filer_id, address, epoch_now());
    const auto stored = store_.filer_hash(filer_id);
    if (!stored || !needs_rehash(*stored)) return false;
    // Only while the stored hash is still the one the password matched, so
    // that an operator's new password made meanwhile stays.
    if (!verify_password(password, *stored)) return false;
    store_.store_filer(filer_id, hash_password_argon2id(password), false);
    return true;
}

} // namespace kestrane::service
