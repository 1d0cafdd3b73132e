// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The key listing the authority check reads, in the classic column layout:
//
//   pub       <key id>             <user id>
//   uid                            <user id>
//   sig       <signer's key id>    <signer's user id>
//
// Key ids are the last 8 hex digits of the fingerprint, at column 10; user
// ids start at column 31. Only certifications that hold now are listed
// (any_valid_certifier), and control characters in user ids are shown as
// '?', so no user id can forge a line. kestrane-keylist prints it; the
// library's authority check makes it in process. One implementation, so the
// two can never list a key differently.
#pragma once

#include <functional>
#include <string>

namespace kestrane {

// What a listing of a keyring file came to; the values are kestrane-keylist's
// exit status.
enum class listing_result {
    listed = 0,     // at least one key
    none = 1,       // no key with that user id
    unreadable = 2, // the keyring is missing or cannot be read
};

// Lists every primary key of the public keyring file `ring` whose primary
// user id is `user_id`, byte for byte, handing `line` each line without its
// line end.
listing_result list_keys(const std::string& ring, const std::string& user_id,
                         const std::function<void(const std::string&)>& line);

} // namespace kestrane
