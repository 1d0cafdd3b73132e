// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "message_box.h"

#include "kestrane.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kestrane::platform {

namespace {
kestrane_message_box_handler installed_handler = nullptr;
void* installed_context = nullptr;
} // namespace

int message_box(void* owner, const char* text, const char* caption, int icon,
                int buttons) noexcept {
    if (text == nullptr) text = "";
    if (caption == nullptr) caption = "";
    if (installed_handler != nullptr) {
        const int answer =
            installed_handler(installed_context, owner, caption, text, icon, buttons);
        return answer == KESTRANE_IDCANCEL && buttons == KESTRANE_MB_OKCANCEL ? KESTRANE_IDCANCEL
                                                                              : KESTRANE_IDOK;
    }
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
    return KESTRANE_IDOK;
}

void set_message_box_handler(kestrane_message_box_handler handler, void* context) noexcept {
    installed_handler = handler;
    installed_context = context;
}

const char* system_error_text(int code) noexcept {
    if (code < 0 || code > 10000) return "";
    thread_local std::string text;
    char buffer[256];
    // The GNU strerror_r returns its text, which may or may not be `buffer`.
    text = ::strerror_r(code, buffer, sizeof buffer);
    text += "\r\n";
    return text.c_str();
}

} // namespace kestrane::platform
