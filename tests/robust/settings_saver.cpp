// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A host that saves the library's settings as the library does at unload,
// with every value marked by a generation number, so that a test can tell
// which save a settings file came from and that it came from one save whole.
//   settings_saver G          one save of generation G; exit 0 when it worked
//   settings_saver G --loop   saves G, G+1, ... until killed, printing each
//                             generation on standard output once it is saved
#include "engine/settings.h"
#include "kestrane.h"
#include "settings_generation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

bool save(long generation) {
    for (const auto& [key, field, capacity] : kestrane::test::marked_fields())
        kestrane::copy_text(field, capacity, kestrane::test::marked_value(key, generation).c_str());
    COMstate.COMport = static_cast<int32_t>(generation);
    COMstate.COMbaud = static_cast<int32_t>(generation);
    return kestrane::save_settings();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    long generation = std::atol(argv[1]);
    const bool loop = argc > 2 && std::strcmp(argv[2], "--loop") == 0;
    kestrane::load_settings();
    if (!loop) return save(generation) ? 0 : 1;
    for (;; ++generation) {
        if (!save(generation)) return 1;
        char line[32];
        const int n = std::snprintf(line, sizeof line, "%ld\n", generation);
        if (::write(1, line, static_cast<std::size_t>(n)) != n) return 1;
    }
}
