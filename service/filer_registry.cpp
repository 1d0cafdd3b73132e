#include "filer_registry.h"

#include "durable_file.h"
#include "password_hash.h"

#include <fstream>
#include <vector>

namespace kestrane::service {

namespace {

std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string_view id_of(std::string_view line) {
    return line.substr(0, line.find(' '));
}

} // namespace

bool is_valid_filer_id(std::string_view id) {
    if (id.empty() || id.size() > 1023) return false;
    for (const unsigned char c : id)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

std::optional<std::string> find_filer_hash(const std::filesystem::path& file,
                                           std::string_view filer_id) {
    for (const auto& line : read_lines(file)) {
        if (id_of(line) != filer_id || line.size() <= filer_id.size()) continue;
        return line.substr(filer_id.size() + 1);
    }
    return std::nullopt;
}

void store_filer(const std::filesystem::path& file, std::string_view filer_id,
                 std::string_view hash) {
    std::string content;
    bool replaced = false;
    for (const auto& line : read_lines(file)) {
        if (id_of(line) == filer_id) {
            if (replaced) continue;
            content += std::string(filer_id) + " " + std::string(hash) + "\n";
            replaced = true;
        } else {
            content += line + "\n";
        }
    }
    if (!replaced) content += std::string(filer_id) + " " + std::string(hash) + "\n";

    write_file_durably(file, content, 0600);
}

bool check_filer(const std::filesystem::path& file, std::string_view filer_id,
                 std::string_view password) {
    const auto stored = find_filer_hash(file, filer_id);
    if (!stored) return verify_password_decoy(password);
    return verify_password(password, *stored);
}

} // namespace kestrane::service
