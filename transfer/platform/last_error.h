// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The calling thread's last error code, as the platform's error reporting
// reads it: errno values, and socket failures as the Winsock numbers so that
// the captions and texts the user sees name the classic codes.
#pragma once

namespace kestrane::platform {

void set_last_error(int code) noexcept;
int last_error() noexcept;

// Winsock numbers for the errno values a socket call reports (10054 for
// ECONNRESET, 10061 for ECONNREFUSED, ...); other values are returned unchanged.
int winsock_code(int errno_value) noexcept;

// Winsock numbers for getaddrinfo results (11001 host not found, ...).
int winsock_code_for_resolver(int gai_result) noexcept;

} // namespace kestrane::platform
