// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Modal message boxes: shown through the handler a host installs, or written
// to standard error and answered OK when there is none.
#pragma once

#include "kestrane.h"

namespace kestrane::platform {

// Installs the host's handler; null goes back to standard error.
void set_message_box_handler(kestrane_message_box_handler handler, void* context) noexcept;

// Returns KESTRANE_IDOK or KESTRANE_IDCANCEL. `owner` may be null (task-modal).
int message_box(void* owner, const char* text, const char* caption, int icon, int buttons) noexcept;

// The platform's text for an error code (strerror for codes up to 10000, with
// a line end), or an empty text when it has none.
const char* system_error_text(int code) noexcept;

} // namespace kestrane::platform
