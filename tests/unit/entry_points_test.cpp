// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "library_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using kestrane::test::captured;
using kestrane::test::library_test;

// Calls the library's entry points directly and checks three things: the return value, the fields
// left in INI, and what the hooks captured. INI carries state from one call to the next, so
// several tests call twice to see what is kept and what is replaced. Where an upload should get
// past its argument checks without copying anything, the test picks a method number such as 9 or
// 42.
class entry_points_test : public library_test {};

// field points into INI itself, so it shows the effect of each call. kept is the longest text the
// field holds, its terminating zero not counted.
struct parameter_case {
    const char* name;
    char* field;
    std::size_t kept;
};

TEST_F(entry_points_test, initialize_parameter_sets_each_named_field_and_cuts_long_values) {
    const parameter_case cases[] = {
        {FILERID, INI.FilerID, 1023},   {FILERPASSWD, INI.FilerPassword, 1023},
        {FILERFAX, INI.FilerFAX, 1023}, {FILEREMAIL, INI.FilerEmail, 1023},
        {TCPHOST, INI.TCPHost, 1023},   {AGENCYID, INI.Entity, 1023},
        {SUPERID, INI.SuperID, 1023},   {FEEDBACKFILE, INI.FeedbackFile, 260},
    };
    // Longer than any of the fields, so each one has to cut it.
    const std::string long_value(2000, 'v');
    for (const auto& c : cases) {
        // Three values go into the same field in turn: a short one, one of 2000 characters that is
        // cut to kept yet still returns 1, and an empty one, which must clear the field and not be
        // passed over.
        EXPECT_EQ(initialize_parameter(c.name, "short"), 1) << c.name;
        EXPECT_STREQ(c.field, "short");
        EXPECT_EQ(initialize_parameter(c.name, long_value.c_str()), 1);
        EXPECT_EQ(std::strlen(c.field), c.kept) << c.name;
        EXPECT_EQ(initialize_parameter(c.name, ""), 1);
        EXPECT_STREQ(c.field, "");
    }
}

TEST_F(entry_points_test, parameter_names_are_exact_and_only_eight) {
    // Compared with literal text because the table test uses the constants on both sides and would
    // still pass if their spelling changed.
    EXPECT_STREQ(FILERID, "FilerID");
    EXPECT_STREQ(FILERPASSWD, "FilerPassword");
    EXPECT_STREQ(AGENCYID, "Entity");
    EXPECT_STREQ(FEEDBACKFILE, "FeedbackFile");
    // Near misses in case, a trailing space, a suffix, and names that are not known at all: each
    // returns 0.
    for (const char* name : {"filerid", "FILERID", "FilerID ", "Entity_dnld", "TCPHost_dnld",
                             "FileReq", "COMdial", ""}) {
        EXPECT_EQ(initialize_parameter(name, "x"), 0) << name;
    }
    // Three of the refused names differ from FilerID only in case or a space, so this field would
    // show a loose match.
    EXPECT_STREQ(INI.FilerID, "");
    EXPECT_EQ(initialize_parameter(nullptr, "x"), 0);
}

TEST_F(entry_points_test, initialize_comm_method_keeps_any_value_and_null_means_tcp) {
    const int16_t seven = 7;
    initialize_comm_method(&seven);
    EXPECT_EQ(INI.Comm_Method, 7);
    // With 7 stored just before, the 0 can only come from this call.
    initialize_comm_method(nullptr);
    EXPECT_EQ(INI.Comm_Method, 0);
}

TEST_F(entry_points_test, missing_arguments_fail_without_calling_any_hook) {
    EXPECT_EQ(upload_file("", nullptr, nullptr), KESTRANE_FAILED);
    EXPECT_EQ(upload_file(nullptr, nullptr, nullptr), KESTRANE_FAILED);
    EXPECT_EQ(download_file("remote", ""), KESTRANE_FAILED);
    EXPECT_EQ(download_file(nullptr, "/tmp/x"), KESTRANE_FAILED);
    // A refused call does not even write the status line that names the method.
    EXPECT_TRUE(captured::messages.empty());
    EXPECT_TRUE(captured::progress.empty());
    EXPECT_TRUE(captured::boxes.empty());
}

TEST_F(entry_points_test, md5_is_computed_on_request_and_emptied_otherwise) {
    // RFC 1321, appendix A.5: MD5 ("abc") = 900150983cd24fb0d6963f7d28e17f72
    const auto filing = sb().write("abc.pdp", "abc");
    const int16_t yes = 1, method = 9; // a method that transfers nothing
    initialize_comm_method(&method);
    // The result is left unchecked, as only the digest matters here.
    upload_file(filing.c_str(), nullptr, &yes);
    EXPECT_STREQ(INI.md5_digest, "900150983cd24fb0d6963f7d28e17f72");
    // Without the request, the digest of the previous call must go, or a caller could take it for
    // this filing's.
    upload_file(filing.c_str(), nullptr, nullptr);
    EXPECT_STREQ(INI.md5_digest, "");
}

TEST_F(entry_points_test, an_unreadable_filing_with_md5_fails_with_only_the_reason_reported) {
    const int16_t yes = 1;
    const std::string absent = (sb().root() / "absent.pdp").string();
    EXPECT_EQ(upload_file(absent.c_str(), nullptr, &yes), KESTRANE_FAILED);
    // The list holds the reason alone, with no line naming a method: the digest is tried before
    // the transfer starts.
    EXPECT_EQ(captured::messages, std::vector<std::string>{"    Cannot open " + absent +
                                                           ": No such file or directory"});
}

TEST_F(entry_points_test, downloads_name_their_method_and_never_use_a_diskette) {
    const auto filing = sb().write("f.pdp", "x");
    const struct {
        // Only 2 is reported as A:. The other values tried, even -1 and 42, are reported as B:.
        int16_t method;
        const char* line;
    } cases[] = {
        {2, "    Using A:"}, {3, "    Using B:"}, {-1, "    Using B:"}, {42, "    Using B:"}};
    for (const auto& c : cases) {
        captured::clear();
        initialize_comm_method(&c.method);
        EXPECT_EQ(download_file("remote.txt", (sb().root() / "out").c_str()), KESTRANE_FAILED);
        // Stops the test here if nothing was captured, as the next line reads the first message.
        ASSERT_EQ(captured::messages.size(), 1u);
        EXPECT_EQ(captured::messages[0], c.line);
    }
}

// Every parameter stays for later calls but the password, which is wiped
// to its last byte when the transfer is over.
TEST_F(entry_points_test, set_and_upload_stores_everything_and_keeps_all_but_the_password) {
    const auto filing = sb().write("f.pdp", "x");
    const int16_t method = 42; // transfers nothing, after its status line
    EXPECT_EQ(set_and_upload(filing.c_str(), &method, "pw", "id", "mail", "fax", "agency", "host",
                             "super", "", nullptr),
              KESTRANE_FAILED);
    EXPECT_EQ(INI.Comm_Method, 42);
    // Counts zero bytes over the whole array. An empty string alone would not do: clearing just
    // the first byte of "pw" would leave the w behind.
    EXPECT_EQ(std::count(std::begin(INI.FilerPassword), std::end(INI.FilerPassword), '\0'),
              static_cast<long>(sizeof INI.FilerPassword));
    EXPECT_STREQ(INI.FilerID, "id");
    EXPECT_STREQ(INI.FilerEmail, "mail");
    EXPECT_STREQ(INI.FilerFAX, "fax");
    EXPECT_STREQ(INI.Entity, "agency");
    EXPECT_STREQ(INI.TCPHost, "host");
    EXPECT_STREQ(INI.SuperID, "super");
    EXPECT_STREQ(INI.FeedbackFile, "");
    // Null is accepted for each text parameter, and the call fails only because method 42
    // transfers nothing.
    EXPECT_EQ(set_and_upload(filing.c_str(), &method, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
              KESTRANE_FAILED);
    EXPECT_STREQ(INI.FilerPassword, "");
}

} // namespace
