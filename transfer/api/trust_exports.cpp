// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The trust exports: the authority keys a host imports and the services
// pinned so far.
#include "kestrane.h"
#include "pgp/key_manager.h"
#include "pgp/keyring_lock.h"
#include "platform/files.h"
#include "platform/places.h"
#include "trust/known_services.h"
#include "trust/trust_import.h"

#include <algorithm>
#include <cstring>

namespace {

// Hands `said` to the caller's buffer of `size` bytes, cut and terminated.
void copy_out(const std::string& said, char* text, size_t size) {
    // Size 0 has to be turned away before the subtraction below, as size - 1 would wrap round to a
    // huge unsigned value.
    if (text == nullptr || size == 0) return;
    const std::size_t n = std::min(said.size(), size - 1);
    std::memcpy(text, said.data(), n);
    text[n] = '\0';
}

} // namespace

// Returns the number of pins, or -1 when the list cannot be loaded or something throws. A null
// hook just counts. The texts given to the hook belong to the list and end with this call, so the
// hook must copy what it keeps.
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
        // The pins change under the keyrings' turn, as a conversation changes them.
        const kestrane::keyring_turn turn;
        // Loading, forgetting and saving all happen while the turn is held; otherwise a pin added
        // by a conversation between the load and the save would be lost when the file is written.
        const std::string path = kestrane::trust::known_services_path();
        auto list = kestrane::trust::known_services::load(path);
        if (!list) return -1;
        const int removed = list->forget(host);
        // The file is written only if a pin was removed. If that save fails the result is -1 and
        // not the count, as the removal did not reach the file.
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
        // The text is handed over whether or not the keys were installed, so the host can show the
        // reason for a refusal. The callback, by contrast, runs only after an installation.
        copy_out(r.text, text, size);
        if (r.installed && each != nullptr)
            for (const auto& key : r.keys)
                each(context, key.user_id.c_str(), key.fingerprint.c_str());
        return r.installed ? 1 : 0;
    } catch (...) {
        // Ends the buffer at its first byte, so the host does not read whatever was in it before
        // the call.
        if (text != nullptr && size > 0) text[0] = '\0';
        return 0;
    }
}

extern "C" KESTRANE_API int16_t kestrane_find_trusted_keys(char* text, size_t size) noexcept {
    try {
        const std::string path = kestrane::platform::trusted_keys_file();
        const bool found = !path.empty() && kestrane::platform::file_readable(path);
        // The same buffer serves both outcomes, so the host must look at the result to know
        // whether it holds a path (1) or a description of the problem (0).
        copy_out(found ? path : kestrane::trust_file_problem(), text, size);
        return found ? 1 : 0;
    } catch (...) {
        if (text != nullptr && size > 0) text[0] = '\0';
        return 0;
    }
}
