// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "filing_check.h"

#include "block_queue.h"
#include "filing_text.h"
#include "platform/last_error.h"
#include "platform/md5.h"
#include "reporting.h"
#include "sha256.h"

#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>

namespace kestrane {

namespace {

struct remembered_look {
    std::string path;
    file_identity identity;
    filing_digests digests;
};

// Looks of the last few filings. Only their digests are kept, nothing of
// their content; every session may use them, as the digests of a file do
// not depend on who looks.
class remembered_looks {
  public:
    std::optional<filing_digests> find(const char* path, const file_identity& now, bool with_md5) {
        const std::lock_guard lock(mutex_);
        for (const remembered_look& look : looks_)
            if (look.path == path && look.identity == now &&
                (!with_md5 || !look.digests.md5.empty()))
                return look.digests;
        return std::nullopt;
    }
    void keep(const char* path, const file_identity& identity, const filing_digests& digests) {
        const std::lock_guard lock(mutex_);
        std::erase_if(looks_, [&](const remembered_look& look) { return look.path == path; });
        looks_.push_front({path, identity, digests});
        if (looks_.size() > kept) looks_.pop_back();
    }

  private:
    static constexpr std::size_t kept = 4;
    std::mutex mutex_;
    std::deque<remembered_look> looks_;
};

remembered_looks& looks() {
    static remembered_looks the_looks;
    return the_looks;
}

// Whether a look at a file with this identity may be remembered. The file's
// times move only in steps of the kernel's clock tick, so a file written just
// now could be written again within the same tick, keeping its size, and
// look unchanged: only a file left alone for a while is remembered.
bool settled(const file_identity& identity) {
    constexpr long long settle_ns = 1000000000ll;
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const long long now_ns = now.tv_sec * 1000000000ll + now.tv_nsec;
    return identity.modified_ns + settle_ns < now_ns && identity.changed_ns + settle_ns < now_ns;
}

void refuse(bool report, const char* path, const std::string& reason) {
    if (report)
        report_message(("Cannot open " + std::string(path) + ": " + reason).c_str(), step_level);
}

} // namespace

std::optional<filing_digests> look_at_filing(const char* path, bool with_md5, bool report) {
    if (path == nullptr) return std::nullopt;
    if (const auto now = identity_of(path))
        if (auto known = looks().find(path, *now, with_md5)) return known;

    file_blocks blocks(path);
    if (!blocks.is_open()) {
        refuse(report, path,
               blocks.not_regular() ? "not a regular file" : std::strerror(platform::last_error()));
        return std::nullopt;
    }
    const std::optional<file_identity> before = blocks.identity();
    line_normaliser lines(true);
    sha256_digest sha256;
    platform::md5_digest md5;
    std::string raw;
    std::string text;
    int read_error = 0;
    {
        // One thread reads the file, this one cuts its lines, and the
        // digests keep pace on threads of their own, so the look takes the
        // time of the slowest of them rather than of all of them.
        block_worker line_digest(
            [&](const char* data, std::size_t size) { sha256.update(data, size); });
        std::optional<block_worker> file_digest;
        if (with_md5)
            file_digest.emplace(
                [&](const char* data, std::size_t size) { md5.update(data, size); });
        block_producer reading([&](std::string& block) {
            if (blocks.next(block)) return true;
            if (blocks.read_failed()) read_error = platform::last_error();
            return false;
        });
        while (reading.next(raw)) {
            if (!lines.add(raw.data(), raw.size(), text)) break;
            text = line_digest.add(std::move(text));
            reading.give_back(file_digest ? file_digest->add(std::move(raw)) : std::move(raw));
        }
        lines.finish(text);
        line_digest.add(std::move(text));
    }
    if (blocks.read_failed()) {
        refuse(report, path, std::strerror(read_error));
        return std::nullopt;
    }
    if (lines.fault()) {
        if (report) report_message(non_text_message(*lines.fault()).c_str(), step_level);
        return std::nullopt;
    }
    filing_digests found{sha256.hex(), sha256.bytes(), with_md5 ? md5.hex() : std::string()};
    if (found.sha256.empty() || (with_md5 && found.md5.empty())) {
        refuse(report, path, "its digest cannot be computed");
        return std::nullopt;
    }
    // Kept under the identity from before the reading: a file written while
    // it was read no longer has it, and is read again at its next look.
    if (before && settled(*before)) looks().keep(path, *before, found);
    return found;
}

} // namespace kestrane
