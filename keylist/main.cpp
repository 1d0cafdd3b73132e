// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// kestrane-keylist: lists a key of a public keyring with its certifications,
// in the classic column layout the authority check reads:
//
//   pub       <key id>             <user id>
//   uid                            <user id>
//   sig       <signer's key id>    <signer's user id>
//
// Key ids are the last 8 hex digits of the fingerprint, at column 10; user
// ids start at column 31. Only certifications that verify cryptographically
// against a signer key on the same ring are listed, and control characters in
// user ids are shown as '?', so no user id can forge a line.
//
// Usage: kestrane-keylist +nomanual -kvv <user id> <keyring>
// Exit status: 0 a key was listed, 1 no key with that user id, 2 bad usage or
// unreadable keyring.
#include "rnp_handles.h"
#include "rnp_quiet.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

using namespace kestrane;

namespace {

std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

std::string fingerprint_of(rnp_key_handle_t key) {
    char* fpr = nullptr;
    rnp_key_get_fprint(key, &fpr);
    return take_string(fpr);
}

std::string short_id(rnp_key_handle_t key) {
    const std::string fpr = fingerprint_of(key);
    return fpr.size() >= 8 ? fpr.substr(fpr.size() - 8) : fpr;
}

std::string primary_user_id(rnp_key_handle_t key) {
    char* uid = nullptr;
    if (rnp_key_get_primary_uid(key, &uid) == RNP_SUCCESS) return take_string(uid);
    if (rnp_key_get_uid_at(key, 0, &uid) == RNP_SUCCESS) return take_string(uid);
    return {};
}

void print_line(const char* tag, const std::string& key_id, const std::string& user_id) {
    std::string line = tag;
    line.resize(10, ' ');
    line += key_id;
    line.resize(31, ' ');
    line += printable(user_id);
    std::printf("%s\n", line.c_str());
}

void list_key(rnp_key_handle_t key) {
    print_line("pub", short_id(key), primary_user_id(key));
    size_t uids = 0;
    rnp_key_get_uid_count(key, &uids);
    for (size_t u = 0; u < uids; ++u) {
        char* text = nullptr;
        rnp_uid_handle_t raw_uid = nullptr;
        if (rnp_key_get_uid_at(key, u, &text) != RNP_SUCCESS) continue;
        print_line("uid", "", take_string(text));
        if (rnp_key_get_uid_handle_at(key, u, &raw_uid) != RNP_SUCCESS) continue;
        uid_ptr uid(raw_uid);
        // Only certifications that verify against their signer are listed.
        any_valid_certifier(uid.get(), [](rnp_key_handle_t signer, rnp_signature_handle_t) {
            print_line("sig", short_id(signer), primary_user_id(signer));
            return false;
        });
    }
}

} // namespace

const char* const usage = "usage: kestrane-keylist +nomanual -kvv <user id> <keyring>\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("%s\nLists the keys of <keyring> whose user id holds <user id>, each with the\n"
                    "certifications that are valid now, as the library's authority check reads\n"
                    "them. Exit status: 0 keys listed, 1 none, 2 a usage error or an unreadable\n"
                    "keyring. See kestrane-keylist(1).\n",
                    usage);
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("kestrane-keylist 0.1.0\n");
        return 0;
    }
    if (argc != 5 || std::string(argv[1]) != "+nomanual" || std::string(argv[2]) != "-kvv") {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string wanted = argv[3];
    const char* ring = argv[4];
    struct stat st {};
    if (::stat(ring, &st) != 0) {
        std::fprintf(stderr, "kestrane-keylist: cannot read keyring %s\n", ring);
        return 2;
    }
    rnp_ffi_t raw_ffi = nullptr;
    if (rnp_ffi_create(&raw_ffi, "GPG", "GPG") != RNP_SUCCESS) return 2;
    ffi_ptr ffi(raw_ffi);
    kestrane::silence_rnp_log(raw_ffi);
    rnp_input_t raw_in = nullptr;
    if (rnp_input_from_path(&raw_in, ring) != RNP_SUCCESS) return 2;
    input_ptr in(raw_in);
    if (rnp_load_keys(ffi.get(), "GPG", in.get(), RNP_LOAD_SAVE_PUBLIC_KEYS) != RNP_SUCCESS) {
        std::fprintf(stderr, "kestrane-keylist: cannot read keyring %s\n", ring);
        return 2;
    }

    int listed = 0;
    rnp_identifier_iterator_t raw_it = nullptr;
    if (rnp_identifier_iterator_create(ffi.get(), &raw_it, "fingerprint") != RNP_SUCCESS) return 2;
    iterator_ptr it(raw_it);
    const char* fpr = nullptr;
    while (rnp_identifier_iterator_next(it.get(), &fpr) == RNP_SUCCESS && fpr != nullptr) {
        rnp_key_handle_t raw_key = nullptr;
        if (rnp_locate_key(ffi.get(), "fingerprint", fpr, &raw_key) != RNP_SUCCESS ||
            raw_key == nullptr)
            continue;
        key_ptr key(raw_key);
        bool primary = false;
        if (rnp_key_is_primary(key.get(), &primary) != RNP_SUCCESS || !primary) continue;
        if (primary_user_id(key.get()) != wanted) continue;
        list_key(key.get());
        ++listed;
    }
    if (listed == 0) std::fprintf(stderr, "kestrane-keylist: no key for that user id\n");
    return listed > 0 ? 0 : 1;
}
