// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The plain sentence above a library box: for each error a filer can act on,
// what happened at which service and what to do next; nothing for the rest,
// whose own text is all the box shows.
#include "error_box.h"

#include <gtest/gtest.h>

namespace {

struct plain_case {
    const char* caption;
    const char* text;
    const char* host;
    const char* sentence; // empty: the box keeps the library's text alone
};

const plain_case plain_cases[] = {
    {"ERROR 10061", "Connection refused\r\n[tcp_socket()]", "127.0.0.1:6679",
     "No filing service answered at 127.0.0.1:6679. Check the host on the Configure page."},
    {"ERROR 11001", "Host not found\r\n[tcp_socket()]", "filing.example.org:667",
     "The host filing.example.org:667 was not found. Check the host on the Configure page."},
    {"ERROR 11004", "Valid name, no data record\r\n", "filing.example.org",
     "The host filing.example.org was not found. Check the host on the Configure page."},
    {"ERROR 10060", "Connection timed out\r\n", "10.0.0.9:667",
     "The filing service at 10.0.0.9:667 did not answer in time. Try again later. Check the "
     "host on the Configure page."},
    {"ERROR 10051", "Network is unreachable\r\n", "10.0.0.9:667",
     "The network cannot reach 10.0.0.9:667. Check the network connection. Check the host on "
     "the Configure page."},
    {"ERROR 10054", "Connection reset by peer\r\n", "10.0.0.9:667",
     "The filing service at 10.0.0.9:667 closed the connection. Try again later."},
    // No host in the settings: the sentence still reads.
    {"ERROR 10061", "Connection refused\r\n", "",
     "No filing service answered at the host set. Check the host on the Configure page."},
    {"PGP Error", "Could not initialize PGP keyrings", "10.0.0.9:667",
     "The local key pair could not be prepared. The transcript of the filing window says why."},
    // Errors without a step of the filer's: the library's words alone.
    {"ERROR 10055", "No buffer space available\r\n", "10.0.0.9:667", ""},
    {"ERROR", "Connection refused\r\n", "10.0.0.9:667", ""},
    {"ERROR x10061", "Connection refused\r\n", "10.0.0.9:667", ""},
    {"PGP Error", "Bad signature", "10.0.0.9:667", ""},
    {"KESTRANE", "Insert the diskette in drive A:", "", ""},
};

TEST(error_box_test, plain_words_say_what_happened_and_what_to_do) {
    for (const plain_case& c : plain_cases) {
        SCOPED_TRACE(std::string(c.caption) + " / " + c.text);
        EXPECT_EQ(plain_words(QString::fromLatin1(c.caption), QString::fromLatin1(c.text),
                              QString::fromLatin1(c.host))
                      .toStdString(),
                  c.sentence);
    }
}

} // namespace
