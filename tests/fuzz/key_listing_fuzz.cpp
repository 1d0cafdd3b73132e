// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The key listing that the authority check reads, over any text: a signer is
// found exactly when some line (less a CR at its end) begins with "sig" and
// holds that authority's key id at column 10 and its user id at column 31,
// and it is the first such authority in the listing.
#include "fuzz_support.h"
#include "pgp/key_manager.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

bool shows(std::string_view line, const kestrane::trusted_key& key) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto at = [&](std::size_t column, const std::string& text) {
        return line.size() >= column + text.size() && line.substr(column, text.size()) == text;
    };
    return line.substr(0, 3) == "sig" && at(10, key.key_id) && at(31, key.user_id);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrane::fuzz::input in(data, size);
    // Two authorities, the second with ids the input chooses (possibly empty,
    // possibly a prefix of the first's), then the listing.
    const std::vector<kestrane::trusted_key> trusted = {
        {"", "5A3E90C1", "KAMO-ID Certification Authority", "", true},
        {"", std::string(in.text(12)), std::string(in.text(40)), "", true},
    };
    const std::string listing(in.remainder());
    std::istringstream stream(listing);
    const kestrane::trusted_key* found = kestrane::listed_signer(stream, trusted);

    const kestrane::trusted_key* expected = nullptr;
    std::string_view rest = listing;
    while (expected == nullptr && !rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        for (const auto& key : trusted)
            if (expected == nullptr && shows(line, key)) expected = &key;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    FUZZ_CHECK(found == expected);
    return 0;
}
