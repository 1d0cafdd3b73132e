// filer_registry - the filers a service accepts, kept owner-only in
// DIR/private/filers as one "FILERID HASH" line each. Only the salted slow
// hash of a password is ever written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::service {

// A filer id the registry can hold: a single word of at most 1023 bytes.
bool is_valid_filer_id(std::string_view id);

// The stored hash for `filer_id`, or nothing when the filer is unknown or the
// file cannot be read.
std::optional<std::string> find_filer_hash(const std::filesystem::path& file,
                                           std::string_view filer_id);

// Adds the filer, or replaces its hash when it is already listed. The file is
// rewritten through an owner-only temporary that is flushed and renamed over
// it. Throws std::runtime_error with the reason when it cannot.
void store_filer(const std::filesystem::path& file, std::string_view filer_id,
                 std::string_view hash);

// True when `password` is the stored password of `filer_id`. Unknown filers
// cost the same time as known ones.
bool check_filer(const std::filesystem::path& file, std::string_view filer_id,
                 std::string_view password);

} // namespace kestrane::service
