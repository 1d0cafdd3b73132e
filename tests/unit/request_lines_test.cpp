// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "engine/filing_check.h"
#include "engine/request_lines.h"
#include "library_fixture.h"
#include "platform/md5.h"
#include "sha256.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrane;
using kestrane::test::captured;
using kestrane::test::library_test;

// Checks how a filing on disk becomes the request: file_lines cuts it into pieces, normalise_line
// gives each its CR LF, and append_file_lines does both for a whole file. The tests hold the other
// routes against that result: line_normaliser fed in blocks, plain_request read through a buffer,
// and the digests of look_at_filing. Messages and progress go to shared captured lists, so a test
// that loops over cases clears them before each one it checks.
class request_lines_test : public library_test {
  protected:
    std::vector<std::string> pieces_of(const std::string& content) {
        const auto path = sb().write("pieces.txt", content);
        // Opened without the text-only flag, so NUL and other control bytes come through as they
        // are.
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

// Whatever follows the first carriage return is dropped, not moved to a new line: "mid\rlost\r"
// becomes "mid" with one CR LF.
TEST_F(request_lines_test, normalising_cuts_at_the_first_carriage_return) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain\r\n"}, {"ends\r", "ends\r\n"}, {"mid\rlost\r", "mid\r\n"}, {"", "\r\n"}};
    // The pair is copied, not referred to, because normalise_line changes its argument in place
    // and the table is const.
    for (auto [line, expected] : cases) {
        normalise_line(line);
        EXPECT_EQ(line, expected);
    }
}

TEST_F(request_lines_test, crlf_and_lf_filings_give_the_same_request_lines) {
    EXPECT_EQ(copied("one\r\ntwo\r\n"), "one\r\ntwo\r\n");
    EXPECT_EQ(copied("one\ntwo\n"), "one\r\ntwo\r\n");
    EXPECT_EQ(copied("one\ntwo"), "one\r\ntwo\r\n");
    // Nothing is lost at this lone CR, since the file reader has already made a break of it. The
    // cut of normalise_line therefore finds no CR inside a line that comes from a file.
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

// 65535 characters put the next byte at offset 65535, the last of the first block. Whether an
// end-of-file mark there is allowed can be told only once the following block has been asked for.
const std::string block_of_text(64 * 1024 - 1, 'a'); // one byte short of the look's block

// Offsets count from 0 in the file as stored, line ends included. "one\ntwo" takes offsets 0 to 6,
// so the byte after it is at 7, and with CR LF it is at 8. In the executable's header 0x7f and the
// letters pass, and 0x02 at offset 4 is the first byte refused.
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

// Sends each content down both paths, the reading of lines and the look beforehand. They must
// agree, or a filing could pass the look and then fail halfway through the upload.
TEST_F(request_lines_test, a_filing_is_text_or_is_refused_at_its_first_other_byte) {
    for (const text_case& c : text_cases) {
        captured::clear();
        const auto path = sb().write("filing.pdp", c.content);
        file_lines lines(path.c_str(), true);
        std::string piece;
        std::string text;
        while (lines.next(piece)) text += piece;
        // next() returns false at a fault as well as at the end of the file, so fault() has to be
        // asked which it was. The assertion also protects the later uses of the fault, which need
        // one to be present.
        ASSERT_EQ(lines.fault().has_value(), c.fault.has_value()) << c.name;
        EXPECT_EQ(look_at_filing(path.c_str(), false, true).has_value(), !c.fault) << c.name;
        if (!c.fault) {
            // A mark at the very end is accepted but is not part of the text, so it must not
            // appear in the pieces.
            EXPECT_EQ(text.find('\x1a'), std::string::npos) << c.name;
            EXPECT_TRUE(captured::messages.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(lines.fault()->byte, c.fault->byte) << c.name;
        EXPECT_EQ(lines.fault()->offset, c.fault->offset) << c.name;
        // One message in all, although the file has been gone through twice by now.
        EXPECT_EQ(captured::messages, std::vector<std::string>{"    " + non_text_message(*c.fault)})
            << c.name;
    }
    EXPECT_EQ(non_text_message({0x00, 8}), "not a text filing: byte 0x00 at offset 8");
}

// The lines of a file do not depend on where its blocks happen to end: a
// break, a CR LF, the end-of-file mark or a full piece may fall on either
// side of a block's end.
TEST_F(request_lines_test, the_lines_are_the_same_wherever_the_blocks_of_the_file_end) {
    // A full piece leaves the longest possible state to carry over from one block to the next: the
    // piece has ended, but its line break has not been seen.
    const std::string full(longest_piece, 'y');
    const struct {
        const char* name;
        std::string content;
        bool text_only;
    } cases[] = {
        {"CR LF pairs and lone CRs", "a\r\nb\r\rc\n\r\n\rd", true},
        {"a CR as the last byte", "x\r", true},
        {"the end-of-file mark at the end", "line\x1a", true},
        {"the end-of-file mark with more after", "li\x1a\nne", true},
        {"the end-of-file mark after a CR", "a\r\x1a", true},
        {"a control character", "ab\tc\x01d\n", true},
        {"any byte but CR and LF when not a filing", std::string("a\0\x1a\x01\r\nb", 8), false},
        {"a full piece then a line feed", full + "\nz", true},
        {"a full piece then CR LF", full + "\r\n", true},
        {"a piece one short of full, then a tab", full.substr(1) + "\t\t\n", true},
    };
    // Feeds one content to a single normaliser, split at the given offsets, and returns the text
    // with the fault's offset. The cuts must be in rising order, as each block runs from the last
    // cut to the next.
    const auto normalised = [](const std::string& content, bool text_only,
                               const std::vector<std::size_t>& cuts) {
        line_normaliser lines(text_only);
        std::string out;
        std::size_t at = 0;
        bool ok = true;
        for (const std::size_t cut : cuts) {
            // Once a block is refused the rest is skipped, so the normaliser is given nothing more
            // after its fault.
            ok = ok && lines.add(content.data() + at, cut - at, out);
            at = cut;
        }
        ok = ok && lines.add(content.data() + at, content.size() - at, out);
        // Ends a last line that has no break of its own and settles what was held back at the end
        // of the last block, such as a CR or an end-of-file mark. It is not called after a fault.
        if (ok) lines.finish(out);
        const auto fault = lines.fault();
        // On a fault the text is replaced by a fixed word, because how much was written before it
        // may depend on the cuts. The offset is still compared and has to count from the start of
        // the content, not of the block.
        return std::make_tuple(ok ? out : std::string("<fault>"), fault ? fault->offset : 0ull);
    };
    for (const auto& c : cases) {
        // The uncut result is the yardstick. This test shows that cuts make no difference; what
        // the lines should be is laid down by the tests above.
        const auto whole = normalised(c.content, c.text_only, {});
        // Every cut for a short content; around the full piece for a long one.
        const std::size_t first = c.content.size() > 64 ? longest_piece - 3 : 0;
        // The range includes 0 and, where it is reached, the content's size, so empty blocks are
        // tried too. For a full piece and two more characters it runs from 32763 to 32768, either
        // side of the piece's end.
        const std::size_t last = std::min(c.content.size(), first + 64);
        for (std::size_t cut = first; cut <= last; ++cut)
            EXPECT_EQ(normalised(c.content, c.text_only, {cut}), whole)
                << c.name << " cut at " << cut;
        if (c.content.size() <= 64) {
            // With a cut before every byte but the first, each call to add gets a single character
            // and all state has to survive from call to call.
            std::vector<std::size_t> every;
            for (std::size_t i = 1; i < c.content.size(); ++i) every.push_back(i);
            EXPECT_EQ(normalised(c.content, c.text_only, every), whole)
                << c.name << " byte by byte";
        }
    }
}

// A text of `lines` numbered lines, LF ended.
std::string numbered_lines(int lines) {
    std::string text;
    // The number makes each line different, so a block lost, repeated or out of place would change
    // the digest.
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + " of the filing\n";
    return text;
}

TEST_F(request_lines_test, the_look_gives_the_digests_of_the_lines_sent_and_of_the_file_as_it_is) {
    // sha256sum of "one\r\ntwo\r\n", md5sum of "one\ntwo"
    const auto small = sb().write("small.pdp", "one\ntwo");
    const auto look = look_at_filing(small.c_str(), true, true);
    ASSERT_TRUE(look);
    // The SHA-256 is that of the normalised lines, whereas the MD5 below is that of the seven
    // bytes on disk.
    EXPECT_EQ(look->sha256, "6f4792b265fe72790b344fd3ef5294701d9d087bed9fce815c0f4bbad6d2ed87");
    // Counts what is sent, not the file's size: "one" and "two" with a CR LF each make 5 + 5.
    EXPECT_EQ(look->bytes, 10u);
    EXPECT_EQ(look->md5, "76bb1822205fc52742565357a1027fec");
    // Stays empty even though the look before this one worked out an MD5 for the same file.
    EXPECT_EQ(look_at_filing(small.c_str(), false, true)->md5, "") << "an MD5 nobody asked for";

    // Many blocks, the digests keeping pace on their threads.
    const auto large = sb().write("large.pdp", numbered_lines(40000));
    std::ostringstream sent;
    // The expected digest is taken from the lines the copying code really writes, so the look and
    // the upload cannot drift apart unnoticed. The file is close to 1 MB, which makes more than a
    // dozen 64 KB blocks.
    append_file_lines(sent, large.c_str());
    sha256_digest expected;
    expected.update(sent.str().data(), sent.str().size());
    // 32 hexadecimal digits and the terminating null.
    char md5[33];
    ASSERT_TRUE(platform::md5_file(large.string(), md5));
    const auto big = look_at_filing(large.c_str(), true, true);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->sha256, expected.hex());
    EXPECT_EQ(big->bytes, sent.str().size());
    EXPECT_EQ(big->md5, md5);
}

// Bytes this process has read from files and pipes so far (/proc/self/io).
unsigned long long bytes_read_so_far() {
    // Linux counts in rchar what read calls return, even when it comes from the page cache, so a
    // second reading of the same file shows up. Only differences between two calls mean anything.
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

TEST_F(request_lines_test, a_filing_left_alone_is_read_once_and_a_changed_one_again) {
    const std::string first = numbered_lines(20000);
    const auto filing = sb().write("settled.pdp", first);
    // Written just now: it could change again within the clock's tick and
    // look the same, so it is read at every look.
    auto before = bytes_read_so_far();
    ASSERT_TRUE(look_at_filing(filing.c_str(), false, false));
    ASSERT_TRUE(look_at_filing(filing.c_str(), false, false));
    // The file is about 489 KB, so two readings come to at least 978 KB. It is a lower bound
    // because other reads of the process count too.
    EXPECT_GE(bytes_read_so_far() - before, 2 * first.size());

    // Lets the file grow older than a second, so that a later change could no longer carry the
    // same time stamp. The look after this one reads the file and its result can be used again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto looked = look_at_filing(filing.c_str(), false, false);
    ASSERT_TRUE(looked);
    // Taken after the look that still had to read, so that only the next one is measured.
    before = bytes_read_so_far();
    EXPECT_EQ(look_at_filing(filing.c_str(), false, false)->sha256, looked->sha256);
    // A tenth of the file, about 49 KB, leaves room for small reads such as that of the counter
    // itself.
    EXPECT_LT(bytes_read_so_far() - before, first.size() / 10) << "read again";
    // An MD5 it did not compute then needs a reading now.
    EXPECT_FALSE(look_at_filing(filing.c_str(), true, false)->md5.empty());

    // The same size, other content.
    std::string second = first;
    // One byte is replaced and none added, so the size alone would not give the change away.
    second[100] = 'X';
    // The temporary stream is closed at the end of this statement, which puts the new content in
    // the file before it is read below.
    std::ofstream(filing, std::ios::binary | std::ios::trunc) << second;
    std::ostringstream sent;
    append_file_lines(sent, filing.c_str());
    sha256_digest expected;
    expected.update(sent.str().data(), sent.str().size());
    EXPECT_EQ(look_at_filing(filing.c_str(), false, false)->sha256, expected.hex());
}

TEST_F(request_lines_test, a_filing_that_cannot_be_read_is_refused_with_the_reason) {
    const std::string missing = (sb().root() / "absent.pdp").string();
    const auto unreadable = sb().write("locked.pdp", "x\n");
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    const auto pipe = sb().root() / "pipe.pdp";
    // Opening a pipe for reading normally blocks until someone opens it for writing, so a look
    // that did not check the file type first would hang here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {missing, "No such file or directory"},
        {sb().root().string(), "not a regular file"},
        {pipe.string(), "not a regular file"}, // never waits for a writer
    };
    for (const auto& [path, reason] : cases) {
        // Each case expects exactly one message, so those of the case before must go.
        captured::clear();
        EXPECT_FALSE(look_at_filing(path.c_str(), false, true)) << path;
        EXPECT_EQ(captured::messages,
                  std::vector<std::string>{"    Cannot open " + path + ": " + reason});
    }
    if (::geteuid() != 0) {
        EXPECT_FALSE(look_at_filing(unreadable.c_str(), false, true)); // root reads it anyway
    }
}

TEST_F(request_lines_test, a_streamed_upload_request_never_goes_without_its_filing) {
    const auto binary = sb().write("binary.pdp", std::string("ok\nbad\x00\n", 8));
    const std::string missing = (sb().root() / "absent.pdp").string();
    for (const std::string& path : {binary.string(), missing}) {
        // Made outside the expectation: a filing that is missing or not text shows itself when the
        // request is read, not when it is set up.
        plain_request request("HEADER\r\n\r\n", path.c_str(), true);
        std::vector<char> buffer(4096);
        // A read of 0 means the request is complete. An error returned that way would let a header
        // with half a filing pass for a finished request, hence the exception.
        EXPECT_ANY_THROW({
            while (request.read(buffer.data(), buffer.size()) > 0) {
            }
        }) << path;
    }
}

TEST_F(request_lines_test, copying_reports_the_running_count_then_ends_the_run) {
    copied("ab\nc\n");
    // The counts are of bytes as sent: "ab" and its CR LF make 4, and "c" with its own makes 7.
    EXPECT_EQ(captured::progress, (std::vector<std::string>{"4", "7", "<end>"}));
}

TEST_F(request_lines_test, a_missing_file_is_reported_and_copies_nothing) {
    std::ostringstream out;
    const std::string path = (sb().root() / "absent.pdp").string();
    append_file_lines(out, path.c_str());
    EXPECT_EQ(out.str(), "");
    // Indented by eight spaces, as a level 2 message, and without the reason that the look gives
    // for the same file.
    EXPECT_EQ(captured::messages, (std::vector<std::string>{"        Cannot open " + path}));
    // Trying to open the file must not have created it.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(request_lines_test, the_upload_header_holds_only_what_is_set) {
    initialize_parameter(AGENCYID, "SEC");
    initialize_parameter(FILERID, "ACME");
    initialize_parameter(FILERPASSWD, "pw");
    std::ostringstream minimal;
    write_upload_header(minimal);
    // Fields that were not set leave no line at all, and the empty line that ends the header is
    // there even in the shortest one.
    EXPECT_EQ(minimal.str(), "Entity: SEC\r\nFilerID: ACME\r\nFilerPassword: pw\r\n\r\n");

    std::strcpy(INI.md5_digest, "900150983cd24fb0d6963f7d28e17f72");
    initialize_parameter(FILERFAX, "555-1");
    initialize_parameter(FILEREMAIL, "f@acme.example");
    initialize_parameter(SUPERID, "0001-26");
    INI.UpgradeCheck = "";
    std::ostringstream full;
    write_upload_header(full);
    // The whole text is compared, so the order of the fields is fixed here as well as their
    // spelling.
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
    // Differs from the download entity on purpose: the Entity line has to come from Entity_dnld,
    // and this value must not appear.
    initialize_parameter(AGENCYID, "upload-agency");
    std::strcpy(INI.Entity_dnld, "SEC");
    initialize_parameter(FILERID, "ACME");
    initialize_parameter(FILERPASSWD, "pw");
    std::strcpy(PGPKM.PGPuser, "filer-key");
    const std::string modem = "Entity: SEC\r\nFilerID: ACME\r\nFilerPassword: pw\r\n"
                              "FileReq: GET budget.txt\r\nKeyUser: filer-key\r\n\r\n";
    // The method decides one line of the header: over TCP/IP a BinaryDownload line follows
    // FileReq, and a dial-up request goes without it.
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
    // Mixes both kinds of line end with a last line that is longer than a piece and has no break,
    // so the stream also has to split it and end both parts.
    const auto filing = sb().write("f.pdp", "line one\nline two\r\n" + std::string(40000, 'q'));
    std::ostringstream expected;
    expected << "HEADER\r\n\r\n";
    append_file_lines(expected, filing.c_str());
    expected << "\r\n";
    // One byte at a time parts even a CR from its LF, 7 falls across line ends, and 65536 is
    // larger than the whole request of about 40 KB.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
        // Building the expected text above recorded progress of its own, which would make the
        // check for no progress fail.
        captured::clear();
        plain_request request("HEADER\r\n\r\n", filing.c_str(), true);
        std::string got;
        std::vector<char> buffer(chunk);
        while (const std::size_t n = request.read(buffer.data(), buffer.size()))
            got.append(buffer.data(), n);
        EXPECT_EQ(got, expected.str()) << chunk;
        // The sender counts progress, as the request leaves the machine.
        EXPECT_TRUE(captured::progress.empty());
        // Counts the filing's lines alone: the 12 bytes taken off are 10 of the header and 2 of
        // the closing line.
        EXPECT_EQ(request.count(), static_cast<long>(expected.str().size() - 12)) << chunk;
    }
}

TEST_F(request_lines_test, a_streamed_download_request_has_no_closing_line) {
    const auto key = sb().write("key.asc", "-----BEGIN-----\nabc\n-----END-----\n");
    plain_request request("H\r\n\r\n", key.c_str(), false);
    char buffer[256];
    // One read gathers the header and all three lines, 42 bytes in all, instead of stopping where
    // one source ends and the next begins.
    const std::size_t n = request.read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "H\r\n\r\n-----BEGIN-----\r\nabc\r\n-----END-----\r\n");
    // With the closing line switched off by the last constructor argument, the end comes straight
    // after the key's last line.
    EXPECT_EQ(request.read(buffer, sizeof buffer), 0u);
}

} // namespace
