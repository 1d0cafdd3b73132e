// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "message_box.h"

#include "kestrane.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kestrane::platform {

// Puts a message to the user and supplies texts for system error codes. The handler takes the
// caption before the text, the reverse of the order here, and its answer is narrowed: Cancel
// counts only if the box offered it, and anything else becomes OK.
int message_box(kestrane_message_box_handler handler, void* context, void* owner, const char* text,
                const char* caption, int icon, int buttons) noexcept {
    if (text == nullptr) text = "";
    if (caption == nullptr) caption = "";
    if (handler != nullptr) {
        const int answer = handler(context, owner, caption, text, icon, buttons);
        return answer == KESTRANE_IDCANCEL && buttons == KESTRANE_MB_OKCANCEL ? KESTRANE_IDCANCEL
                                                                              : KESTRANE_IDOK;
    }
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
    return KESTRANE_IDOK;
}

const char* system_error_text(int code) noexcept {
    // Winsock numbers such as 10054 end here with an empty text.
    if (code < 0 || code > 10000) return "";
    // The returned pointer stays valid until this thread's next call that gets this far.
    thread_local std::string text;
    char buffer[256];
    // The GNU strerror_r returns its text, which may or may not be `buffer`.
    text = ::strerror_r(code, buffer, sizeof buffer);
    text += "\r\n";
    return text.c_str();
}

} // namespace kestrane::platform
