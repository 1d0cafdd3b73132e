#include "engine/request_lines.h"
#include "library_fixture.h"

#include <cstring>
#include <sstream>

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

TEST_F(request_lines_test, files_are_read_in_pieces_at_line_feeds_or_32766_characters) {
    using v = std::vector<std::string>;
    const struct {
        const char* name;
        std::string content;
        v pieces;
    } cases[] = {
        {"bare line feeds", "a\nbb\n", v{"a", "bb"}},
        {"carriage returns stay in the piece", "a\r\nbb\r\n", v{"a\r", "bb\r"}},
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
    EXPECT_EQ(copied("a\rlost\nb\n"), "a\r\nb\r\n");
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
        EXPECT_EQ(captured::progress.back(), "<end>");
        EXPECT_EQ(captured::progress.size(), 5u); // one count per line, then the end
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
