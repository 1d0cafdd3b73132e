// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "service_config.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "compression.h"
#include "profile_file.h"

#include <stdexcept>

namespace kestrane::service {

namespace {
constexpr const char* section = "Service";
}

bool is_token(const std::string& text) {
    if (text.empty()) return false;
    // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and fail
    // the test below, and with them any UTF-8 text beyond ASCII.
    for (const unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

service_config load_config(const service_paths& paths) {
    std::error_code ec;
    // The error code keeps this test from throwing, so a missing folder and a missing file both
    // end in the same hint to run init.
    if (!std::filesystem::is_regular_file(paths.settings(), ec))
        throw std::runtime_error(paths.dir.string() +
                                 " is not a service folder (run kestrane-service init first)");
    // The settings file is there (above) but may not be readable by this user.
    if (::access(paths.settings().c_str(), R_OK) != 0)
        throw std::runtime_error("cannot read service.ini: " + std::string(std::strerror(errno)));
    const profile_file file = profile_file::load(paths.settings().string());
    service_config config;
    config.service_user = file.get("Service", "User").value_or("");
    if (!is_token(config.service_user))
        throw std::runtime_error(paths.settings().string() + ": User must be one word");
    const std::string list = file.get(section, "Agencies").value_or("");
    std::size_t start = 0;
    // The bound is inclusive because a trailing comma leaves start equal to the size, where substr
    // still gives an empty text. "A1, B2," yields "A1", then " B2" trimmed to "B2", then an empty
    // piece that is skipped.
    while (start <= list.size()) {
        const auto comma = list.find(',', start);
        std::string id =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!id.empty() && id.front() == ' ') id.erase(0, 1);
        while (!id.empty() && id.back() == ' ') id.pop_back();
        if (!id.empty()) {
            // Only blanks at the ends were trimmed, so an id with a blank inside, or with a tab
            // anywhere, is refused here. Duplicates are kept, in the order of the list.
            if (!is_token(id))
                throw std::runtime_error(paths.settings().string() + ": agency id \"" + id +
                                         "\" must be one word");
            config.agencies.push_back(id);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (config.agencies.empty())
        throw std::runtime_error(paths.settings().string() + ": no agency is served");
    config.compression = file.get(section, "Compression").value_or(config.compression);
    const std::string ciphers64 = file.get(section, "AllowCiphers64").value_or("no");
    // The match is exact: "Yes" or "1" stops the load instead of quietly counting as no.
    if (ciphers64 != "yes" && ciphers64 != "no")
        throw std::runtime_error(paths.settings().string() + ": AllowCiphers64 \"" + ciphers64 +
                                 "\" is neither yes nor no");
    config.allow_ciphers64 = ciphers64 == "yes";
    // Parsed only to reject an unknown value at load time; the setting itself is kept as text.
    if (!parse_compression(config.compression, line_medium::network))
        throw std::runtime_error(paths.settings().string() + ": Compression \"" +
                                 config.compression +
                                 "\" is none of auto, zlib1 to zlib9, bzip2, none");
    config.store = file.get(section, "Store").value_or("");
    return config;
}

// Starts from the settings as they stand in the file and sets only User, Agencies and a non-empty
// Store. Compression and AllowCiphers64 of `config` are not written here.
bool save_config(const service_paths& paths, const service_config& config) {
    profile_file file = profile_file::load(paths.settings().string());
    file.set(section, "User", config.service_user);
    std::string list;
    // Joins without blanks, as in "A1,B2", the form load_config() splits again.
    for (const auto& id : config.agencies) list += (list.empty() ? "" : ",") + id;
    file.set(section, "Agencies", list);
    if (!config.store.empty()) file.set(section, "Store", config.store);
    return file.save(paths.settings().string());
}

} // namespace kestrane::service
