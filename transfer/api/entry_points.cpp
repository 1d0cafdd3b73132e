// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The exported functions. Each is an exception firewall: whatever the inner
// code raises ends here as a failed result.
#include "entry_points.h"

#include "base/session.h"
#include "engine/dispatch.h"
#include "engine/filing_check.h"
#include "engine/settings.h"
#include "kestrane.h"
#include "platform/interruption.h"
#include "platform/md5.h"

#include <cstring>

extern "C" {
const char FILERID[] = "FilerID";
const char FILERPASSWD[] = "FilerPassword";
const char FILERFAX[] = "FilerFAX";
const char FILEREMAIL[] = "FilerEmail";
const char TCPHOST[] = "TCPHost";
const char AGENCYID[] = "Entity";
const char SUPERID[] = "SuperID";
const char FEEDBACKFILE[] = "FeedbackFile";
}

namespace kestrane::api {

namespace {

bool empty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

template <typename F>
int16_t guarded(F&& body) noexcept {
    try {
        return static_cast<int16_t>(body());
    } catch (...) {
        return KESTRANE_FAILED;
    }
}

// The field of `ini` a parameter name stands for, in the order names are
// compared (the first equal one wins); null for an unknown name.
char* parameter_field(kestrane_ini& ini, const char* name, std::size_t& capacity) {
    const struct {
        const char* name;
        char* field;
        std::size_t capacity;
    } parameters[] = {
        {FILERID, ini.FilerID, sizeof ini.FilerID},
        {FILERPASSWD, ini.FilerPassword, sizeof ini.FilerPassword},
        {FILERFAX, ini.FilerFAX, sizeof ini.FilerFAX},
        {FILEREMAIL, ini.FilerEmail, sizeof ini.FilerEmail},
        {TCPHOST, ini.TCPHost, sizeof ini.TCPHost},
        {AGENCYID, ini.Entity, sizeof ini.Entity},
        {SUPERID, ini.SuperID, sizeof ini.SuperID},
        {FEEDBACKFILE, ini.FeedbackFile, sizeof ini.FeedbackFile},
    };
    for (const auto& p : parameters) {
        if (std::strcmp(name, p.name) == 0) {
            capacity = p.capacity;
            return p.field;
        }
    }
    return nullptr;
}

// The filer's password is a parameter of one call: the record's copy is
// wiped when the transfer ends, however it ends, so that it does not linger in
// the process (or a core file of it) between transfers.
struct password_wiper {
    kestrane_ini& ini;
    ~password_wiper() { ::explicit_bzero(ini.FilerPassword, sizeof ini.FilerPassword); }
};

} // namespace

int16_t upload(session_state& session, const char* file, bool compute_md5) noexcept {
    // The service's key is proven against the authority on every conversation,
    // whatever the host asks for.
    transfer_scope transfer(session, true);
    const password_wiper wipe_after{session.ini};
    return guarded([&] {
        if (empty(file)) return KESTRANE_FAILED;
        kestrane_ini& ini = session.ini;
        ini.md5_digest[0] = '\0';
        // Over the line the filing travels as text lines and must arrive
        // whole; a diskette takes its bytes as they are.
        const bool over_the_line =
            ini.Comm_Method == KESTRANE_METHOD_TCPIP || ini.Comm_Method == KESTRANE_METHOD_DIALUP;
        if (over_the_line) {
            // One pass over the filing before the line opens: the text
            // check and the digests the request and the journal need.
            const auto look = look_at_filing(file, compute_md5, true);
            if (!look) return KESTRANE_FAILED;
            copy_text(ini.md5_digest, sizeof ini.md5_digest, look->md5.c_str());
            transfer.state().filing_sha256 = look->sha256;
        } else if (compute_md5 && !platform::md5_file(file, ini.md5_digest)) {
            // A diskette takes any file, text or not, as it is.
            return KESTRANE_FAILED;
        }
        return dispatch_transfer(file, nullptr, true);
    });
}

int16_t download(session_state& session, const char* remote_name, const char* local_path) noexcept {
    const transfer_scope transfer(session, false);
    const password_wiper wipe_after{session.ini};
    return guarded([&] {
        if (empty(remote_name) || empty(local_path)) return KESTRANE_FAILED;
        return dispatch_transfer(remote_name, local_path, false);
    });
}

int16_t set_parameter(kestrane_ini& ini, const char* name, const char* value) noexcept {
    if (name == nullptr) return 0;
    std::size_t capacity = 0;
    char* field = parameter_field(ini, name, capacity);
    if (field == nullptr) return 0;
    copy_text(field, capacity, value);
    return 1;
}

} // namespace kestrane::api

extern "C" {

KESTRANE_API int16_t upload_file(const char* file, const int16_t* /*verify_spubkey*/,
                                 const int16_t* compute_md5) noexcept {
    return kestrane::api::upload(kestrane::default_session(), file,
                                 compute_md5 != nullptr && *compute_md5 != 0);
}

KESTRANE_API int16_t download_file(const char* remote_name, const char* local_path) noexcept {
    return kestrane::api::download(kestrane::default_session(), remote_name, local_path);
}

KESTRANE_API int16_t initialize_parameter(const char* name, const char* value) noexcept {
    return kestrane::api::set_parameter(kestrane::default_session().ini, name, value);
}

KESTRANE_API void initialize_comm_method(const int16_t* comm_method) noexcept {
    kestrane::default_session().ini.Comm_Method =
        comm_method != nullptr ? *comm_method : KESTRANE_METHOD_TCPIP;
}

KESTRANE_API int16_t set_and_upload(const char* file, const int16_t* comm_method,
                                    const char* filer_password, const char* filer_id,
                                    const char* filer_email, const char* filer_fax,
                                    const char* entity, const char* tcp_host, const char* super_id,
                                    const char* feedback_file,
                                    const int16_t* compute_md5) noexcept {
    initialize_comm_method(comm_method);
    initialize_parameter(FILERPASSWD, filer_password);
    initialize_parameter(FILERID, filer_id);
    initialize_parameter(FILEREMAIL, filer_email);
    initialize_parameter(FILERFAX, filer_fax);
    initialize_parameter(AGENCYID, entity);
    initialize_parameter(TCPHOST, tcp_host);
    initialize_parameter(SUPERID, super_id);
    initialize_parameter(FEEDBACKFILE, feedback_file);
    const int16_t no_key_check_request = 0;
    return upload_file(file, &no_key_check_request, compute_md5);
}

KESTRANE_API void kestrane_cancel(void) noexcept {
    kestrane::platform::request_cancel();
}

} // extern "C"
