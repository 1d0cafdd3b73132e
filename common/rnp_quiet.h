// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// RNP writes its internal diagnostics ("[function() ./src/...] ...") to
// standard error unless told otherwise; they mean nothing to a filer or an
// operator, and the reasons that matter are reported in words of our own.
// Every RNP context is made silent through silence_rnp_log, and every
// program that uses RNP calls drop_rnp_console_log first thing in main.
#pragma once

#include <fcntl.h>
#include <rnp/rnp.h>
#include <string_view>
#include <unistd.h>

namespace kestrane {

inline void silence_rnp_log(rnp_ffi_t ffi) noexcept {
    if (ffi == nullptr) return;
    // The context owns the descriptor from here on and closes it with itself.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0 && rnp_ffi_set_log_fd(ffi, null_fd) != 0) ::close(null_fd);
}

// Debian's RNP is built with its console log always on: beside the log
// handle a context is given, parts of it print through the C library's
// `stderr` whatever it was told. This puts a stream in its place that drops
// RNP's lines and passes everything else on to descriptor 2 as it comes, so
// that descriptor 2 stays what it was (a terminal for isatty, the journal
// for the service) and nothing of ours waits in a buffer or a thread.
// Writes through std::cerr and to descriptor 2 directly never pass it. Left
// out when RNP_LOG_CONSOLE asks for RNP's lines (a developer's choice).
// Call it before any thread is started.
void drop_rnp_console_log() noexcept;

// Whether `text` begins as RNP's diagnostics do: "[name() path:line] ".
enum class rnp_line { no, maybe, yes }; // "maybe": too short to tell yet
rnp_line rnp_diagnostic_prefix(std::string_view text) noexcept;

} // namespace kestrane
