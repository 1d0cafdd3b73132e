// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Load and unload of the shared library: the settings are read when the
// library enters a process and written back when it leaves.
#include "engine/settings.h"

namespace {

__attribute__((constructor)) void on_load() {
    try {
        kestrane::load_settings();
    } catch (...) {
        // Loading always succeeds; the records keep their zeroed state.
    }
}

__attribute__((destructor)) void on_unload() {
    try {
        kestrane::save_settings();
    } catch (...) {
    }
}

} // namespace
