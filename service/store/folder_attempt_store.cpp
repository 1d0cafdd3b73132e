// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "folder_attempt_store.h"

#include <charconv>

namespace kestrane::service {

namespace {

// The next blank-separated word of `line`.
std::string_view word(std::string_view& line) {
    const auto blank = line.find(' ');
    const std::string_view w = line.substr(0, blank);
    line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
    return w;
}

template <typename Number>
bool number(std::string_view& line, Number& out) {
    const std::string_view w = word(line);
    const auto r = std::from_chars(w.data(), w.data() + w.size(), out);
    return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

std::string or_dash(const std::string& text) {
    return text.empty() ? "-" : text;
}

} // namespace

folder_attempt_store::folder_attempt_store(const std::filesystem::path& file)
    : journal_(
          file, [this](std::string_view line) { take(line); }, [this] { records_.clear(); }) {
    // Start from a compact file: one line per record still in force.
    std::lock_guard guard(mutex_);
    journal_.locked([this] { journal_.rewrite(snapshot()); });
}

folder_attempt_store::map_key folder_attempt_store::key_of(const attempt_key& k) {
    return {static_cast<char>(k.what), k.filer, k.address};
}

attempt_key folder_attempt_store::key_from(const map_key& k) {
    return {static_cast<attempt_key::kind>(std::get<0>(k)), std::get<1>(k), std::get<2>(k)};
}

std::string folder_attempt_store::line_of(const attempt_key& k, const attempt_record& r) {
    return std::string(1, static_cast<char>(k.what)) + " " + std::to_string(r.failures) + " " +
           std::to_string(r.first_failure) + " " + std::to_string(r.locked_until) + " " +
           std::to_string(r.last_seen) + " " + std::to_string(r.next_lock_s) + " " +
           or_dash(k.filer) + " " + or_dash(k.address) + "\n";
}

void folder_attempt_store::take(std::string_view line) {
    const std::string_view kind = word(line);
    if (kind.size() != 1 || (kind[0] != 'p' && kind[0] != 'a' && kind[0] != 'f')) return;
    attempt_record r;
    if (!number(line, r.failures) || !number(line, r.first_failure) ||
        !number(line, r.locked_until) || !number(line, r.last_seen) || !number(line, r.next_lock_s))
        return;
    std::string filer(word(line));
    std::string address(word(line));
    if (kind[0] == 'a' || filer == "-") filer.clear();
    if (kind[0] == 'f' || address == "-") address.clear();
    const map_key k{kind[0], std::move(filer), std::move(address)};
    if (r.empty())
        records_.erase(k);
    else
        records_[k] = r;
}

std::string folder_attempt_store::snapshot() const {
    std::string lines;
    for (const auto& [k, r] : records_) lines += line_of(key_from(k), r);
    return lines;
}

std::vector<attempt_record> folder_attempt_store::read(const std::vector<attempt_key>& keys) {
    std::lock_guard guard(mutex_);
    std::vector<attempt_record> out;
    journal_.locked([&] {
        for (const auto& k : keys) {
            const auto it = records_.find(key_of(k));
            out.push_back(it == records_.end() ? attempt_record{} : it->second);
        }
    });
    return out;
}

void folder_attempt_store::update(const std::vector<attempt_key>& keys,
                                  const std::function<void(std::vector<attempt_record>&)>& change) {
    std::lock_guard guard(mutex_);
    journal_.locked([&] {
        std::vector<attempt_record> before;
        for (const auto& k : keys) {
            const auto it = records_.find(key_of(k));
            before.push_back(it == records_.end() ? attempt_record{} : it->second);
        }
        std::vector<attempt_record> after = before;
        change(after);
        std::string lines;
        for (std::size_t i = 0; i < keys.size() && i < after.size(); ++i)
            if (!(after[i] == before[i])) lines += line_of(keys[i], after[i]);
        if (!lines.empty()) journal_.append(lines, false);
    });
}

std::vector<attempt_entry> folder_attempt_store::locked(epoch_ms now) {
    std::lock_guard guard(mutex_);
    std::vector<attempt_entry> out;
    journal_.locked([&] {
        for (const auto& [k, r] : records_)
            if (r.locked_until > now) out.emplace_back(key_from(k), r);
    });
    return out;
}

std::vector<attempt_entry> folder_attempt_store::remove_matching(const std::string& filer,
                                                                 const std::string& address) {
    std::lock_guard guard(mutex_);
    std::vector<attempt_entry> removed;
    journal_.locked([&] {
        std::string lines;
        for (const auto& [k, r] : records_) {
            const attempt_key key = key_from(k);
            // A filer-wide record matches an address only when no address
            // is asked for, and an address-wide one likewise a filer.
            const bool filer_match = filer.empty() ? true : key.filer == filer;
            const bool address_match = address.empty() ? true : key.address == address;
            if (!filer_match || !address_match) continue;
            removed.emplace_back(key, r);
            lines += line_of(key, attempt_record{});
        }
        if (!lines.empty()) journal_.append(lines, true);
    });
    return removed;
}

void folder_attempt_store::forget_quiet(epoch_ms quiet_since, epoch_ms now) {
    std::lock_guard guard(mutex_);
    journal_.locked([&] {
        std::erase_if(records_, [&](const auto& entry) {
            return entry.second.locked_until <= now && entry.second.last_seen < quiet_since;
        });
        journal_.rewrite(snapshot());
    });
}

} // namespace kestrane::service
