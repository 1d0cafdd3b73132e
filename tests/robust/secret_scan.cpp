// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "secret_scan.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace kestrane::test {

namespace {

// Searches files and captured output for secrets in the clear. Files under the root are read whole
// into one list with the streams, then each form of each secret is looked for in each place.
// Problems are gathered rather than returned at the first, so a failure names them all.
std::vector<std::string> forms_of(const std::string& secret) {
    std::string field = secret;
    for (char& c : field) {
        // A secret a"b, with its double quote, is also sought as a'b.
        if (c == '"') c = '\'';
        if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') c = ' ';
    }
    // An unchanged secret gives one form, or each find would be reported twice.
    if (field == secret) return {secret};
    return {secret, field};
}

} // namespace

::testing::AssertionResult no_secret_anywhere(const std::filesystem::path& root,
                                              const std::vector<std::string>& secrets,
                                              const std::vector<captured_text>& streams) {
    std::vector<captured_text> places = streams;
    std::ostringstream problems;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        if (!in) {
            // Any text in the problems fails the check, even when no secret is found.
            problems << "cannot read " << entry.path() << "\n";
            continue;
        }
        places.push_back({entry.path().string(), std::string(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>())});
    }
    for (const auto& secret : secrets)
        for (const auto& form : forms_of(secret))
            for (const auto& place : places)
                if (place.text.find(form) != std::string::npos)
                    problems << "secret \"" << secret << "\" in " << place.name << "\n";
    // The count covers streams and files: two streams and three files make 5.
    if (problems.str().empty())
        return ::testing::AssertionSuccess() << places.size() << " places searched";
    return ::testing::AssertionFailure() << problems.str();
}

} // namespace kestrane::test
