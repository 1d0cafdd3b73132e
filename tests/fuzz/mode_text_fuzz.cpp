// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The serial mode text, as it could come from an edited settings file: any
// bytes are either rejected or give settings that the port set-up accepts
// as valid values.
#include "platform/serial_port.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kestrane::platform::line_settings s;
    if (kestrane::platform::build_line_settings(text.c_str(), s)) {
        const bool sane = s.baud > 0 && s.data_bits >= 5 && s.data_bits <= 8 &&
                          s.stop_half_bits >= 2 && s.stop_half_bits <= 4;
        if (!sane) std::abort();
    }
    return 0;
}
