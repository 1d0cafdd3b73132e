// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "placement.h"

#include "kestrane.h"
#include "profile_file.h"

#include <cstring>

namespace {

constexpr const char* edge_keys[] = {"left", "top", "right", "bottom"};

} // namespace

std::string record_key(std::string_view class_name) {
    std::string key = "class " + std::string(class_name);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    return key;
}

std::string placement_section(std::string_view key) {
    return std::string(key) + "-UI_MFC";
}

std::string placement_file() {
    return profile_path(std::string(INI.ini_file, ::strnlen(INI.ini_file, sizeof INI.ini_file)));
}

placement placement_read(std::string_view key) {
    const profile_file file = profile_file::load(placement_file());
    const std::string section = placement_section(key);
    const auto read = [&](const char* name) {
        return static_cast<int32_t>(file.get_int(section, name, 0));
    };
    placement p;
    p.maximized = read("maximized");
    int32_t* edges[] = {&p.left, &p.top, &p.right, &p.bottom};
    for (int i = 0; i < 4; ++i) *edges[i] = read(edge_keys[i]);
    return p;
}

void placement_write(std::string_view key, const placement& p) {
    // Read afresh so that whatever else the file holds (the library's
    // settings, the other records, the bar state) stays as it is.
    const std::string path = placement_file();
    profile_file file = profile_file::load(path);
    const std::string section = placement_section(key);
    file.set(section, "maximized", std::to_string(p.maximized));
    const int32_t edges[] = {p.left, p.top, p.right, p.bottom};
    for (int i = 0; i < 4; ++i) file.set(section, edge_keys[i], std::to_string(edges[i]));
    // save() replaces the file through a flushed temporary: the explicit flush.
    file.save_or_report(path);
}
