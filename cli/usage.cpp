// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "usage.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <sys/stat.h>

namespace kestrane::cli {

CLI::Validator whole_number(long low, long high, const std::string& unit) {
    // A negative `high` means no upper limit. The text serves the error message as it stands, and
    // the option's description without its leading "a ".
    std::string range = high < 0
                            ? "a whole number of " + unit + " from " + std::to_string(low) + " up"
                            : "a whole number of " + unit + " from " + std::to_string(low) +
                                  " to " + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string& value) -> std::string {
            std::size_t used = 0;
            long number = 0;
            // `std::stol` would skip leading spaces and accept a plus sign; looking at the first
            // character refuses " 5" and "+5". A lone "-" is refused as well.
            bool ok = !value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) ||
                                         (value[0] == '-' && value.size() > 1));
            try {
                if (ok) number = std::stol(value, &used);
            } catch (const std::exception&) {
                // Reached when the number does not fit a long, or when no digit follows the minus
                // sign.
                ok = false;
            }
            // `used` is where the parsing stopped: for "12x" it is 2 while the size is 3, so
            // trailing characters are refused.
            if (!ok || used != value.size() || number < low || (high >= 0 && number > high))
                return value + " is not " + range;
            // CLI11 takes an empty string as valid and any other as the error to show.
            return {};
        },
        range.substr(2), "");
}

CLI::Validator one_of(const std::vector<std::string>& values) {
    return CLI::Validator(
        [values](std::string& value) -> std::string {
            if (std::find(values.begin(), values.end(), value) != values.end()) return {};
            std::string lower = value;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // An exact match has already returned, so a hit here means only the case is wrong:
            // "JSON" where "json" is offered. That suggestion goes before a guess by `nearest`.
            const bool differs_in_case =
                std::find(values.begin(), values.end(), lower) != values.end();
            const auto near =
                differs_in_case ? std::optional<std::string>(lower) : nearest(value, values);
            return value + " is not one of " + joined(values) +
                   (near ? " (did you mean " + *near + "?)" : "");
        },
        "one of " + joined(values), "");
}

CLI::Validator existing_file() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            struct stat st {};
            if (::stat(value.c_str(), &st) != 0) return value + ": no such file";
            // Only folders are turned away; a pipe or a device passes, so input need not be a
            // regular file.
            if (S_ISDIR(st.st_mode)) return value + " is a folder, not a file";
            return {};
        },
        "FILE", "");
}

// Returns nothing when the text is acceptable. It tells three forms apart: an address in brackets
// with an optional port, a bare IPv6 address, and a name or IPv4 address with an optional port.
std::optional<std::string> host_problem(const std::string& text) {
    if (text.empty()) return "the host is empty";
    std::string host = text, port;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) return "an IPv6 address in [ ] lacks its ]";
        // For "[::1]:99" the bracket closes at 4, so `host` is "::1", `rest` is ":99" and `port`
        // becomes "99".
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return "after the ] only :PORT may follow";
            port = rest.substr(1);
            if (port.empty()) return "the port after : is missing";
        }
        in6_addr address{};
        if (::inet_pton(AF_INET6, host.c_str(), &address) != 1)
            return host + " is not an IPv6 address";
    } else if (std::count(text.begin(), text.end(), ':') > 1) {
        // With two or more colons no port can be told from the address, so the whole text must be
        // one address, and the port check at the end is not needed.
        in6_addr address{};
        if (::inet_pton(AF_INET6, text.c_str(), &address) != 1)
            return text + " is not an IPv6 address (an address with a port goes in [ ])";
        return std::nullopt;
    } else {
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty()) return "the port after : is missing";
        }
        if (host.empty()) return "the host before :" + port + " is missing";
        if (host.size() > 253) return "the host name is longer than 253 characters";
        // Counts the characters since the last dot. A dot at the start or right after another
        // finds 0 and is refused; a single one at the end passes, since no dot follows it.
        std::size_t label = 0;
        for (std::size_t at = 0; at < host.size(); ++at) {
            const unsigned char c = host[at];
            if (c == '.') {
                if (label == 0) return "the host name " + host + " has an empty part";
                label = 0;
                continue;
            }
            if (!std::isalnum(c) && c != '-' && c != '_')
                return "the host name " + host + " holds a character that no host name has";
            if (++label > 63) return "a part of the host name is longer than 63 characters";
        }
    }
    if (!port.empty()) {
        // At most five digits are let through before `std::stol` runs, so it can neither throw nor
        // overflow. "70000" passes this test and fails the range; "0" does too.
        const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
                                return c >= '0' && c <= '9';
                            });
        if (!digits || std::stol(port) < 1 || std::stol(port) > 65535)
            return "the port " + port + " is not a number from 1 to 65535";
    }
    return std::nullopt;
}

CLI::Validator service_host() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            const auto problem = host_problem(value);
            return problem ? value + ": " + *problem : std::string();
        },
        "HOST[:PORT]", "");
}

} // namespace kestrane::cli
