// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The line reader over any bytes from the service, with small buffers: every
// line is NUL-terminated inside its buffer and holds no CR or LF.
#include "byte_connection.h"
#include "fuzz_support.h"
#include "kestrane.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Truncation boxes are answered at once instead of going to stderr.
    kestrane_set_message_box_handler(
        [](void*, void*, const char*, const char*, int, int) { return KESTRANE_IDOK; }, nullptr);
    if (size == 0) return 0;
    const int buffer_size = 1 + data[0] % 16; // small, so that truncation happens
    kestrane::fuzz::byte_connection source(
        std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::vector<char> buffer(buffer_size);
    try {
        for (;;) {
            source.cin(buffer.data(), buffer_size);
            FUZZ_CHECK(std::memchr(buffer.data(), '\0', buffer.size()) != nullptr);
            FUZZ_CHECK(std::strpbrk(buffer.data(), "\r\n") == nullptr);
        }
    } catch (const kestrane::kstn_xcpt_conn_closed&) {
    }
    return 0;
}
