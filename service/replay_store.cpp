// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "replay_store.h"

#include <cstdlib>
#include <ctime>

namespace kestrane::service {

namespace {

// Remembers request keys in memory and in a journal, so that a key claimed within the keeping time
// is told from a fresh one. The public methods take mutex_ first, for the threads of this process,
// and then work inside journal_.locked. take() turns one journal line into a change of seen_, and
// the second callback empties the map.
long long now_seconds() {
    return static_cast<long long>(std::time(nullptr));
}

} // namespace

// seen_ is declared before journal_, so the map already exists when the journal is constructed
// with callbacks that touch it; keep that order.
replay_store::replay_store(std::filesystem::path file, std::chrono::seconds keep)
    : keep_(keep), journal_(
                       std::move(file), [this](std::string_view line) { take(line); },
                       [this] { seen_.clear(); }) {
    compact();
}

void replay_store::take(std::string_view line) {
    // "-KEY" takes a claim back.
    if (line[0] == '-') {
        seen_.erase(std::string(line.substr(1)));
        return;
    }
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return;
    // A later line for the same key replaces its time. A time that is no number reads as 0.
    seen_[std::string(line.substr(0, blank))] =
        std::atoll(std::string(line.substr(blank + 1)).c_str());
}

void replay_store::compact() {
    std::lock_guard guard(mutex_);
    journal_.locked([this] {
        // The limit is inclusive here as in claim() and seen(), so a key that would still be
        // refused is not dropped.
        const long long oldest = now_seconds() - keep_.count();
        std::string kept;
        for (const auto& [digest, when] : seen_)
            if (when >= oldest) kept += digest + " " + std::to_string(when) + "\n";
        journal_.rewrite(kept);
    });
}

bool replay_store::claim(const std::string& digest) {
    std::lock_guard guard(mutex_);
    bool fresh = false;
    journal_.locked([&] {
        const long long now = now_seconds();
        const auto found = seen_.find(digest);
        if (found != seen_.end() && found->second >= now - keep_.count()) return;
        journal_.append(digest + " " + std::to_string(now) + "\n", true);
        // Set only after the append returned: if it throws, no caller sees true.
        fresh = true;
    });
    return fresh;
}

void replay_store::release(const std::string& digest) {
    std::lock_guard guard(mutex_);
    try {
        journal_.locked([&] { journal_.append("-" + digest + "\n", true); });
    } catch (const std::exception&) {
        // The claim stays: the filer's client re-encrypts when it sends again.
    }
}

bool replay_store::seen(const std::string& digest) {
    std::lock_guard guard(mutex_);
    bool found = false;
    journal_.locked([&] {
        const auto it = seen_.find(digest);
        found = it != seen_.end() && it->second >= now_seconds() - keep_.count();
    });
    return found;
}

} // namespace kestrane::service
