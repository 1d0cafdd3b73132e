// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The exports by which a host hands the library what only it has: the
// message-box handler, the pass phrase, the compression setting.
#include "base/session.h"
#include "engine/settings.h"
#include "kestrane.h"

extern "C" KESTRANE_API void kestrane_set_message_box_handler(kestrane_message_box_handler handler,
                                                              void* context) noexcept {
    kestrane::default_session().hooks.message_box = {handler, context};
}

extern "C" KESTRANE_API void kestrane_set_passphrase(const char* passphrase) noexcept {
    kestrane::default_session().set_passphrase(passphrase);
}

extern "C" KESTRANE_API int16_t kestrane_set_compression(const char* value) noexcept {
    try {
        return kestrane::set_compression_setting(value) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" KESTRANE_API const char* kestrane_compression(void) noexcept {
    return kestrane::compression_setting().c_str();
}
