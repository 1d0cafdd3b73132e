// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Random numbers for the protocol, from the system's cryptographic source.
#pragma once

#include <cstddef>
#include <string>

namespace kestrane::platform {

// `bytes` random bytes as lower-case hexadecimal digits (twice as many).
// Empty when the system's source fails.
std::string random_hex(std::size_t bytes);

} // namespace kestrane::platform
