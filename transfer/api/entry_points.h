// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The transfers and parameters behind both the records' exports and the
// session exports: the same code for the default session and a host's.
#pragma once

#include "base/session.h"

#include <cstdint>

struct kestrane_session;

namespace kestrane::api {

// The session behind a host's handle; the default session for null.
session_state& state_of(kestrane_session* session) noexcept;

// One upload or download on `session`, on this thread: its cancel request
// forgotten first, its password wiped however it ends. Returns the
// transfer result; never throws.
int16_t upload(session_state& session, const char* file, bool compute_md5) noexcept;
int16_t download(session_state& session, const char* remote_name, const char* local_path) noexcept;

// Stores `value` in the field of `ini` that `name` names; 1 when it knew the name.
int16_t set_parameter(kestrane_ini& ini, const char* name, const char* value) noexcept;

} // namespace kestrane::api
