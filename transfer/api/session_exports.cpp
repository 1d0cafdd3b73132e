// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The session exports: a host's own records, hooks and cancel request, for
// transfers on several threads at once. Each delegates to the code of the
// records' exports with the session in force on the calling thread.
#include "base/session.h"
#include "engine/receipt.h"
#include "engine/settings.h"
#include "entry_points.h"
#include "kestrane.h"

#include <cstring>
#include <new>

// The handle a host holds: the records it reads and writes in place, and the
// session the library's code sees them through.
struct kestrane_session {
    // These records belong to the handle, and the host reaches them through the pointers the
    // getters below return. They start zeroed, except for the limits, which start from the
    // library's defaults.
    kestrane_ini ini{};
    kestrane_comstate comstate{};
    kestrane_pgpkm pgpkm{};
    kestrane_limits limits{kestrane::default_connect_timeout, kestrane::default_idle_timeout,
                           kestrane::default_max_download_mb, kestrane::default_opening_timeout};
    kestrane::platform::cancel_token cancel;
    // Must stay the last member: members are built in the order they are declared, and this
    // initialiser uses the five above it. On delete it is also the first to go.
    kestrane::session_state state{ini, comstate, pgpkm, limits, cancel};
};

// The one place where a null handle is given a meaning. The exports that go through it act on the
// default session when the host passes null, and so touch the same records as the exports without
// a handle.
kestrane::session_state& kestrane::api::state_of(kestrane_session* session) noexcept {
    return session != nullptr ? session->state : kestrane::default_session();
}

using kestrane::api::state_of;

extern "C" {

KESTRANE_API kestrane_session* kestrane_session_new(void) noexcept {
    // The nothrow form turns a failed allocation into a null result, since no exception may cross
    // this noexcept boundary.
    kestrane_session* session = new (std::nothrow) kestrane_session;
    if (session == nullptr) return nullptr;
    try {
        // load_settings takes no session argument, so the new one has to be in force on this
        // thread while it runs. The scope closes with the try block, before the handle reaches the
        // host.
        const kestrane::session_scope scope(session->state);
        kestrane::load_settings();
    } catch (...) {
        // As at load: the records keep what they had before the failure.
    }
    return session;
}

// Null is ignored here and does not mean the default session. No transfer may still be running on
// the handle, and the password is wiped first because a host may have set one without a transfer
// following to clear it.
KESTRANE_API void kestrane_session_free(kestrane_session* session) noexcept {
    if (session == nullptr) return;
    ::explicit_bzero(session->ini.FilerPassword, sizeof session->ini.FilerPassword);
    // From here on the pointers obtained from the record getters dangle.
    delete session;
}

// Gives the live record, not a copy: what the host writes through it is what the session's next
// transfer reads. The pointer is good until the session is freed.
KESTRANE_API kestrane_ini* kestrane_session_ini(kestrane_session* session) noexcept {
    return &state_of(session).ini;
}

KESTRANE_API kestrane_comstate* kestrane_session_comstate(kestrane_session* session) noexcept {
    return &state_of(session).comstate;
}

KESTRANE_API kestrane_pgpkm* kestrane_session_pgpkm(kestrane_session* session) noexcept {
    return &state_of(session).pgpkm;
}

KESTRANE_API kestrane_limits* kestrane_session_limits(kestrane_session* session) noexcept {
    return &state_of(session).limits;
}

KESTRANE_API int16_t kestrane_session_set_parameter(kestrane_session* session, const char* name,
                                                    const char* value) noexcept {
    // No scope is needed, as the record is passed in directly. The result is 1 for a known name
    // and 0 for a null or unknown one.
    return kestrane::api::set_parameter(state_of(session).ini, name, value);
}

KESTRANE_API int16_t kestrane_session_set_compression(kestrane_session* session,
                                                      const char* value) noexcept {
    // The call below has no session parameter, so the scope is what directs it to this session's
    // setting.
    const kestrane::session_scope scope(state_of(session));
    return kestrane_set_compression(value);
}

KESTRANE_API const char* kestrane_session_compression(kestrane_session* session) noexcept {
    const kestrane::session_scope scope(state_of(session));
    return kestrane_compression();
}

KESTRANE_API void kestrane_session_set_require_receipt(kestrane_session* session,
                                                       int32_t require) noexcept {
    // Stored straight into the session's own state, so other sessions keep their choice. Any
    // non-zero value turns it on.
    state_of(session).require_receipt = require != 0;
}

KESTRANE_API void kestrane_session_set_passphrase(kestrane_session* session,
                                                  const char* passphrase) noexcept {
    state_of(session).set_passphrase(passphrase);
}

KESTRANE_API void kestrane_session_set_message_hook(kestrane_session* session,
                                                    kestrane_session_message_hook hook,
                                                    void* user) noexcept {
    // The hook and its user pointer are kept as a pair, and report_message hands the pointer back
    // as the first argument. A null hook turns the reports off. Set it before a transfer starts,
    // since report_message reads it without a lock.
    state_of(session).hooks.message = {hook, user};
}

KESTRANE_API void kestrane_session_set_progress_hook(kestrane_session* session,
                                                     kestrane_session_progress_hook hook,
                                                     void* user) noexcept {
    // Unlike the record's progress callback, this hook gets the count as a 64-bit number, and -1
    // in place of any negative one.
    state_of(session).hooks.progress = {hook, user};
}

KESTRANE_API void kestrane_session_set_message_box_handler(kestrane_session* session,
                                                           kestrane_message_box_handler handler,
                                                           void* context) noexcept {
    state_of(session).hooks.message_box = {handler, context};
}

KESTRANE_API void kestrane_session_set_passphrase_hook(kestrane_session* session,
                                                       kestrane_session_passphrase_hook hook,
                                                       void* user) noexcept {
    state_of(session).hooks.passphrase = {hook, user};
}

KESTRANE_API int16_t kestrane_session_upload(kestrane_session* session, const char* file,
                                             int32_t compute_md5) noexcept {
    // Compared with zero rather than cast to a narrower type, so 65536 still counts as yes. The
    // upload puts the session in force itself, so no scope is opened here.
    return kestrane::api::upload(state_of(session), file, compute_md5 != 0);
}

KESTRANE_API int16_t kestrane_session_download(kestrane_session* session, const char* remote_name,
                                               const char* local_path) noexcept {
    return kestrane::api::download(state_of(session), remote_name, local_path);
}

// Meant for another thread, as a transfer occupies the one that called it. A transfer forgets
// earlier requests when it starts, so a cancel sent before that has no effect on it.
KESTRANE_API void kestrane_session_cancel(kestrane_session* session) noexcept {
    state_of(session).cancel.request();
}

KESTRANE_API int32_t kestrane_session_journal_list(kestrane_session* session, const char* agency,
                                                   const char* state, const char* receipt_id,
                                                   int32_t limit, kestrane_journal_visitor visit,
                                                   void* context) noexcept {
    // The scope also covers the visitor, which runs on this thread: exports without a handle that
    // it calls act on this session.
    const kestrane::session_scope scope(state_of(session));
    return kestrane_journal_list(agency, state, receipt_id, limit, visit, context);
}

KESTRANE_API int16_t kestrane_session_prior_upload(kestrane_session* session, const char* file,
                                                   char* text, int32_t size) noexcept {
    // The filer, agency and method that identify the earlier upload are read from the session in
    // force, so without this scope the wrong records could be compared.
    const kestrane::session_scope scope(state_of(session));
    return kestrane_prior_upload(file, text, size);
}

KESTRANE_API int16_t kestrane_session_verify_receipt(kestrane_session* session,
                                                     const char* path) noexcept {
    const kestrane::session_scope scope(state_of(session));
    return kestrane_verify_receipt(path);
}

} // extern "C"
