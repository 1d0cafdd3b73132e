// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Modal message boxes: shown through a host's handler, or written to
// standard error and answered OK when there is none.
#pragma once

#include "kestrane.h"

namespace kestrane::platform {

// Shows the box through `handler` (with `context`), or, without one, writes
// the caption and text to standard error. Returns KESTRANE_IDOK or
// KESTRANE_IDCANCEL. `owner` may be null (task-modal).
int message_box(kestrane_message_box_handler handler, void* context, void* owner, const char* text,
                const char* caption, int icon, int buttons) noexcept;

// The platform's text for an error code (strerror for codes up to 10000, with
// a line end), or an empty text when it has none.
const char* system_error_text(int code) noexcept;

} // namespace kestrane::platform
