// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The stream that takes stderr's place (drop_rnp_console_log): RNP's lines
// go, in whatever pieces RNP prints them; everything else comes out at once
// and whole, and descriptor 2 stays the terminal it was. Each case runs in a
// child process, since the stream is the process's.
#include "rnp_quiet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using kestrane::rnp_line;

// What the child wrote to descriptor 2 (a pipe), having run `work` with the
// filter in place and left through exit().
std::string written_by(const std::function<void()>& work) {
    // p[0] stays with the parent for reading; p[1] becomes the child's descriptor 2.
    int p[2];
    if (::pipe(p) != 0) return "<no pipe>";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(p[1], STDERR_FILENO);
        ::close(p[0]);
        ::close(p[1]);
        // The order matters: descriptor 2 is already the pipe when the filter takes over, so
        // whatever the filter lets through ends up with the parent.
        kestrane::drop_rnp_console_log();
        work();
        // Leaving through exit() runs the exit handlers and flushes stdio, which the case without
        // a final line feed depends on. It also keeps the child from returning into the test
        // runner and running the remaining tests a second time.
        std::exit(0);
    }
    ::close(p[1]);
    std::string out;
    char buffer[4096];
    // The read returns 0 only when no write end is open any more, so the parent has to close its
    // own p[1] before this loop or it would wait forever. Reading to the end before waitpid also
    // keeps a child with much output from blocking on a full pipe.
    for (ssize_t n; (n = ::read(p[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(p[0]);
    ::waitpid(child, nullptr, 0);
    return out;
}

// As RNP's logging macro prints: the prefix, the text and the line feed
// in three calls.
void rnp_says(const char* text) {
    // Gives "[init_encrypted_src() ./src/librepgp/stream-parse.cpp:2170] ". The blank after the
    // bracket belongs to the prefix; without it the line would not count as RNP's.
    std::fprintf(stderr, "[%s() %s:%d] ", "init_encrypted_src", "./src/librepgp/stream-parse.cpp",
                 2170);
    std::fprintf(stderr, "%s", text);
    std::fputc('\n', stderr);
}

TEST(rnp_console, drops_rnp_lines_and_passes_everything_else_as_it_was) {
    struct write_case {
        const char* name;
        std::function<void()> work;
        std::string expected;
    };
    // Two rows near the end hold starts that could still grow into an RNP prefix: "[f() " with 600
    // letters after it, and "[unfinished" cut off by the exit. Neither becomes one, so every byte
    // held back until then has to come out.
    const write_case cases[] = {
        {"an RNP line between two of ours",
         [] {
             std::fputs("kestrane: first\n", stderr);
             rnp_says("failed to obtain decrypting key or password");
             std::fputs("kestrane: second\n", stderr);
         },
         "kestrane: first\nkestrane: second\n"},
        {"several RNP lines in one write",
         [] { std::fputs("[a() ./src/x.cpp:1] one\n[b::c() src/y.cpp:22] two\nours\n", stderr); },
         "ours\n"},
        {"text of ours that begins with a bracket",
         [] {
             // Four near misses: the first two have no "()" after a name, the third has a blank
             // where the file name and line number should be, and the last lacks the blank after
             // the closing bracket.
             std::fputs("[1/3] step\n[x] done\n[f() no line] text\n[f() ./a.cpp:1]no blank\n",
                        stderr);
         },
         "[1/3] step\n[x] done\n[f() no line] text\n[f() ./a.cpp:1]no blank\n"},
        {"a progress line redrawn without line feeds",
         [] {
             // None of these pieces starts with a bracket, so the first byte already settles that
             // they are not RNP's, and the carriage returns have to arrive unchanged.
             std::fputs("\r| 10 KiB", stderr);
             std::fputs("\r/ 20 KiB", stderr);
             std::fputs("\r\n", stderr);
         },
         "\r| 10 KiB\r/ 20 KiB\r\n"},
        {"a bracket in the middle of a line",
         [] {
             // The bracket opens the second write but not the line. A prefix counts only at the
             // start of a line, whatever the division into writes.
             std::fputs("see ", stderr);
             std::fputs("[f() ./a.cpp:1] here\n", stderr);
         },
         "see [f() ./a.cpp:1] here\n"},
        {"std::cerr and perror pass",
         [] {
             std::cerr << "through cerr\n" << std::flush;
             // Set after the std::cerr output, which could itself change errno, and right before
             // perror, which turns it into the text expected below.
             errno = ENOENT;
             std::perror("opening");
         },
         "through cerr\nopening: No such file or directory\n"},
        {"a line of another thread between the pieces of RNP's",
         [] {
             // The join fixes the order: prefix, the other thread's whole line, then RNP's text.
             // The other line must pass although an RNP line is still open, the text must still be
             // dropped, and "after" shows that the dropping ends with RNP's line feed.
             std::fputs("[init_encrypted_src() ./src/librepgp/stream-parse.cpp:2170] ", stderr);
             std::thread([] { std::fputs("kestrane: ours\n", stderr); }).join();
             std::fputs("failed to obtain decrypting key or password\n", stderr);
             std::fputs("after\n", stderr);
         },
         "kestrane: ours\nafter\n"},
        {"a long line of ours that begins like RNP's",
         [] { std::fputs(("[f() " + std::string(600, 'p') + " tail\n").c_str(), stderr); },
         "[f() " + std::string(600, 'p') + " tail\n"},
        {"a last line of ours without its line feed, at exit",
         [] { std::fputs("[unfinished", stderr); }, "[unfinished"},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written_by(c.work), c.expected);
    }
}

TEST(rnp_console, a_terminal_on_descriptor_2_stays_a_terminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(slave, STDERR_FILENO);
        // Had the call put a pipe over descriptor 2, isatty would no longer return 1 and the child
        // would exit with 1.
        kestrane::drop_rnp_console_log();
        std::exit(::isatty(STDERR_FILENO) == 1 ? 0 : 1);
    }
    // With -1 left in place by a failed waitpid, WIFEXITED is false, so the check below fails
    // instead of passing on an unset value.
    int status = -1;
    ::waitpid(child, &status, 0);
    ::close(slave);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(rnp_console, tells_rnp_prefixes_from_the_first_bytes) {
    // The answer is maybe while the bytes could still grow into a prefix, yes once the prefix is
    // complete, and no as soon as a byte cannot fit. "...cpp:809]" is still maybe; a blank after
    // it makes yes, an "x" makes no. Text after a complete prefix does not change the answer, and
    // a function name may contain colons and a tilde.
    const std::pair<const char*, rnp_line> prefixes[] = {
        {"", rnp_line::maybe},
        {"[", rnp_line::maybe},
        {"[signed_validate_signature", rnp_line::maybe},
        {"[signed_validate_signature() ./src/librepgp/stream-parse.cpp:80", rnp_line::maybe},
        {"[signed_validate_signature() ./src/librepgp/stream-parse.cpp:809]", rnp_line::maybe},
        {"[signed_validate_signature() ./src/librepgp/stream-parse.cpp:809] ", rnp_line::yes},
        {"[pgp::Key::~Key() src/lib/key.cpp:9] x", rnp_line::yes},
        {"x[f() a.cpp:1] ", rnp_line::no},
        {"[] ", rnp_line::no},
        {"[f ", rnp_line::no},
        {"[f() a.cpp] ", rnp_line::no},
        {"[f() a.cpp:] ", rnp_line::no},
        {"[f() a.cpp:1x] ", rnp_line::no},
        {"[f() a b.cpp:1] ", rnp_line::no},
        {"[f() :1] ", rnp_line::no},
        {"[f() a.cpp:1]x", rnp_line::no},
        {"\r[f() a.cpp:1] ", rnp_line::no},
    };
    for (const auto& [text, expected] : prefixes) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kestrane::rnp_diagnostic_prefix(text), expected);
    }
}

} // namespace
