// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Sessions: everything a transfer runs with (the settings and parameters,
// the limits, the compression and receipt choices, the host's hooks and its
// cancel request), and the transfer running on this thread.
//
// A host makes sessions with kestrane_session_new; the exported records and
// the process-wide setters are the default session. The library's code never
// names the records: it reaches them through the session of the thread's
// current work (ini(), comstate(), pgpkm(), limits()), which is the default
// session while no session_scope is in force.
#pragma once

#include "compression.h"
#include "kestrane.h"
#include "platform/interruption.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace kestrane {

// A host's hook and the user pointer it gave with it.
template <typename Call>
struct hook {
    Call call = nullptr;
    void* user = nullptr;
};

// The hooks a host hands a session.
struct session_hooks {
    hook<kestrane_session_message_hook> message;
    hook<kestrane_session_progress_hook> progress;
    hook<kestrane_message_box_handler> message_box;
    hook<kestrane_session_passphrase_hook> passphrase;
};

class session_state {
  public:
    session_state(kestrane_ini& ini_record, kestrane_comstate& comstate_record,
                  kestrane_pgpkm& pgpkm_record, kestrane_limits& limits_record,
                  platform::cancel_token& cancel_token) noexcept;
    virtual ~session_state();
    session_state(const session_state&) = delete;
    session_state& operator=(const session_state&) = delete;

    kestrane_ini& ini;
    kestrane_comstate& comstate;
    kestrane_pgpkm& pgpkm;
    kestrane_limits& limits;
    platform::cancel_token& cancel;

    std::string compression_text = default_compression_setting;
    std::atomic<bool> require_receipt{false};
    session_hooks hooks;

    // Replaces (and wipes) the host's pass phrase; null withdraws it.
    void set_passphrase(const char* given) noexcept;
    // The host's pass phrase, else what the pass-phrase hook answers, else
    // $KESTRANE_PASSPHRASE, else nothing.
    std::optional<std::string> passphrase() const;

    // A key-listing program to run in place of the listing the authority
    // check makes in process (empty: none): the seam through which tests run
    // a scripted listing.
    std::string listing_program;

    // Whether this session's keyrings are ready, as its first key handle
    // found them (pgp_km); absent until then. Kept for the session's life, a
    // failure included: the default session's for the process, another
    // session's until it is freed, so that a session with keyrings of its own
    // prepares them itself. Guarded by keyrings_guard, since the session's
    // journal queries may run on a second thread beside its transfer.
    std::optional<bool> keyrings_ready;
    std::mutex keyrings_guard;

  private:
    std::string given_passphrase_;
    bool has_passphrase_ = false;
};

// The session of the exported records.
session_state& default_session() noexcept;

// The session of the work running on this thread: the innermost
// session_scope's, else the default session.
session_state& current_session() noexcept;

inline kestrane_ini& ini() noexcept {
    return current_session().ini;
}
inline kestrane_comstate& comstate() noexcept {
    return current_session().comstate;
}
inline kestrane_pgpkm& pgpkm() noexcept {
    return current_session().pgpkm;
}
inline kestrane_limits& limits() noexcept {
    return current_session().limits;
}

// Makes `s` the session of this thread's work while it lives, its cancel
// token the one this thread's waits watch.
class session_scope {
  public:
    explicit session_scope(session_state& s) noexcept;
    ~session_scope();
    session_scope(const session_scope&) = delete;
    session_scope& operator=(const session_scope&) = delete;

  private:
    session_state* outer_;
    platform::cancel_scope cancel_;
};

// What belongs to one upload or download rather than to its session: made
// by the entry point for each transfer, on the stack of the thread that runs
// it, and reachable through current_transfer() while it runs. Whatever a
// single transfer carries from its start to its end lives here, not in the
// session nor in the code of the conversation, so that no two transfers,
// of one session or of two, ever see each other's.
struct transfer_state {
    session_state& session;
    bool is_upload;
    // When the line opened: the whole conversation's limit counts from it.
    std::chrono::steady_clock::time_point opened{};
    // The identifier the request carries, which the service's signed
    // receipt must repeat; empty when the service binds none.
    std::string request_id;
    // When a download was requested: its content's signature may be no
    // older than a day before this.
    std::time_t requested_at = 0;
    // The SHA-256 of an upload's filing lines as the look before the
    // conversation found it: the request must still carry them when its end
    // marker goes out (empty: not looked at).
    std::string filing_sha256 = {};
};

// Runs one transfer of `s` on this thread: the session's scope, its cancel
// request forgotten as the transfer begins.
class transfer_scope {
  public:
    transfer_scope(session_state& s, bool is_upload) noexcept;
    ~transfer_scope();
    transfer_scope(const transfer_scope&) = delete;
    transfer_scope& operator=(const transfer_scope&) = delete;

    transfer_state& state() noexcept { return state_; }

  private:
    session_scope scope_;
    transfer_state state_;
    transfer_state* outer_;
};

// The transfer running on this thread, or null.
transfer_state* current_transfer() noexcept;

// Shows a modal message box through the current session's handler, else
// with the caption and text on standard error answered OK. Returns
// KESTRANE_IDOK or KESTRANE_IDCANCEL.
int message_box(void* owner, const char* text, const char* caption, int icon, int buttons) noexcept;

} // namespace kestrane
