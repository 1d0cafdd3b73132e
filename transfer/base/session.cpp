// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Defines or binds the exported records: the one place that names them.
#undef KESTRANE_SESSION_RECORDS_ONLY
#include "session.h"

#include "platform/message_box.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace kestrane {

namespace {

// Keeps, for each thread, the session and the transfer its running code belongs to, and gives both
// to code that asks. The scope objects save the previous pointer, set their own and put the old
// one back when destroyed, so scopes must nest and end on the thread that made them. With no scope
// in force the session falls back to one process-wide default, while the transfer is null.
thread_local session_state* thread_session = nullptr;
thread_local transfer_state* thread_transfer = nullptr;

// The zeroing must come before clear(), after which size() is 0 and nothing would be overwritten.
// explicit_bzero is used because a plain memset on memory about to be released may be optimized
// away.
void wipe(std::string& s) noexcept {
    if (!s.empty()) ::explicit_bzero(s.data(), s.size());
    s.clear();
    s.shrink_to_fit();
}

// The records of the exported names, defined with them in api/records.cpp.
struct default_records {
    default_records() noexcept
        : session(INI, COMstate, PGPKM, LIMITS, platform::cancel_token::process_default()) {}
    session_state session;
};

} // namespace

session_state::session_state(kestrane_ini& ini_record, kestrane_comstate& comstate_record,
                             kestrane_pgpkm& pgpkm_record, kestrane_limits& limits_record,
                             platform::cancel_token& cancel_token) noexcept
    : ini(ini_record), comstate(comstate_record), pgpkm(pgpkm_record), limits(limits_record),
      cancel(cancel_token) {}

session_state::~session_state() {
    wipe(given_passphrase_);
}

void session_state::set_passphrase(const char* given) noexcept {
    wipe(given_passphrase_);
    // An empty string still counts as given; only null withdraws the phrase.
    has_passphrase_ = given != nullptr;
    if (has_passphrase_) {
        try {
            given_passphrase_ = given;
        } catch (...) {
            // If the copy runs out of memory the old phrase is already wiped, so the session is
            // left with none and passphrase() goes on to the hook.
            has_passphrase_ = false;
        }
    }
}

std::optional<std::string> session_state::passphrase() const {
    if (has_passphrase_) return given_passphrase_;
    if (hooks.passphrase.call != nullptr) {
        // Room for any pass phrase a person types; wiped whatever happens.
        std::vector<char> buffer(1024, '\0');
        std::optional<std::string> answer;
        try {
            if (hooks.passphrase.call(hooks.passphrase.user, buffer.data(), buffer.size()) != 0) {
                // Bounds the text at 1023 characters should the hook fill the buffer without a
                // NUL.
                buffer.back() = '\0';
                answer.emplace(buffer.data());
            }
        } catch (...) {
            ::explicit_bzero(buffer.data(), buffer.size());
            throw;
        }
        ::explicit_bzero(buffer.data(), buffer.size());
        // A hook that returned 0 gave no answer, so the environment is tried next.
        if (answer) return answer;
    }
    if (const char* env = std::getenv("KESTRANE_PASSPHRASE")) return std::string(env);
    return std::nullopt;
}

session_state& default_session() noexcept {
    static default_records records;
    return records.session;
}

session_state& current_session() noexcept {
    return thread_session != nullptr ? *thread_session : default_session();
}

session_scope::session_scope(session_state& s) noexcept
    : outer_(thread_session), cancel_(&s.cancel) {
    thread_session = &s;
}

session_scope::~session_scope() {
    thread_session = outer_;
}

// Members are built in declaration order, so `s` is already the current session when the transfer
// is set; on the way out the transfer pointer is restored first and the session last.
transfer_scope::transfer_scope(session_state& s, bool is_upload) noexcept
    : scope_(s), state_{s, is_upload, {}, {}, 0}, outer_(thread_transfer) {
    s.cancel.clear();
    thread_transfer = &state_;
}

transfer_scope::~transfer_scope() {
    thread_transfer = outer_;
}

transfer_state* current_transfer() noexcept {
    return thread_transfer;
}

int message_box(void* owner, const char* text, const char* caption, int icon,
                int buttons) noexcept {
    const session_hooks& hooks = current_session().hooks;
    return platform::message_box(hooks.message_box.call, hooks.message_box.user, owner, text,
                                 caption, icon, buttons);
}

} // namespace kestrane
