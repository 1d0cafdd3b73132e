// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The outbox of kestrane-service: public files for anybody, each filer's own
// files only for a request with that filer's id and password, and the
// operator's publish and outbox commands that fill and list it. With
// KESTRANE_TEST_STORE=postgresql the outbox is the database's.
#include "pgp_client.h"
#include "postgres_db.h"
#include "sandbox.h"
#include "service_peer.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

const std::string service_user = "KESTRANE-SERVICE";
const std::string key_user = "UPZNMDC4";
const std::string f100_password = "F100 pass, \"quoted\"";
const std::string f200_password = "F200-other-secret";

class outbox_test : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string output;
        std::vector<std::string> init{"init", dir.string(), "--agency", "IRS1"};
        if (on_postgres()) {
            const test_database db =
                make_test_database(std::string("outbox_") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
            if (db.uri.empty()) {
                ASSERT_EQ(std::getenv("CI"), nullptr) << "PostgreSQL is needed in CI: " << db.skip;
                GTEST_SKIP() << db.skip;
            }
            init.insert(init.end(), {"--store", db.uri});
        }
        ASSERT_EQ(run_service(init, {}, &output), 0) << output;
        for (const auto& [id, password] :
             {std::pair{"F100", f100_password}, std::pair{"F200", f200_password}})
            ASSERT_EQ(run_service({"add-filer", dir.string(), id, "--iterations", "10000"},
                                  password + "\n", &output),
                      0)
                << output;
        key_block = client.make_filer_key(key_user);
    }

    static bool on_postgres() {
        const char* store = std::getenv("KESTRANE_TEST_STORE");
        return store != nullptr && std::string(store) == "postgresql";
    }

    // What `outbox` lists for `filer` (or the public files).
    std::string listing(const std::string& filer = {}) {
        std::vector<std::string> args{"outbox", dir.string()};
        if (!filer.empty()) args.insert(args.end(), {"--filer", filer});
        std::string output;
        EXPECT_EQ(run_service(args, {}, &output), 0) << output;
        return output;
    }

    // Publishes a file named `name` holding `content`, for `filer` or public.
    int publish(const std::string& name, const std::string& content, const std::string& filer,
                std::string* output = nullptr) {
        const fs::path source = box.write("to-publish/" + name, content);
        std::vector<std::string> args{"publish", dir.string(), source.string()};
        if (!filer.empty()) args.insert(args.end(), {"--filer", filer});
        return run_service(args, {}, output);
    }

    struct answer {
        std::string line;
        std::string content; // the decrypted file, when the answer was "OK"
    };
    // From `source`, another loopback address, so that a table of wrong
    // passwords does not trip the guessing throttle of one address.
    answer fetch(int port, const std::string& name, const std::string& filer,
                 const std::string& password, const char* source = nullptr) {
        line_peer peer(connect_loopback(port, source));
        EXPECT_TRUE(client.import(read_greeting(peer).key_block));
        peer.send(wire_form(
            client.encrypt_to(service_user, download_request("IRS1", name, key_user, key_block,
                                                             true, filer, password))));
        answer a;
        a.line = peer.read_line();
        const std::string data = peer.read_to_end();
        if (a.line == "OK") {
            const auto opened = client.open(data);
            EXPECT_TRUE(opened.ok);
            EXPECT_EQ(opened.signer, service_user);
            a.content = opened.content;
        } else {
            EXPECT_TRUE(data.empty()) << "data after a refusal";
        }
        return a;
    }

    sandbox box;
    fs::path dir = box.root() / "svc";
    pgp_client client;
    std::string key_block;
};

struct fetch_case {
    const char* what;
    const char* filer;
    const std::string* password; // nullptr: no password
    const char* name;
    const char* answer; // "OK" or the refusal
    const char* content;
};

const std::string wrong_password = "not the password";
const std::string empty_password;

TEST_F(outbox_test, a_filer_gets_its_own_files_and_the_public_ones_and_nobody_else_gets_them) {
    ASSERT_EQ(publish("notice.txt", "F100's notice\n", "F100"), 0);
    ASSERT_EQ(publish("notice.txt", "the public notice\n", ""), 0);
    ASSERT_EQ(publish("budget.txt", "public budget\r\n", ""), 0);
    ASSERT_EQ(publish("assessment.txt", "F200's assessment\n", "F200"), 0);
    // A filer's folder that is a symbolic link leads nowhere, not into private/.
    std::string output;
    ASSERT_EQ(run_service({"add-filer", dir.string(), "F300", "--iterations", "10000"},
                          f200_password + "\n", &output),
              0)
        << output;
    if (!on_postgres()) fs::create_directory_symlink(dir / "private", dir / "outbox" / "F300");
    auto service = std::make_unique<service_process>(
        std::vector<std::string>{"serve", dir.string(), "--listen", "127.0.0.1:0"});

    const char* const wrong = "REFUSED: unknown filer or wrong password";
    const char* const none = "REFUSED: no such file";
    const fetch_case cases[] = {
        {"own file before the public one", "F100", &f100_password, "notice.txt", "OK",
         "F100's notice\n"},
        {"a public file with credentials", "F100", &f100_password, "budget.txt", "OK",
         "public budget\r\n"},
        {"a public file without", "", nullptr, "budget.txt", "OK", "public budget\r\n"},
        {"the public one without credentials", "", nullptr, "notice.txt", "OK",
         "the public notice\n"},
        // A filer id without a password is a request for public files.
        {"an id without password", "F100", nullptr, "notice.txt", "OK", "the public notice\n"},
        {"another filer's credentials", "F200", &f200_password, "notice.txt", "OK",
         "the public notice\n"},
        {"another filer's file", "F100", &f100_password, "assessment.txt", none, ""},
        {"another filer's file without credentials", "", nullptr, "assessment.txt", none, ""},
        {"another filer's file by an id without password", "F200", nullptr, "assessment.txt", none,
         ""},
        {"absent with credentials", "F100", &f100_password, "absent.txt", none, ""},
        // A wrong password is refused whatever the name, so it tells nothing.
        {"wrong password, own file", "F100", &wrong_password, "notice.txt", wrong, ""},
        {"wrong password, public file", "F100", &wrong_password, "budget.txt", wrong, ""},
        {"wrong password, absent file", "F100", &wrong_password, "absent.txt", wrong, ""},
        {"another filer's password", "F100", &f200_password, "notice.txt", wrong, ""},
        {"unknown filer", "F999", &f100_password, "notice.txt", wrong, ""},
        {"password without an id", "", &f100_password, "budget.txt", wrong, ""},
        // Names never reach outside the folders.
        {"a filer's folder by name", "", nullptr, "F200", none, ""},
        {"into another folder", "F100", &f100_password, "../F200/assessment.txt", none, ""},
        {"a path into a folder", "", nullptr, "F200/assessment.txt", none, ""},
        {"up and back", "F100", &f100_password, "../notice.txt", none, ""},
        {"absolute", "F100", &f100_password, "/etc/passwd", none, ""},
        {"through a linked folder", "F300", &f200_password, "filers", none, ""},
    };
    int next_address = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = "127.0.1." + std::to_string(++next_address);
        const answer a = fetch(service->port(), c.name, c.filer,
                               c.password ? *c.password : empty_password, source.c_str());
        EXPECT_EQ(a.line, c.answer);
        EXPECT_EQ(a.content, c.content);
    }
    service.reset();

    // The log names the filer, the file and the result, and never a password.
    const std::string log = read_file(dir / "service.log");
    for (const char* text :
         {"filer=F100 ", "sent outbox/F100/notice.txt binary", "sent outbox/budget.txt binary",
          "filer=F999 file=notice.txt ", "refused: unknown filer or wrong password",
          "refused: no such file assessment.txt"})
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    for (const std::string* secret : {&f100_password, &f200_password, &wrong_password})
        EXPECT_EQ(log.find(*secret), std::string::npos) << *secret;
}

// Guesses through downloads count like guesses through uploads: they lock the
// filer out of both at the guessing address, and nowhere else. A public file
// needs no password and stays served.
TEST_F(outbox_test, password_guessing_through_downloads_locks_the_filer_out) {
    ASSERT_EQ(publish("notice.txt", "F100's notice\n", "F100"), 0);
    ASSERT_EQ(publish("budget.txt", "public budget\n", ""), 0);
    auto service = std::make_unique<service_process>(
        std::vector<std::string>{"serve", dir.string(), "--listen", "127.0.0.1:0"});
    const std::string locked = "REFUSED: too many attempts, try again in ";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(
            fetch(service->port(), "notice.txt", "F100", "guess " + std::to_string(i), "127.0.0.2")
                .line,
            "REFUSED: unknown filer or wrong password");
    EXPECT_EQ(fetch(service->port(), "notice.txt", "F100", f100_password, "127.0.0.2")
                  .line.rfind(locked, 0),
              0u);
    {
        line_peer peer(connect_loopback(service->port(), "127.0.0.2"));
        EXPECT_TRUE(client.import(read_greeting(peer).key_block));
        peer.send(wire_form(client.encrypt_to(
            service_user, upload_request("IRS1", "F100", f100_password, "a\r\n"))));
        EXPECT_EQ(peer.read_line().rfind(locked, 0), 0u);
    }
    EXPECT_EQ(fetch(service->port(), "notice.txt", "F100", f100_password).line, "OK");
    EXPECT_EQ(fetch(service->port(), "budget.txt", "", "", "127.0.0.2").content, "public budget\n");
    // Another filer is not locked out by guesses at this one.
    EXPECT_EQ(fetch(service->port(), "budget.txt", "F200", f200_password, "127.0.0.2").line, "OK");
}

TEST_F(outbox_test, publish_replaces_a_file_whole_and_outbox_lists_each_folder) {
    std::string output;
    ASSERT_EQ(publish("notice.txt", "first\n", "F100", &output), 0) << output;
    EXPECT_EQ(output, "Published notice.txt for filer F100\n");
    ASSERT_EQ(publish("notice.txt", "second, longer\n", "F100"), 0);
    ASSERT_EQ(publish("report.txt", "12345", "", &output), 0) << output;
    EXPECT_EQ(output, "Published report.txt as a public file\n");

    // The filer's folder is the service's alone, and nothing but the file
    // itself is left of the replacement.
    if (!on_postgres()) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / "outbox" / "F100").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(files_under(dir / "outbox" / "F100"),
                  std::vector<fs::path>{dir / "outbox" / "F100" / "notice.txt"});
        EXPECT_EQ(read_file(dir / "outbox" / "F100" / "notice.txt"), "second, longer\n");
    }

    EXPECT_EQ(listing("F100"), "15\tnotice.txt\n");
    EXPECT_EQ(listing(), "5\treport.txt\n"); // the filer's folder is not a public file
    EXPECT_EQ(listing("F200"), "");
    // The replacement is what a download gets.
    auto service = std::make_unique<service_process>(
        std::vector<std::string>{"serve", dir.string(), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(fetch(service->port(), "notice.txt", "F100", f100_password).content,
              "second, longer\n");
}

// The service runs as a user of its own (under systemd a dynamic one that
// owns the folder), while the operator publishes as root.
TEST_F(outbox_test, publish_by_root_gives_the_copy_to_the_outbox_owner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
    if (on_postgres()) GTEST_SKIP() << "a case of the folder store's files";
    const uid_t service_uid = 4242;
    const gid_t service_gid = 4343;
    ASSERT_EQ(::chown((dir / "outbox").c_str(), service_uid, service_gid), 0);
    ASSERT_EQ(publish("notice.txt", "for F100\n", "F100"), 0);
    ASSERT_EQ(publish("forms.txt", "for all\n", ""), 0);
    for (const fs::path& path : {dir / "outbox" / "F100", dir / "outbox" / "F100" / "notice.txt",
                                 dir / "outbox" / "forms.txt"}) {
        SCOPED_TRACE(path.string());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, service_uid);
        EXPECT_EQ(st.st_gid, service_gid);
    }
}

TEST_F(outbox_test, publish_refuses_what_no_filer_could_fetch_and_changes_nothing) {
    box.write("to-publish/.hidden", "x");
    fs::create_directories(box.root() / "to-publish" / "folder");
    ASSERT_EQ(publish("kept.txt", "kept\n", ""), 0);
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"an unknown filer", {"kept.txt", "--filer", "F999"}, "no filer F999"},
        {"a filer id that is no folder name", {"kept.txt", "--filer", "../F100"}, "cannot name"},
        {"a hidden name", {".hidden"}, "not a plain file name"},
        {"a folder", {"folder"}, "folder"},
        {"a missing file", {"absent.txt"}, "absent.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"publish", dir.string(),
                                      (box.root() / "to-publish" / c.args[0]).string()};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        std::string output;
        EXPECT_NE(run_service(args, {}, &output), 0);
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_EQ(listing(), "5\tkept.txt\n");
        EXPECT_EQ(listing("F100"), "");
        if (!on_postgres()) {
            EXPECT_EQ(files_under(dir / "outbox"),
                      std::vector<fs::path>{dir / "outbox" / "kept.txt"});
        }
    }
    if (on_postgres()) return;
    // A public file cannot take the place of a filer's folder, nor the other way round.
    ASSERT_EQ(publish("F100", "a public file named like a filer\n", ""), 0);
    std::string output;
    EXPECT_NE(publish("notice.txt", "x", "F100", &output), 0);
    EXPECT_NE(output.find("is not a folder"), std::string::npos) << output;
    ASSERT_EQ(publish("notice.txt", "x", "F200"), 0);
    EXPECT_NE(publish("F200", "x", "", &output), 0);
    EXPECT_EQ(read_file(dir / "outbox" / "F200" / "notice.txt"), "x");
}

} // namespace
} // namespace kestrane::test
