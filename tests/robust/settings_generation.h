// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The marks settings_saver puts into a settings file, and the check that a
// file holds exactly one generation of them, every key, and the sections the
// library does not own, untouched.
#pragma once

#include "kestrane.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrane::test {

struct marked_field {
    const char* key;
    char* field;
    std::size_t capacity;
};

// The text settings that carry the generation.
inline std::vector<marked_field> marked_fields() {
    return {{"FilerID", INI.FilerID, sizeof INI.FilerID},
            {"FilerFAX", INI.FilerFAX, sizeof INI.FilerFAX},
            {"FilerEmail", INI.FilerEmail, sizeof INI.FilerEmail},
            {"FileReq", INI.FileReq, sizeof INI.FileReq},
            {"Entity", INI.Entity, sizeof INI.Entity},
            {"Entity_dnld", INI.Entity_dnld, sizeof INI.Entity_dnld},
            {"TCPHost", INI.TCPHost, sizeof INI.TCPHost},
            {"TCPHost_dnld", INI.TCPHost_dnld, sizeof INI.TCPHost_dnld},
            {"PGPuser", PGPKM.PGPuser, sizeof PGPKM.PGPuser},
            {"COMdial", COMstate.COMdial, sizeof COMstate.COMdial},
            {"COMdial_dnld", COMstate.COMdial_dnld, sizeof COMstate.COMdial_dnld}};
}

// Long enough that a file of them takes more than one step to write out.
inline std::string marked_value(const char* key, long generation) {
    return std::to_string(generation) + ":" + key + ":" + std::string(150, 'x');
}

// Sections of another owner (the client's) that every save must keep.
inline constexpr const char* foreign_sections =
    "; kept by the client\n[Recent File List]\nFile1=/home/filer/q1.pdp\n\n";

// The generation of the settings file text `text`, or nothing when it is not
// one whole save of one generation.
std::optional<long> generation_of(const std::string& text);

} // namespace kestrane::test
