// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The request parser on its own: the header texts a client writes, and the
// malformed ones a hostile peer might send.
#include "request_header.h"

#include <gtest/gtest.h>

namespace kestrane::service {
namespace {

// An unknown line such as "Future: ignored" is skipped without an error, while the values of known
// lines are kept to the last character, so the password "a: b " keeps its trailing blank.
TEST(request_header, reads_an_upload_header_with_every_optional_line) {
    const auto r = parse_request_header("Entity: IRS1\r\nFilerID: F100\r\nFilerPassword: a: b \r\n"
                                        "MD5: 0123\r\nFilerFAX: 555\r\nFilerEmail: f@x\r\n"
                                        "SuperID: S9\r\nUpgradeCheck: \r\nFuture: ignored\r\n");
    ASSERT_TRUE(r.header) << r.error;
    EXPECT_EQ(r.header->entity, "IRS1");
    EXPECT_EQ(r.header->password, "a: b "); // only the first ": " separates
    EXPECT_EQ(r.header->md5, "0123");
    EXPECT_EQ(r.header->super_id, "S9");
    // A line that is present but empty differs from one left out: the optional must be set before
    // the next check reads the empty string from it.
    ASSERT_TRUE(r.header->upgrade_check);
    EXPECT_EQ(*r.header->upgrade_check, "");
    EXPECT_FALSE(r.header->is_download());
}

// Bare LF ends lines as well as CR LF does. FilerID and FilerPassword may be empty here, but their
// lines are still sent, and BinaryDownload is a flag accepted without a separator.
TEST(request_header, reads_a_download_header) {
    const auto r = parse_request_header("Entity: IRS1\nFilerID: \nFilerPassword: \n"
                                        "FileReq: GET budget.txt\nBinaryDownload\n"
                                        "KeyUser: UPZNMDC4\n");
    ASSERT_TRUE(r.header) << r.error;
    // The "GET " in front is taken off, which leaves the bare file name.
    EXPECT_EQ(*r.header->file_request, "budget.txt");
    EXPECT_TRUE(r.header->binary_download);
    EXPECT_EQ(r.header->key_user, "UPZNMDC4");
    EXPECT_EQ(r.header->filer_id, "");
}

// Each text must give its exact error. "no separator" is reported as malformed although FilerID
// and FilerPassword are missing too, so a bad line outranks absent ones.
TEST(request_header, rejects_malformed_headers) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "request header lacks Entity"},
        {"Entity: A\r\nFilerID: F\r\n", "request header lacks FilerPassword"},
        {"Entity: A\r\nEntity: B\r\nFilerID: F\r\nFilerPassword: p\r\n",
         "request header repeats Entity"},
        {"Entity: A\r\nno separator\r\n", "malformed request header"},
        {"Entity: A\r\nFilerID: F\r\nFilerPassword: p\r\nFileReq: PUT x\r\n",
         "unsupported file request"},
        {"Entity: A\r\nFilerID: \r\nFilerPassword: \r\nFileReq: GET x\r\n",
         "download request lacks KeyUser"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = parse_request_header(c.text);
        EXPECT_FALSE(r.header);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(request_header, plain_file_names_stay_inside_one_folder) {
    for (const char* good : {"budget.txt", "a..b", "Q4 2026.pdp"})
        EXPECT_TRUE(is_plain_file_name(good)) << good;
    // Both slash directions are refused, as are a leading dot and a line feed; "a..b" above passes
    // because its dots stand inside the name.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", ".hidden", "a\nb"})
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

} // namespace
} // namespace kestrane::service
