// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The settings-file reader and writer over any file text, then a program of
// edits: every value a key was given reads back as its contract says, no edit
// disturbs another key, and a save rereads with the same values and keys.
#include "fuzz_support.h"
#include "profile_file.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace {

using kestrane::fuzz::input;

// Names a caller could pass; letter case varies on purpose, as the file's
// reader must not care. Names are fixed in the callers, values come from users.
constexpr const char* sections[] = {"Settings", "settings", "SETTINGS", "Recent File List",
                                    "S",        "s",        ""};
constexpr const char* keys[] = {"FilerID", "filerid", "COMport", "K", "k", "Key 1", "x.y"};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// What get() returns for a value set(): its first line, trimmed, and one pair of
// enclosing quotes removed.
std::string as_read(std::string_view v) {
    v = v.substr(0, v.find_first_of("\r\n"));
    while (!v.empty() && blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

using slot = std::pair<std::string, std::string>; // section and key as last spelled
struct expectation {
    slot names;
    std::optional<std::string> value;
};

// Keyed by the lower-case names, since any spelling reaches the same key.
using model = std::map<slot, expectation>;

bool listed(const profile_file& f, const slot& s) {
    for (const auto& k : f.keys(s.first))
        if (lower(k) == lower(s.second)) return true;
    return false;
}

void check(const profile_file& f, const model& m) {
    for (const auto& [_, e] : m) {
        FUZZ_CHECK(f.get(e.names.first, e.names.second) == e.value);
        FUZZ_CHECK(listed(f, e.names) == e.value.has_value());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    input in(data, size);
    profile_file f = profile_file::parse(in.text(4096));

    model m;
    for (const char* s : sections)
        for (const char* k : keys) m[{lower(s), lower(k)}] = {{s, k}, f.get(s, k)};
    check(f, m);

    int saves = 0;
    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        const char* section = sections[in.byte() % std::size(sections)];
        const char* key = keys[in.byte() % std::size(keys)];
        auto& e = m[{lower(section), lower(key)}];
        e.names = {section, key};
        switch (op % 4) {
        case 0:
        case 1: {
            const auto value = in.text(300);
            f.set(section, key, value);
            e.value = as_read(value);
            break;
        }
        case 2:
            f.erase(section, key);
            e.value.reset();
            break;
        case 3: {
            if (++saves > 2) break; // a save costs a file; two show a reread of a reread
            const std::string path = kestrane::fuzz::scratch_folder() + "/saved.INI";
            FUZZ_CHECK(f.save(path));
            const profile_file reread = profile_file::load(path);
            check(reread, m);
            for (const char* s : sections) FUZZ_CHECK(reread.keys(s) == f.keys(s));
            f = reread;
            break;
        }
        }
        check(f, m);
    }
    return 0;
}
