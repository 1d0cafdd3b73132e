// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "filer_registry.h"

#include "durable_file.h"
#include "file_lock.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kestrane::service {

namespace {

// Keeps the filer list as text lines, the id before the first space and the hash after it. Lookups
// read the whole file on each call and take no lock. Changes go through change_list, whose
// callback edits the lines in memory and returns whether to write them, while a captured flag
// tells the caller if the id was listed.
std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    // A missing list is empty; one that cannot be read says which and why.
    if (!in && errno != ENOENT)
        throw std::runtime_error("cannot read " + file.parent_path().filename().string() + "/" +
                                 file.filename().string() + ": " + std::strerror(errno));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string_view id_of(std::string_view line) {
    return line.substr(0, line.find(' '));
}

// Rewrites the list under its lock: `change` edits the lines read afresh and
// says whether anything is to be written.
template <typename Change>
void change_list(const std::filesystem::path& file, Change change) {
    // Taken before the read: lines read earlier could be stale, and writing them back would undo
    // another holder's change.
    file_lock lock(file);
    std::vector<std::string> lines = read_lines(file);
    if (!change(lines)) return;
    std::string content;
    for (const auto& line : lines) content += line + "\n";
    write_file_durably(file, content, 0600);
}

} // namespace

// A space would end the id early and a newline would split the entry. Bytes from 0x80 up pass,
// which needs the unsigned char: as negative values they would fail the first test.
bool is_valid_filer_id(std::string_view id) {
    if (id.empty() || id.size() > 1023) return false;
    for (const unsigned char c : id)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

std::optional<std::string> find_filer_hash(const std::filesystem::path& file,
                                           std::string_view filer_id) {
    for (const auto& line : read_lines(file)) {
        // A line with an id but nothing after it counts as no match. For "F100 abc" the id is 4
        // bytes long, so the hash starts at offset 5.
        if (id_of(line) != filer_id || line.size() <= filer_id.size()) continue;
        return line.substr(filer_id.size() + 1);
    }
    return std::nullopt;
}

std::vector<std::string> list_filers(const std::filesystem::path& file) {
    std::vector<std::string> ids;
    for (const auto& line : read_lines(file)) ids.emplace_back(id_of(line));
    return ids;
}

bool store_filer(const std::filesystem::path& file, std::string_view filer_id,
                 std::string_view hash, bool add_missing) {
    const std::string entry = std::string(filer_id) + " " + std::string(hash);
    bool known = false;
    change_list(file, [&](std::vector<std::string>& lines) {
        std::vector<std::string> kept;
        for (auto& line : lines) {
            if (id_of(line) != filer_id) {
                kept.push_back(std::move(line));
            } else if (!known) {
                // The first match is replaced in place, keeping the file's order; later duplicates
                // are dropped.
                kept.push_back(entry);
                known = true;
            }
        }
        // The lines have been moved into `kept` by now, so only a false return, which skips the
        // write, may leave them there.
        if (!known && !add_missing) return false;
        if (!known) kept.push_back(entry);
        lines = std::move(kept);
        return true;
    });
    return known;
}

bool remove_filer(const std::filesystem::path& file, std::string_view filer_id) {
    bool found = false;
    change_list(file, [&](std::vector<std::string>& lines) {
        std::erase_if(lines, [&](const std::string& line) {
            const bool match = id_of(line) == filer_id;
            found = found || match;
            return match;
        });
        return found;
    });
    return found;
}

} // namespace kestrane::service
