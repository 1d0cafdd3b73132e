// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The pinning file: what a conversation's pin check records, and what the
// file keeps of lines it does not understand.
#include "pgp_fixture.h"

#include "platform/program_path.h"
#include "platform/sockets.h"
#include "trust/known_services.h"
#include "utc_time.h"

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

using known_services_test = library_test;

TEST_F(known_services_test, the_pin_records_follows_a_rekey_and_refuses_another_identity) {
    const fs::path file = platform::keyring_folder() + "known-services";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(trust::known_services_path(), file.string());
    {
        std::ofstream damaged(file);
        damaged << "a line that is no pin\n";
    }

    ASSERT_TRUE(trust::admit_service("filing.example:667", "AG-7", "Svc", "AAAA"));
    const auto first = trust::known_services::load(file);
    ASSERT_TRUE(first && first->pins().size() == 1);
    const trust::pin recorded = first->pins()[0];
    EXPECT_EQ(recorded.user_id, "Svc");
    EXPECT_EQ(recorded.first_seen, recorded.last_seen);
    EXPECT_EQ(recorded.first_seen.size(), 20u);

    captured::clear();
    ASSERT_TRUE(trust::admit_service("filing.example:667", "AG-7", "Svc", "BBBB"));
    EXPECT_EQ(captured::messages,
              std::vector<std::string>{"        Service key changed: Svc was AAAA, now BBBB"});
    const auto rekeyed = trust::known_services::load(file);
    ASSERT_TRUE(rekeyed && rekeyed->pins().size() == 1);
    EXPECT_EQ(rekeyed->pins()[0].fingerprint, "BBBB");
    EXPECT_EQ(rekeyed->pins()[0].first_seen, recorded.first_seen);

    captured::clear();
    EXPECT_FALSE(trust::admit_service("filing.example:667", "AG-7", "Other", "CCCC"));
    ASSERT_GE(captured::messages.size(), 2u);
    EXPECT_EQ(captured::messages[0], "        Service identity changed");
    EXPECT_EQ(captured::messages[1], "        Known for agency AG-7 as Svc (seen at "
                                     "filing.example:667), now filing.example:667 names Other");
    EXPECT_EQ(trust::known_services::load(file)->pins()[0].fingerprint, "BBBB");

    // Another agency at the same host is another pin; forget takes both.
    ASSERT_TRUE(trust::admit_service("filing.example:667", "AG-8", "Other", "CCCC"));
    auto list = trust::known_services::load(file);
    EXPECT_EQ(list->forget("FILING.example:667"), 2);
    ASSERT_TRUE(list->save(file));
    const std::string text = read_file(file);
    EXPECT_NE(text.find("a line that is no pin\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("filing.example"), std::string::npos) << text;
}

// Every spelling of one endpoint is written the same; the default port is
// the services database's "kestrane", else 667.
TEST(endpoint_spelling, every_form_of_an_address_has_one_spelling) {
    const int listed = platform::service_port("kestrane");
    const std::string port = ":" + std::to_string(listed > 0 ? listed : 667);
    const struct {
        std::string written;
        std::string canonical;
    } cases[] = {
        {"127.0.0.1:6670", "127.0.0.1:6670"},
        {"LOCALHOST:6670", "localhost:6670"},
        {"localhost.:6670", "localhost:6670"},
        {"127.1:6670", "127.0.0.1:6670"},
        {"127.0.0.01:6670", "127.0.0.1:6670"},
        {"0x7f.1:6670", "127.0.0.1:6670"},
        {"[::ffff:127.0.0.1]:6670", "127.0.0.1:6670"},
        {"[0:0::1]:6670", "[::1]:6670"},
        {"::1", "[::1]" + port},
        {"Filing.Example.", "filing.example" + port},
        {"filing.example" + port, "filing.example" + port},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::canonical_endpoint(c.written, 667), c.canonical) << c.written;
    EXPECT_EQ(platform::canonical_dial("ATDT 555-0100"), "modem:atdt5550100");
    EXPECT_EQ(platform::canonical_dial("atdt5550100"), "modem:atdt5550100");
}

// The pin holds for the agency wherever it is reached; a key the authority
// proved for the pinned identity is a re-key at every endpoint.
TEST_F(known_services_test, the_agency_keeps_its_identity_at_every_endpoint) {
    const std::string file = trust::known_services_path();
    fs::create_directories(platform::keyring_folder());
    // Written before endpoints had one spelling: read as today's.
    std::ofstream(file)
        << "127.1:6670\tSEC\tSvc\tAAAA\t2026-01-01T00:00:00Z\t2026-01-01T00:00:00Z\n";
    EXPECT_EQ(trust::known_services::load(file)->pins().at(0).host, "127.0.0.1:6670");

    captured::clear();
    EXPECT_FALSE(trust::admit_service(trust::service_place("other.example:1", nullptr), "SEC",
                                      "Other", "CCCC"));
    EXPECT_EQ(captured::messages.at(0), "        Service identity changed");

    captured::clear();
    ASSERT_TRUE(trust::admit_service(trust::service_place("LOCALHOST:6670", nullptr), "SEC", "Svc",
                                     "BBBB"));
    EXPECT_EQ(captured::messages,
              std::vector<std::string>{"        Service key changed: Svc was AAAA, now BBBB"});
    const auto list = trust::known_services::load(file);
    ASSERT_EQ(list->pins().size(), 2u);
    for (const auto& p : list->pins()) EXPECT_EQ(p.fingerprint, "BBBB") << p.host;
    EXPECT_EQ(list->agency_pin("SEC")->host, "localhost:6670");
    // Forgetting an endpoint forgets its agencies' pins whole.
    auto edited = *list;
    EXPECT_EQ(edited.forget("127.1:6670"), 1);
    EXPECT_TRUE(edited.pins().empty());
}

// A pin that cannot be written: the run says so at step level and sends
// nothing, unless the key it proved was pinned already.
// Writes the pinning file with every pin last seen at `when`.
void seen_last_at(const std::string& when) {
    auto list = trust::known_services::load(trust::known_services_path());
    ASSERT_TRUE(list);
    std::vector<trust::pin> pins = list->pins();
    for (auto& p : pins) {
        p.last_seen = when;
        list->put(p);
    }
    ASSERT_TRUE(list->save(trust::known_services_path()));
}

TEST_F(known_services_test, a_pin_that_cannot_be_written_fails_unless_the_key_was_pinned) {
    ASSERT_TRUE(trust::admit_service("filing.example:667", "AG-7", "Svc", "AAAA"));
    seen_last_at("2020-01-01T00:00:00Z"); // so that meeting it again writes the file
    const struct {
        const char* name;
        const char* agency;
        const char* fingerprint;
        bool goes_on;
    } cases[] = {
        {"the pinned key again", "AG-7", "AAAA", true},
        {"a re-key", "AG-7", "BBBB", false},
        {"an agency met for the first time", "AG-8", "AAAA", false},
    };
    // No file may grow past a few bytes: the save fails, for root too.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured::clear();
        rlimit tiny = before;
        tiny.rlim_cur = 8;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        const bool admitted =
            trust::admit_service("filing.example:667", c.agency, "Svc", c.fingerprint);
        ::setrlimit(RLIMIT_FSIZE, &before);
        EXPECT_EQ(admitted, c.goes_on);
        ASSERT_FALSE(captured::messages.empty());
        EXPECT_EQ(
            captured::messages.back().rfind("    Cannot write " + trust::known_services_path(), 0),
            0u)
            << captured::messages.back();
    }
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(trust::known_services::load(trust::known_services_path())->pins().size(), 1u);
}

// A run that meets the service it met within the hour, with the same key,
// writes nothing; whatever else changes is written at once, and a last-seen
// time over an hour old (or ahead of the clock) is brought up to date.
TEST_F(known_services_test, the_file_is_written_when_a_pin_changes_or_its_last_seen_is_stale) {
    const std::string path = trust::known_services_path();
    const auto identity = [&] {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::string();
        return std::to_string(st.st_ino) + "@" + std::to_string(st.st_ctim.tv_sec) + "." +
               std::to_string(st.st_ctim.tv_nsec);
    };
    const std::string recent = utc_text(std::time(nullptr) - 600);
    const struct {
        const char* name;
        const char* last_seen; // of every pin before the run; null, as admitted
        const char* place;
        const char* fingerprint;
        bool written;
    } cases[] = {
        {"the same service again", nullptr, "filing.example:667", "AAAA", false},
        {"seen ten minutes ago", recent.c_str(), "filing.example:667", "AAAA", false},
        {"seen two hours ago", "2020-01-01T00:00:00Z", "filing.example:667", "AAAA", true},
        {"seen ahead of the clock", "2999-01-01T00:00:00Z", "filing.example:667", "AAAA", true},
        {"a new endpoint", nullptr, "filing2.example:667", "AAAA", true},
        {"a re-key", nullptr, "filing.example:667", "BBBB", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        ASSERT_TRUE(trust::admit_service("filing.example:667", "AG-7", "Svc", "AAAA"));
        if (c.last_seen != nullptr) seen_last_at(c.last_seen);
        const std::string before = identity();
        const auto pins_before = trust::known_services::load(path)->pins();
        ASSERT_TRUE(trust::admit_service(c.place, "AG-7", "Svc", c.fingerprint));
        EXPECT_EQ(identity() != before, c.written);
        const auto after = trust::known_services::load(path);
        ASSERT_TRUE(after);
        const trust::pin* here = after->find(c.place, "AG-7");
        ASSERT_NE(here, nullptr);
        EXPECT_EQ(here->fingerprint, c.fingerprint);
        if (!c.written) {
            EXPECT_EQ(after->pins()[0].last_seen, pins_before[0].last_seen);
        }
    }
}

TEST_F(known_services_test, a_file_that_cannot_be_read_refuses_the_service) {
    // Pins that cannot be read must not pass for an empty list, or every service would be admitted
    // as a first contact.
    fs::create_directories(platform::keyring_folder() +
                           "known-services"); // a folder where the file should be
    EXPECT_FALSE(trust::admit_service("filing.example:667", "AG-7", "Svc", "AAAA"));
}

} // namespace
} // namespace kestrane::test
