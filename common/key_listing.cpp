// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "key_listing.h"

#include "rnp_handles.h"
#include "rnp_quiet.h"

#include <sys/stat.h>

namespace kestrane {

namespace {

using line_out = std::function<void(const std::string&)>;

// Loads a public keyring file into a fresh RNP instance and hands out, for each primary key with
// the wanted user id, a pub line followed by its uid lines, each with the sig lines of its
// certifiers. list_keys does the loading and choosing, list_key walks one key, and column_line
// lays out every line, passing the user id through printable here. Bytes from 0x80 up are left
// alone, so UTF-8 text stays whole. The steps that can end in unreadable all come before the first
// line goes out.
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

std::string short_id(rnp_key_handle_t key) {
    char* raw = nullptr;
    rnp_key_get_fprint(key, &raw);
    const std::string fpr = take_string(raw);
    return fpr.size() >= 8 ? fpr.substr(fpr.size() - 8) : fpr;
}

// Falls back to the first user id when RNP gives no primary one, and to empty text when that fails
// too.
std::string primary_user_id(rnp_key_handle_t key) {
    char* uid = nullptr;
    if (rnp_key_get_primary_uid(key, &uid) == RNP_SUCCESS) return take_string(uid);
    if (rnp_key_get_uid_at(key, 0, &uid) == RNP_SUCCESS) return take_string(uid);
    return {};
}

std::string column_line(const char* tag, const std::string& key_id, const std::string& user_id) {
    std::string text = tag;
    // With "pub", 7 spaces bring the text to 10, 8 digits to 18 and 13 spaces to 31; an empty key
    // id leaves only spaces.
    text.resize(10, ' ');
    text += key_id;
    text.resize(31, ' ');
    text += printable(user_id);
    return text;
}

void list_key(rnp_key_handle_t key, const line_out& line) {
    line(column_line("pub", short_id(key), primary_user_id(key)));
    size_t uids = 0;
    rnp_key_get_uid_count(key, &uids);
    for (size_t u = 0; u < uids; ++u) {
        char* text = nullptr;
        rnp_uid_handle_t raw_uid = nullptr;
        if (rnp_key_get_uid_at(key, u, &text) != RNP_SUCCESS) continue;
        line(column_line("uid", "", take_string(text)));
        if (rnp_key_get_uid_handle_at(key, u, &raw_uid) != RNP_SUCCESS) continue;
        uid_ptr uid(raw_uid);
        any_valid_certifier(uid.get(), [&](rnp_key_handle_t signer, rnp_signature_handle_t) {
            line(column_line("sig", short_id(signer), primary_user_id(signer)));
            return false;
        });
    }
}

} // namespace

listing_result list_keys(const std::string& ring, const std::string& user_id,
                         const line_out& line) {
    struct stat st {};
    if (::stat(ring.c_str(), &st) != 0) return listing_result::unreadable;
    rnp_ffi_t raw_ffi = nullptr;
    if (rnp_ffi_create(&raw_ffi, "GPG", "GPG") != RNP_SUCCESS) return listing_result::unreadable;
    ffi_ptr ffi(raw_ffi);
    silence_rnp_log(raw_ffi);
    rnp_input_t raw_in = nullptr;
    if (rnp_input_from_path(&raw_in, ring.c_str()) != RNP_SUCCESS)
        return listing_result::unreadable;
    input_ptr in(raw_in);
    if (rnp_load_keys(ffi.get(), "GPG", in.get(), RNP_LOAD_SAVE_PUBLIC_KEYS) != RNP_SUCCESS)
        return listing_result::unreadable;

    bool listed = false;
    // Declared after ffi, so these handles are destroyed before it.
    const std::optional<std::vector<key_ptr>> keys = all_keys(ffi.get());
    if (!keys) return listing_result::unreadable;
    for (const key_ptr& key : *keys) {
        bool primary = false;
        if (rnp_key_is_primary(key.get(), &primary) != RNP_SUCCESS || !primary) continue;
        // Compared before printable touches it, so a control character must match as itself, not
        // as '?'.
        if (primary_user_id(key.get()) != user_id) continue;
        list_key(key.get(), line);
        listed = true;
    }
    return listed ? listing_result::listed : listing_result::none;
}

} // namespace kestrane
