// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "request_header.h"

#include <set>

namespace kestrane::service {

namespace {

// Turns the header text of a request into a request_header, or into the reason for refusing it.
// parse_request_header() cuts lines off the front of the text with next_line(), picks the field
// each key fills, and checks after the last line what only the whole header can show. Keys and
// values are views into the caller's text until they are copied into the result.
// is_plain_file_name() is a separate test that the parser does not call.
std::string_view next_line(std::string_view& text) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

header_parse failure(std::string why) {
    return {std::nullopt, std::move(why)};
}

// Both ends of the range are allowed, and so are both letter cases.
bool is_request_id(std::string_view id) {
    if (id.size() < 32 || id.size() > 64) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

} // namespace

header_parse parse_request_header(std::string_view text) {
    request_header h;
    std::set<std::string, std::less<>> seen;
    while (!text.empty()) {
        const std::string_view line = next_line(text);
        if (line.empty()) return failure("malformed request header");
        // A flag without a value; it is not entered in seen, so repeating it is no error.
        if (line == "BinaryDownload") {
            h.binary_download = true;
            continue;
        }
        // The first ": " splits the line, so a value may contain another one: "Entity: a: b" gives
        // "a: b".
        const auto colon = line.find(": ");
        // "Key:" alone happens when a value is empty and trailing blanks were lost.
        const bool bare = colon == std::string_view::npos && line.back() == ':';
        if (colon == std::string_view::npos && !bare) return failure("malformed request header");
        const std::string_view key = bare ? line.substr(0, line.size() - 1) : line.substr(0, colon);
        const std::string_view value = bare ? std::string_view{} : line.substr(colon + 2);

        std::string* field = nullptr;
        // An unknown key leaves the chain before the repeat check, so it may occur more than once.
        // UpgradeCheck and FileReq go on with field null and are handled below.
        if (key == "Entity")
            field = &h.entity;
        else if (key == "FilerID")
            field = &h.filer_id;
        else if (key == "FilerPassword")
            field = &h.password;
        else if (key == "MD5")
            field = &h.md5;
        else if (key == "FilerFAX")
            field = &h.fax;
        else if (key == "FilerEmail")
            field = &h.email;
        else if (key == "SuperID")
            field = &h.super_id;
        else if (key == "KeyUser")
            field = &h.key_user;
        else if (key == "RequestID")
            field = &h.request_id;
        else if (key != "UpgradeCheck" && key != "FileReq")
            continue;

        if (!seen.emplace(key).second) return failure("request header repeats " + std::string(key));
        if (field != nullptr) {
            field->assign(value);
        } else if (key == "UpgradeCheck") {
            h.upgrade_check.emplace(value);
        } else {
            // substr() shortens its count on a shorter value, so this comparison holds for an
            // empty one too. "GET a.txt" stores "a.txt".
            if (value.substr(0, 4) != "GET ") return failure("unsupported file request");
            h.file_request.emplace(value.substr(4));
        }
    }
    // Presence is what counts here: "Entity:" with an empty value passes.
    for (const char* required : {"Entity", "FilerID", "FilerPassword"})
        if (!seen.count(std::string_view(required)))
            return failure(std::string("request header lacks ") + required);
    // Unlike the check above, this refuses an empty KeyUser as well as an absent one.
    if (h.is_download() && h.key_user.empty()) return failure("download request lacks KeyUser");
    // Asking seen rather than the field lets an absent RequestID pass while an empty one is
    // refused.
    if (seen.count(std::string_view("RequestID")) && !is_request_id(h.request_id))
        return failure("malformed RequestID");
    return {std::move(h), {}};
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    // unsigned char keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative and
    // being taken for control characters.
    for (const unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

} // namespace kestrane::service
