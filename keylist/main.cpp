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
// user ids are shown as '?', so no user id can forge a line. The listing is
// the library's own (key_listing.h): its authority check reads the same lines
// without running this program.
//
// Usage: kestrane-keylist +nomanual -kvv <user id> <keyring>
// Exit status: 0 a key was listed, 1 no key with that user id, 2 bad usage or
// unreadable keyring.
#include "key_listing.h"
#include "rnp_quiet.h"

#include <cstdio>
#include <string>

using namespace kestrane;

const char* const usage = "usage: kestrane-keylist +nomanual -kvv <user id> <keyring>\n";

int main(int argc, char** argv) {
    // RNP's own diagnostics are no business of the user's.
    drop_rnp_console_log();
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
    const char* ring = argv[4];
    const listing_result listed = list_keys(
        ring, argv[3], [](const std::string& line) { std::printf("%s\n", line.c_str()); });
    if (listed == listing_result::unreadable) {
        std::fprintf(stderr, "kestrane-keylist: cannot read keyring %s\n", ring);
        return 2;
    }
    if (listed == listing_result::none) {
        std::fprintf(stderr, "kestrane-keylist: no key for that user id\n");
        return 1;
    }
    return 0;
}
