// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "folder_known_addresses.h"

#include <charconv>

namespace kestrane::service {

namespace {
constexpr epoch_ms rewrite_after = 24LL * 3600 * 1000;
}

folder_known_addresses::folder_known_addresses(const std::filesystem::path& file)
    : journal_(
          file, [this](std::string_view line) { take(line); }, [this] { last_.clear(); }) {}

void folder_known_addresses::take(std::string_view line) {
    const auto first = line.find(' ');
    const auto second = line.find(' ', first == std::string_view::npos ? first : first + 1);
    if (second == std::string_view::npos) return;
    epoch_ms when = 0;
    const auto r = std::from_chars(line.data(), line.data() + first, when);
    if (r.ec != std::errc() || r.ptr != line.data() + first) return;
    std::pair<std::string, std::string> key{std::string(line.substr(first + 1, second - first - 1)),
                                            std::string(line.substr(second + 1))};
    epoch_ms& slot = last_[std::move(key)];
    slot = std::max(slot, when);
}

std::string folder_known_addresses::snapshot() const {
    std::string lines;
    for (const auto& [key, when] : last_)
        lines += std::to_string(when) + " " + key.first + " " + key.second + "\n";
    return lines;
}

epoch_ms folder_known_addresses::last_success(const std::string& filer_id,
                                              const std::string& address) {
    std::lock_guard guard(mutex_);
    epoch_ms when = 0;
    journal_.locked([&] {
        const auto it = last_.find({filer_id, address});
        if (it != last_.end()) when = it->second;
    });
    return when;
}

void folder_known_addresses::remember(const std::string& filer_id, const std::string& address,
                                      epoch_ms when) {
    std::lock_guard guard(mutex_);
    journal_.locked([&] {
        const auto it = last_.find({filer_id, address});
        if (it != last_.end() && when - it->second < rewrite_after) return;
        journal_.append(std::to_string(when) + " " + filer_id + " " + address + "\n", false);
    });
}

void folder_known_addresses::forget_before(epoch_ms before) {
    std::lock_guard guard(mutex_);
    journal_.locked([&] {
        std::erase_if(last_, [&](const auto& entry) { return entry.second < before; });
        journal_.rewrite(snapshot());
    });
}

} // namespace kestrane::service
