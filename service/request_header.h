// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// request_header - the plain header of a request, as the client writes it
// inside the encrypted message: "Key: value" lines ended by an empty line.
// The parser is a pure function of the header text so that it can be fed
// arbitrary bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrane::service {

struct request_header {
    std::string entity;
    std::string filer_id;
    std::string password;
    std::string md5;
    std::string fax;
    std::string email;
    std::string super_id;
    std::optional<std::string> upgrade_check;
    // Set for a download: the remote name after "FileReq: GET ".
    std::optional<std::string> file_request;
    bool binary_download = false;
    std::string key_user;
    // The client's identifier of this request, repeated in the signed
    // receipt; empty when the client sent none.
    std::string request_id;

    bool is_download() const { return file_request.has_value(); }
};

struct header_parse {
    std::optional<request_header> header; // set on success
    std::string error;                    // why not, in words fit for the verdict line
};

// Parses the header lines (without the empty line that ends them). A
// "RequestID" must be 32 to 64 hexadecimal digits. Lines end
// with CR LF or a bare LF. A value is everything after the first ": "; keys
// are compared exactly. Unknown keys are ignored so that newer clients still
// file; a known key given twice, a download without "KeyUser", or a missing
// "Entity", "FilerID" or "FilerPassword" line is an error.
header_parse parse_request_header(std::string_view text);

// True when `name` names a file directly inside the outbox: not empty, no
// slash or backslash, no control character, and not starting with a dot (so
// neither "." nor ".." nor a hidden staging file).
bool is_plain_file_name(std::string_view name);

} // namespace kestrane::service
