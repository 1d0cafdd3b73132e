// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The local secret key's pass phrase: set by the host, else taken from the
// environment. Held only in memory and wiped when replaced.
#pragma once

#include <optional>
#include <string>

namespace kestrane::platform {

// Replaces (and wipes) the host's pass phrase; null withdraws it.
void set_passphrase(const char* given) noexcept;

// The host's pass phrase, else $KESTRANE_PASSPHRASE, else nothing.
std::optional<std::string> passphrase();

} // namespace kestrane::platform
