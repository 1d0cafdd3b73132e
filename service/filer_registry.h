// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// filer_registry - the filers a service accepts, kept owner-only in
// DIR/private/filers as one "FILERID HASH" line each. Only the salted slow
// hash of a password is ever written. Every change takes the list's lock,
// reads the list afresh and replaces it whole, so that concurrent changes
// (operator commands run at once) all survive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::service {

// A filer id the registry can hold: a single word of at most 1023 bytes.
bool is_valid_filer_id(std::string_view id);

// The stored hash for `filer_id`, or nothing when the filer is unknown or the
// file cannot be read.
std::optional<std::string> find_filer_hash(const std::filesystem::path& file,
                                           std::string_view filer_id);

// The listed filer ids, in the file's order.
std::vector<std::string> list_filers(const std::filesystem::path& file);

// Adds the filer (unless `add_missing` is false), or replaces its hash when
// it is already listed; true when it was listed. Throws std::runtime_error
// with the reason when it cannot.
bool store_filer(const std::filesystem::path& file, std::string_view filer_id,
                 std::string_view hash, bool add_missing = true);

// Removes the filer; false when it was not listed. Throws
// std::runtime_error when the list cannot be rewritten.
bool remove_filer(const std::filesystem::path& file, std::string_view filer_id);

} // namespace kestrane::service
