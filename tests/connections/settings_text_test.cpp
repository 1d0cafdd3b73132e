// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The two texts a user's settings turn into: the serial mode text and the
// TCP host text.
#include "connections/tcp_socket.h"
#include "platform/serial_port.h"
#include "sandbox.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using kestrane::platform::build_line_settings;
using kestrane::platform::line_settings;

// Feeds tables of texts to the parsers behind a user's serial and TCP settings, and checks which
// device a serial port number maps to. Each row holds a text and the values it must give, and each
// round parses into fresh variables, so no row sees an earlier row's result. Refused serial texts
// must also leave the caller's settings as they were.
struct mode_case {
    const char* text;
    long baud;
    char parity;
    int data;
    // Counted in halves so that 1.5 stop bits stays a whole number: stop=1 gives 2, stop=1.5 gives
    // 3, stop=2 gives 4.
    int stop_half_bits;
    bool xon;
};

// The rows also fix the defaults for what a text leaves out: no parity, 8 data bits and one stop
// bit, except at 110 baud. A short speed such as 96 means 9600, and upper case counts as lower.
TEST(mode_text, accepted_texts_set_the_line) {
    for (const mode_case& c : {
             mode_case{"baud=19200 parity=n data=8 stop=1", 19200, 'n', 8, 2, false},
             mode_case{"BAUD=96 PARITY=E DATA=7 STOP=2", 9600, 'e', 7, 4, false},
             mode_case{"  baud=2400   parity=o  ", 2400, 'o', 8, 2, false},
             mode_case{"baud=110", 110, 'n', 8, 4, false}, // the slowest speed's two stop bits
             mode_case{"baud=110 stop=1", 110, 'n', 8, 2, false},
             mode_case{"baud=1200 data=5 stop=1.5 parity=m", 1200, 'm', 5, 3, false},
             mode_case{"baud=57600 xon=on to=off odsr=on octs=off idsr=off dtr=hs rts=tg", 57600,
                       'n', 8, 2, true},
         }) {
        line_settings s;
        ASSERT_TRUE(build_line_settings(c.text, s)) << c.text;
        EXPECT_EQ(s.baud, c.baud) << c.text;
        EXPECT_EQ(s.parity, c.parity) << c.text;
        EXPECT_EQ(s.data_bits, c.data) << c.text;
        EXPECT_EQ(s.stop_half_bits, c.stop_half_bits) << c.text;
        EXPECT_EQ(s.xon_xoff, c.xon) << c.text;
    }
}

TEST(mode_text, rejected_texts_leave_the_settings_alone) {
    for (const char* text : {static_cast<const char*>(nullptr),
                             "",
                             "   ",
                             "baud=",
                             "baud=0",
                             "baud=fast",
                             "baud=-9600",
                             "parity=x",
                             "parity=no",
                             "data=9",
                             "data=4",
                             "data=",
                             "stop=3",
                             "stop=1.25",
                             "speed=9600",
                             "baud 9600",
                             "baud=9600,",
                             "xon=maybe",
                             "rts=tg=on",
                             "baud=19200 parity=n data=8 stop=1 extra"}) {
        line_settings s;
        // The last row names a good speed before its bad word, so a parser that stored values as
        // it went would overwrite this 1234 with 19200.
        s.baud = 1234;
        EXPECT_FALSE(build_line_settings(text, s)) << (text ? text : "(null)");
        EXPECT_EQ(s.baud, 1234);
    }
}

TEST(serial_device, a_port_is_named_by_the_environment_or_is_a_ttyS) {
    kestrane::test::sandbox sb;
    sb.setenv("KESTRANE_COM2", "/dev/pts/7");
    sb.unsetenv("KESTRANE_COM1");
    EXPECT_EQ(kestrane::platform::serial_device(2), "/dev/pts/7");
    // Port numbers start at 1 and ttyS devices at 0, hence port 1 is ttyS0.
    EXPECT_EQ(kestrane::platform::serial_device(1), "/dev/ttyS0");
}

// Port 0 means the text names no port, so a written ":0" has to be refused. Host and port count
// only when ok is true.
struct host_case {
    const char* text;
    bool ok;
    const char* host;
    int port;
};

TEST(host_text, names_addresses_and_ports) {
    for (const host_case& c : {
             host_case{"filing.example.org", true, "filing.example.org", 0},
             host_case{"filing.example.org:8667", true, "filing.example.org", 8667},
             host_case{"192.0.2.7:1", true, "192.0.2.7", 1},
             host_case{"[2001:db8::7]:667", true, "2001:db8::7", 667},
             host_case{"[::1]", true, "::1", 0},
             host_case{"::1", true, "::1", 0},
             host_case{"fe80::1%eth0", true, "fe80::1%eth0", 0},
             host_case{"host:0", false, "", 0},
             host_case{"host:65536", false, "", 0},
             host_case{"host:", false, "", 0},
             host_case{"host:12a", false, "", 0},
             host_case{"[::1", false, "", 0},
             host_case{"[::1]x", false, "", 0},
             host_case{"[::1]:", false, "", 0},
         }) {
        std::string host;
        // Neither a valid port nor the 0 for "none", so a parser that leaves the port unset is
        // noticed.
        int port = -1;
        ASSERT_EQ(kestrane::split_host_port(c.text, host, port), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

} // namespace
