// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "engine/filing_check.h"
#include "engine/request_lines.h"
#include "library_fixture.h"

#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kestrane;
using kestrane::test::captured;
using kestrane::test::library_test;

class request_lines_test : public library_test {
  protected:
    std::vector<std::string> pieces_of(const std::string& content) {
        const auto path = sb().write("pieces.txt", content);
        file_lines lines(path.c_str());
        std::vector<std::string> out;
        std::string piece;
        while (lines.next(piece)) out.push_back(piece);
        return out;
    }
    std::string copied(const std::string& content) {
        std::ostringstream out;
        append_file_lines(out, sb().write("filing.pdp", content).c_str());
        return out.str();
    }
};

TEST_F(request_lines_test, files_are_read_in_pieces_at_line_breaks_or_32766_characters) {
    using v = std::vector<std::string>;
    const struct {
        const char* name;
        std::string content;
        v pieces;
    } cases[] = {
        {"bare line feeds", "a\nbb\n", v{"a", "bb"}},
        {"CR LF is one break", "a\r\nbb\r\n", v{"a", "bb"}},
        {"a lone CR is a break", "A\rB\rC\r", v{"A", "B", "C"}},
        {"a lone CR before a LF line", "x\ry\n", v{"x", "y"}},
        {"CR CR LF is two breaks", "\r\r\nz", v{"", "", "z"}},
        {"empty lines stay", "\n\nx\n", v{"", "", "x"}},
        {"last line without a line feed", "a\nlast", v{"a", "last"}},
        {"empty file", "", v{}},
        {"a long line is split", std::string(40000, 'x') + "\n",
         v{std::string(32766, 'x'), std::string(7234, 'x')}},
        // The line feed after a full piece ends a piece of its own.
        {"exactly one full piece", std::string(32766, 'y') + "\nz\n",
         v{std::string(32766, 'y'), "", "z"}},
        {"bytes pass as they are", std::string("a\0b\xff\n", 5), v{std::string("a\0b\xff", 4)}},
    };
    for (const auto& c : cases) EXPECT_EQ(pieces_of(c.content), c.pieces) << c.name;
}

TEST_F(request_lines_test, normalising_cuts_at_the_first_carriage_return) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain\r\n"}, {"ends\r", "ends\r\n"}, {"mid\rlost\r", "mid\r\n"}, {"", "\r\n"}};
    for (auto [line, expected] : cases) {
        normalise_line(line);
        EXPECT_EQ(line, expected);
    }
}

TEST_F(request_lines_test, crlf_and_lf_filings_give_the_same_request_lines) {
    EXPECT_EQ(copied("one\r\ntwo\r\n"), "one\r\ntwo\r\n");
    EXPECT_EQ(copied("one\ntwo\n"), "one\r\ntwo\r\n");
    EXPECT_EQ(copied("one\ntwo"), "one\r\ntwo\r\n");
    EXPECT_EQ(copied("a\rkept\nb\n"), "a\r\nkept\r\nb\r\n");
    EXPECT_EQ(copied("A\rB\rC\r"), copied("A\r\nB\r\nC\r\n"));
}

// What makes a file no text filing, for both the look before the
// conversation and the reading of the request itself.
struct text_case {
    const char* name;
    std::string content;
    std::optional<non_text_byte> fault;
};

const std::string block_of_text(64 * 1024 - 1, 'a'); // one byte short of the look's block

const text_case text_cases[] = {
    {"plain text with tabs and form feeds", "a\tb\f\vc\r\nd\xe9\x7f\n", std::nullopt},
    {"an executable's header",
     std::string("\x7f"
                 "ELF\x02\x01\x01\x00",
                 8),
     non_text_byte{0x02, 4}},
    {"a NUL after text", std::string("text\n\x00", 6), non_text_byte{0x00, 5}},
    {"a control character on a later line", "one\ntwo\x01\n", non_text_byte{0x01, 7}},
    // Both bytes of a CR LF count, and a lone CR is one.
    {"a control character after a CR LF line", "one\r\ntwo\x01\n", non_text_byte{0x01, 8}},
    {"a control character after a lone CR", "a\rb\x01", non_text_byte{0x01, 3}},
    {"the end-of-file mark inside",
     "a\x1a"
     "b\n",
     non_text_byte{0x1a, 1}},
    {"the end-of-file mark as the last byte", "a\nb\x1a", std::nullopt},
    {"the end-of-file mark at the end of a block, more after",
     block_of_text + "\x1a"
                     "b",
     non_text_byte{0x1a, 65535}},
    {"the end-of-file mark at the end of a block and of the file", block_of_text + "\x1a",
     std::nullopt},
};

TEST_F(request_lines_test, a_filing_is_text_or_is_refused_at_its_first_other_byte) {
    for (const text_case& c : text_cases) {
        captured::clear();
        const auto path = sb().write("filing.pdp", c.content);
        file_lines lines(path.c_str(), true);
        std::string piece;
        std::string text;
        while (lines.next(piece)) text += piece;
        ASSERT_EQ(lines.fault().has_value(), c.fault.has_value()) << c.name;
        EXPECT_EQ(check_filing(path.c_str()), !c.fault) << c.name;
        if (!c.fault) {
            EXPECT_EQ(text.find('\x1a'), std::string::npos) << c.name;
            EXPECT_TRUE(captured::messages.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(lines.fault()->byte, c.fault->byte) << c.name;
        EXPECT_EQ(lines.fault()->offset, c.fault->offset) << c.name;
        EXPECT_EQ(captured::messages, std::vector<std::string>{"    " + non_text_message(*c.fault)})
            << c.name;
    }
    EXPECT_EQ(non_text_message({0x00, 8}), "not a text filing: byte 0x00 at offset 8");
}

TEST_F(request_lines_test, a_filing_that_cannot_be_read_is_refused_with_the_reason) {
    const std::string missing = (sb().root() / "absent.pdp").string();
    const auto unreadable = sb().write("locked.pdp", "x\n");
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    const auto pipe = sb().root() / "pipe.pdp";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {missing, "No such file or directory"},
        {sb().root().string(), "not a regular file"},
        {pipe.string(), "not a regular file"}, // never waits for a writer
    };
    for (const auto& [path, reason] : cases) {
        captured::clear();
        EXPECT_FALSE(check_filing(path.c_str())) << path;
        EXPECT_EQ(captured::messages,
                  std::vector<std::string>{"    Cannot open " + path + ": " + reason});
    }
    if (::geteuid() != 0) {
        EXPECT_FALSE(check_filing(unreadable.c_str())); // root reads it anyway
    }
}

TEST_F(request_lines_test, a_streamed_upload_request_never_goes_without_its_filing) {
    const auto binary = sb().write("binary.pdp", std::string("ok\nbad\x00\n", 8));
    const std::string missing = (sb().root() / "absent.pdp").string();
    for (const std::string& path : {binary.string(), missing}) {
        plain_request request("HEADER\r\n\r\n", path.c_str(), true);
        std::vector<char> buffer(4096);
        EXPECT_ANY_THROW({
            while (request.read(buffer.data(), buffer.size()) > 0) {
            }
        }) << path;
    }
}

TEST_F(request_lines_test, copying_reports_the_running_count_then_ends_the_run) {
    copied("ab\nc\n");
    EXPECT_EQ(captured::progress, (std::vector<std::string>{"4", "7", "<end>"}));
}

TEST_F(request_lines_test, a_missing_file_is_reported_and_copies_nothing) {
    std::ostringstream out;
    const std::string path = (sb().root() / "absent.pdp").string();
    append_file_lines(out, path.c_str());
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(captured::messages, (std::vector<std::string>{"        Cannot open " + path}));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(request_lines_test, the_upload_header_holds_only_what_is_set) {
    initialize_parameter(AGENCYID, "SEC");
    initialize_parameter(FILERID, "ACME");
    initialize_parameter(FILERPASSWD, "pw");
    std::ostringstream minimal;
    write_upload_header(minimal);
    EXPECT_EQ(minimal.str(), "Entity: SEC\r\nFilerID: ACME\r\nFilerPassword: pw\r\n\r\n");

    std::strcpy(INI.md5_digest, "900150983cd24fb0d6963f7d28e17f72");
    initialize_parameter(FILERFAX, "555-1");
    initialize_parameter(FILEREMAIL, "f@acme.example");
    initialize_parameter(SUPERID, "0001-26");
    INI.UpgradeCheck = "";
    std::ostringstream full;
    write_upload_header(full);
    EXPECT_EQ(full.str(),
              "Entity: SEC\r\nFilerID: ACME\r\nFilerPassword: pw\r\n"
              "MD5: 900150983cd24fb0d6963f7d28e17f72\r\nFilerFAX: 555-1\r\n"
              "FilerEmail: f@acme.example\r\nSuperID: 0001-26\r\nUpgradeCheck: \r\n\r\n");

    initialize_parameter(FILERPASSWD, "");
    std::ostringstream empty_password;
    write_upload_header(empty_password);
    EXPECT_NE(empty_password.str().find("\r\nFilerPassword: \r\n"), std::string::npos);
}

TEST_F(request_lines_test, the_download_header_names_the_file_and_the_local_key) {
    initialize_parameter(AGENCYID, "upload-agency");
    std::strcpy(INI.Entity_dnld, "SEC");
    initialize_parameter(FILERID, "ACME");
    initialize_parameter(FILERPASSWD, "pw");
    std::strcpy(PGPKM.PGPuser, "filer-key");
    const std::string modem = "Entity: SEC\r\nFilerID: ACME\r\nFilerPassword: pw\r\n"
                              "FileReq: GET budget.txt\r\nKeyUser: filer-key\r\n\r\n";
    INI.Comm_Method = KESTRANE_METHOD_DIALUP;
    std::ostringstream dialup;
    write_download_header(dialup, "budget.txt");
    EXPECT_EQ(dialup.str(), modem);
    // Without a password the request names no filer, though FilerID is set.
    initialize_parameter(FILERPASSWD, "");
    INI.Comm_Method = KESTRANE_METHOD_TCPIP;
    std::ostringstream tcp;
    write_download_header(tcp, "budget.txt");
    EXPECT_EQ(tcp.str(), "Entity: SEC\r\nFilerID: \r\nFilerPassword: \r\n"
                         "FileReq: GET budget.txt\r\nBinaryDownload\r\nKeyUser: filer-key\r\n\r\n");
}

TEST_F(request_lines_test, the_streamed_request_equals_header_lines_and_closing_line) {
    const auto filing = sb().write("f.pdp", "line one\nline two\r\n" + std::string(40000, 'q'));
    std::ostringstream expected;
    expected << "HEADER\r\n\r\n";
    append_file_lines(expected, filing.c_str());
    expected << "\r\n";
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
        captured::clear();
        plain_request request("HEADER\r\n\r\n", filing.c_str(), true);
        std::string got;
        std::vector<char> buffer(chunk);
        while (const std::size_t n = request.read(buffer.data(), buffer.size()))
            got.append(buffer.data(), n);
        EXPECT_EQ(got, expected.str()) << chunk;
        // The sender counts progress, as the request leaves the machine.
        EXPECT_TRUE(captured::progress.empty());
        EXPECT_EQ(request.count(), static_cast<long>(expected.str().size() - 12)) << chunk;
    }
}

TEST_F(request_lines_test, a_streamed_download_request_has_no_closing_line) {
    const auto key = sb().write("key.asc", "-----BEGIN-----\nabc\n-----END-----\n");
    plain_request request("H\r\n\r\n", key.c_str(), false);
    char buffer[256];
    const std::size_t n = request.read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "H\r\n\r\n-----BEGIN-----\r\nabc\r\n-----END-----\r\n");
    EXPECT_EQ(request.read(buffer, sizeof buffer), 0u);
}

} // namespace
