// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The pinning file: what a conversation's pin check records, and what the
// file keeps of lines it does not understand.
#include "pgp_fixture.h"

#include "platform/program_path.h"
#include "trust/known_services.h"

#include <fstream>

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
    EXPECT_EQ(captured::messages[1],
              "        Known at filing.example:667 as Svc, now it names Other");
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

TEST_F(known_services_test, a_file_that_cannot_be_read_refuses_the_service) {
    fs::create_directories(platform::keyring_folder() +
                           "known-services"); // a folder where the file should be
    EXPECT_FALSE(trust::admit_service("filing.example:667", "AG-7", "Svc", "AAAA"));
}

} // namespace
} // namespace kestrane::test
