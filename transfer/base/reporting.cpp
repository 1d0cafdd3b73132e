// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "reporting.h"

#include "base/session.h"
#include "kestrane.h"
#include "platform/last_error.h"
#include "platform/message_box.h"
#include "shown_text.h"
#include "sstring.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>

namespace kestrane {

namespace {
// One per thread, so transfers running side by side do not collect each other's lines.
thread_local report_listener* current_listener = nullptr;
} // namespace

// Listeners nest: each remembers the one it displaces and puts it back when destroyed. They must
// therefore end in the reverse order of their creation and on the thread that made them, as scoped
// objects do.
report_listener::report_listener() noexcept : outer_(current_listener) {
    current_listener = this;
}

report_listener::~report_listener() {
    current_listener = outer_;
}

report_listener* report_listener::active() noexcept {
    return current_listener;
}

// Passes one line to the feedback file, the thread's listener, the record's callback and the
// session's hook, in that order. An exception from one of them is swallowed here, and those after
// it then miss the line.
void report_message(const char* text, int level) noexcept {
    try {
        sstring message;
        // Four spaces for each level: level 2 indents by eight, and zero or a negative level by
        // none.
        for (int i = 0; i < level; ++i) message += "    ";
        // Many lines carry what the service sent; none may reach a terminal,
        // a window or the journal raw.
        message += text != nullptr ? shown_text(text).c_str() : "<Unspecified message>";

        session_state& session = current_session();
        if (session.ini.FeedbackFile[0] != '\0') {
            // Opened for each message in append mode and closed again at the end of the block, so
            // earlier lines are kept and a changed file name takes effect with the next message.
            std::ofstream feedback(session.ini.FeedbackFile, std::ios::app);
            if (feedback) {
                write_field(feedback, message);
                feedback << '\n';
                feedback.flush();
            } else {
                // A feedback file that cannot be opened costs only the file copy: the user sees
                // the line in a box, and the receivers below still get it.
                const sstring box = sstring(session.ini.FeedbackFile) + " : " + message;
                message_box(nullptr, box, "Kestrane", KESTRANE_MB_ICONERROR, KESTRANE_MB_OK);
            }
        }
        if (report_listener* listener = report_listener::active()) listener->add_line(message);
        if (session.ini.message_callback != nullptr) session.ini.message_callback(message);
        if (session.hooks.message.call != nullptr)
            session.hooks.message.call(session.hooks.message.user, message);
    } catch (...) {
        // Out of memory while composing a message: the message is lost, the transfer goes on.
    }
}

// Any negative count is a signal and not an amount: the session's hook gets it as -1, the record's
// callback as a null pointer.
void report_progress(std::int64_t count) noexcept {
    const session_state& session = current_session();
    if (session.hooks.progress.call != nullptr)
        session.hooks.progress.call(session.hooks.progress.user, count < 0 ? -1 : count);
    if (session.ini.progress_callback == nullptr) return;
    if (count < 0) {
        session.ini.progress_callback(nullptr);
        return;
    }
    // The records' hook has always had the count cut to 32 bits; the
    // session's hook above gets it whole. Called at every hundredth byte of a
    // received file, so the formatting is kept cheap: to_chars instead of a
    // printf-family call.
    char text[32];
    // The cast keeps the low 32 bits, so a count of 3000000000 is shown as -1294967296. A 32-bit
    // number takes at most 11 characters, so the buffer cannot run out and there is room for the
    // terminator.
    const auto end =
        std::to_chars(text, text + sizeof text - 1, static_cast<long>(static_cast<int32_t>(count)))
            .ptr;
    *end = '\0';
    session.ini.progress_callback(text);
}

std::string download_too_large(std::uint64_t bytes) {
    // The shift divides by 1048576 and rounds down: 104857600 bytes read as 100 MiB, and 2621440,
    // which is two and a half, as 2.
    return "Download stopped: larger than the limit of " + std::to_string(bytes >> 20) +
           " MiB (setting MaxDownloadMB)";
}

// Returns string literals, which the caller must not free. Each ends with a line break, so that
// text appended by show_system_error starts on a line of its own.
const char* winsock_error_text(int code) noexcept {
    // Only the low 16 bits are compared, so a code wrapped in an HRESULT is found too: 0x8007274C
    // leaves 0x274C, which is 10060, the timeout.
    switch (static_cast<unsigned>(code) & 0xffffu) {
    case 10004:
        return "Interrupted function call\r\n";
    case 10013:
        return "Permission denied\r\n";
    case 10014:
        return "Bad address\r\n";
    case 10022:
        return "Invalid argument\r\n";
    case 10024:
        return "Too many open files\r\n";
    case 10035:
        return "Resource temporarily unavailable\r\n";
    case 10036:
        return "Operation now in progress\r\n";
    case 10037:
        return "Operation already in progress\r\n";
    case 10038:
        return "Socket operation on non-socket\r\n";
    case 10039:
        return "Destination address required\r\n";
    case 10040:
        return "Message too long\r\n";
    case 10041:
        return "Protocol wrong type for socket\r\n";
    case 10042:
        return "Bad protocol option\r\n";
    case 10043:
        return "Protocol not supported\r\n";
    case 10044:
        return "Socket type not supported\r\n";
    case 10045:
        return "Operation not supported\r\n";
    case 10046:
        return "Protocol family not supported\r\n";
    case 10047:
        return "Address family not supported by protocol family\r\n";
    case 10048:
        return "Address already in use\r\n";
    case 10049:
        return "Cannot assign requested address\r\n";
    case 10050:
        return "Network is down\r\n";
    case 10051:
        return "Network is unreachable\r\n";
    case 10052:
        return "Network dropped connection on reset\r\n";
    case 10053:
        return "Software caused connection abort\r\n";
    case 10054:
        return "Connection reset by peer\r\n";
    case 10055:
        return "No buffer space available\r\n";
    case 10056:
        return "Socket is already connected\r\n";
    case 10057:
        return "Socket is not connected\r\n";
    case 10058:
        return "Cannot send after socket shutdown\r\n";
    case 10060:
        return "Connection timed out\r\n";
    case 10061:
        return "Connection refused\r\n";
    case 10064:
        return "Host is down\r\n";
    case 10065:
        return "No route to host\r\n";
    case 10067:
        return "Too many processes\r\n";
    case 10091:
        return "Network subsystem is unavailable\r\n";
    case 10092:
        return "WINSOCK.DLL version out of range\r\n";
    case 10093:
        return "Successful case WSAStartup not yet performed\r\n";
    case 10101:
        return "Graceful shutdown in progress\r\n";
    case 11001:
        return "Host not found\r\n";
    case 11002:
        return "Non-authoritative host not found\r\n";
    case 11003:
        return "This is a non-recoverable error\r\n";
    case 11004:
        return "Valid name, no data record of requested type\r\n";
    default:
        return "Unspecified Winsock error\r\n";
    }
}

int show_system_error(const char* text) noexcept {
    // Read before anything else, because the calls that build and show the message may themselves
    // change the last error.
    const int code = platform::last_error();
    try {
        // The platform's own wording comes first. The table is asked only when there is none and
        // the low 16 bits exceed 10000: 10061 without a system text becomes "Connection refused",
        // followed by the caller's text.
        std::string message = platform::system_error_text(code);
        if (message.empty() && (static_cast<unsigned>(code) & 0xffffu) > 10000)
            message = winsock_error_text(code);
        if (text != nullptr) message += text;
        char caption[128];
        // The caption shows the whole code, without the mask used for the lookup.
        std::snprintf(caption, sizeof caption, "ERROR %ld", static_cast<long>(code));
        message_box(nullptr, message.c_str(), caption, KESTRANE_MB_ICONERROR, KESTRANE_MB_OK);
    } catch (...) {
    }
    // Returned even when the message could not be built or shown, so the caller can still act on
    // the error.
    return code;
}

} // namespace kestrane
