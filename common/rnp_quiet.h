// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// RNP writes its internal diagnostics ("[function() ./src/...] ...") to
// standard error unless told otherwise; they mean nothing to a filer or an
// operator, and the reasons that matter are reported in words of our own.
// Every RNP context is made silent through this.
#pragma once

#include <fcntl.h>
#include <rnp/rnp.h>
#include <unistd.h>

namespace kestrane {

inline void silence_rnp_log(rnp_ffi_t ffi) noexcept {
    if (ffi == nullptr) return;
    // The context owns the descriptor from here on and closes it with itself.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0 && rnp_ffi_set_log_fd(ffi, null_fd) != 0) ::close(null_fd);
}

} // namespace kestrane
