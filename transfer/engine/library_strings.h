// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The library's numbered texts.
#pragma once

#include <string>

namespace kestrane {

// The text numbered `number`, or the number in decimal when there is none.
std::string load_resource_text(long number);

} // namespace kestrane
