// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Load and unload of the shared library: the settings are read when the
// library enters a process and written back when it leaves.
#include "engine/settings.h"
#include "kestrane.h"

#include <atomic>

namespace {

std::atomic<bool> settings_discarded{false};

__attribute__((constructor)) void on_load() {
    try {
        kestrane::load_settings();
    } catch (...) {
        // Loading always succeeds; the records keep their zeroed state.
    }
}

__attribute__((destructor)) void on_unload() {
    if (settings_discarded.load()) return;
    try {
        kestrane::save_settings();
    } catch (...) {
    }
}

} // namespace

extern "C" KESTRANE_API void kestrane_discard_settings(void) noexcept {
    settings_discarded.store(true);
}
