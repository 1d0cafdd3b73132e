// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The trust exports: the authority keys a host imports and the services
// pinned so far.
#include "kestrane.h"
#include "trust/known_services.h"
#include "trust/trust_import.h"

#include <algorithm>
#include <cstring>

extern "C" KESTRANE_API int32_t kestrane_known_services(kestrane_pin_hook each,
                                                        void* context) noexcept {
    try {
        const auto list =
            kestrane::trust::known_services::load(kestrane::trust::known_services_path());
        if (!list) return -1;
        if (each != nullptr)
            for (const auto& p : list->pins())
                each(p.host.c_str(), p.agency.c_str(), p.user_id.c_str(), p.fingerprint.c_str(),
                     p.first_seen.c_str(), p.last_seen.c_str(), context);
        return static_cast<int32_t>(list->pins().size());
    } catch (...) {
        return -1;
    }
}

extern "C" KESTRANE_API int32_t kestrane_forget_service(const char* host) noexcept {
    try {
        if (host == nullptr) return 0;
        const std::string path = kestrane::trust::known_services_path();
        auto list = kestrane::trust::known_services::load(path);
        if (!list) return -1;
        const int removed = list->forget(host);
        if (removed > 0 && !list->save(path)) return -1;
        return removed;
    } catch (...) {
        return -1;
    }
}

extern "C" KESTRANE_API int16_t kestrane_import_trusted_keys(const char* file,
                                                             kestrane_trusted_key_callback each,
                                                             void* context, char* text,
                                                             size_t size) noexcept {
    try {
        const auto r = kestrane::import_trust_file(file != nullptr ? file : "");
        if (text != nullptr && size > 0) {
            const std::size_t n = std::min(r.text.size(), size - 1);
            std::memcpy(text, r.text.data(), n);
            text[n] = '\0';
        }
        if (r.installed && each != nullptr)
            for (const auto& key : r.keys)
                each(context, key.user_id.c_str(), key.fingerprint.c_str());
        return r.installed ? 1 : 0;
    } catch (...) {
        if (text != nullptr && size > 0) text[0] = '\0';
        return 0;
    }
}
