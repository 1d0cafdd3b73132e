// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "com_modem.h"

#include "base/exceptions.h"
#include "base/reporting.h"
#include "platform/interruption.h"
#include "platform/last_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kestrane {

namespace {

// The modem's words for a call that failed or ended, each a whole line.
constexpr const char* result_words[] = {"RING", "NO CARRIER", "ERROR", "NO DIALTONE",
                                        "BUSY", "NO ANSWER",  "login", "TIMEOUT"};

// unique_ptr does not call its deleter for a null pointer, so a file that did not open never
// reaches fclose.
struct file_closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

void report_line_errors(const char* format, unsigned bits) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<int>(bits));
    report_message(text, step_level);
}

} // namespace

// A constructor that throws gets no destructor call, so the line is hung up by fail() itself and
// not by ~com_modem.
com_modem::com_modem(const char* dial, const char* definition, int port, int connect_limit_ms) {
    if (!handle.open(platform::serial_device(port))) fail(false);
    // Only what this line's own calls leave behind may show in a box.
    platform::set_last_error(0);

    platform::line_settings settings;
    if (definition == nullptr || definition[0] == '\0' ||
        !platform::build_line_settings(definition, settings))
        fail(false);
    // The time limits are the read and write calls' own; the kernel's queues
    // are fixed, so there are no queue sizes to set.
    if (!handle.configure(settings)) fail(false);

    const std::string command = dial != nullptr ? dial : "";
    report_message(("Dialing " + command).c_str(), step_level);
    sendstr((command + "\r").c_str());

    // Echo, "OK", blank lines and progress texts come before the connect
    // report; a result word ends the dialing inside cin.
    // Until the CONNECT the connect limit bounds the whole dialing; the idle
    // limit counts from there.
    dialing_ = platform::deadline(connect_limit_ms);
    // The word may stand anywhere in the line, so a report such as "CONNECT 19200" also ends the
    // loop.
    std::vector<char> line(line_limit);
    do {
        cin(line.data(), line_limit);
    } while (std::strstr(line.data(), "CONNECT") == nullptr);
    // From here on readbyte() starts a fresh idle limit for each call instead of sharing the
    // dialing deadline.
    dialing_.reset();
    report_message(line.data(), step_level);
}

com_modem::~com_modem() {
    hang_up();
}

void com_modem::hang_up() noexcept {
    if (!handle.is_open()) return;
    // What is still queued would otherwise go on down the line.
    handle.discard_output();
    handle.drop_dtr();
    platform::sleep_ms(hang_up_wait_ms); // long enough for any modem to notice
    handle.close();
}

// Shows the last system error, if there is one and quiet() allows it, before hanging up, as the
// calls in hang_up() could replace the code. The flag picks the exception: true for an error,
// false for a closed connection.
void com_modem::fail(bool is_error) {
    const int code = platform::last_error();
    if (code != 0 && !quiet()) {
        platform::set_last_error(code);
        show_system_error(nullptr);
    }
    hang_up();
    if (is_error) throw kstn_xcpt_conn_error();
    throw kstn_xcpt_conn_closed();
}

void com_modem::cancelled() {
    hang_up();
    throw kstn_xcpt_cancelled();
}

// Sets a nonzero code so that fail() has something to show, and ends as a closed connection.
void com_modem::timed_out() {
    platform::set_last_error(10060);
    fail(false);
}

char com_modem::readbyte() {
    if (!has_input()) check_deadline();
    const platform::deadline silence = dialing_ ? *dialing_ : platform::deadline(wait_limit_ms());
    while (!has_input()) {
        int slice = silence.remaining_ms();
        if (slice == 0) {
            check_deadline(!dialing_);
            timed_out();
        }
        if (slice < 0 || slice > read_slice_ms) slice = read_slice_ms;
        const long count = handle.read(input_space(), input_capacity, slice);
        if (count < 0) {
            if (platform::cancel_requested()) cancelled();
            fail(true);
        }
        if (count > 0) {
            input_received(static_cast<std::size_t>(count));
            break;
        }
        if (const unsigned errors = handle.take_line_errors(); errors != 0) {
            report_line_errors("COM read error (%d)", errors);
            fail(true);
        }
    }
    return take_input();
}

// The whole line must equal a result word: "BUSY" ends the call, "BUSY now" does not. The check
// also applies after dialing, to each line of a file being received.
void com_modem::cin(char* buffer, int size) {
    connection::cin(buffer, size);
    for (const char* word : result_words) {
        if (std::strcmp(buffer, word) == 0) {
            report_message(buffer, step_level);
            fail(true);
        }
    }
}

// The file ends with the second line that starts with five dashes, as in armored PGP text with its
// BEGIN and END lines; both are stored. The total counts text without line ends, and -1 closes the
// progress report.
void com_modem::recvfile(const char* path) {
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path, "wb"));
    std::vector<char> line(line_limit);
    int dash_lines = 0;
    long total = 0;
    while (dash_lines < 2) {
        cin(line.data(), line_limit);
        const std::size_t length = std::strlen(line.data());
        if (file) {
            std::fwrite(line.data(), 1, length, file.get());
            std::fputc('\n', file.get());
            std::fflush(file.get());
        }
        if (std::strncmp(line.data(), "-----", 5) == 0) ++dash_lines;
        total += static_cast<long>(length);
        check_download_size(static_cast<std::uint64_t>(total));
        report_progress(total);
    }
    report_progress(-1);
}

// Hands out the same lines as recvfile() in pieces, keeping its place between calls. A piece never
// spans two lines: 10 characters plus newline, asked for 4 at a time, come as 4, 4 and 3. Zero
// means the end, unless size was 0.
std::size_t com_modem::recvfile_part(char* buffer, std::size_t size) {
    if (file_ended_ || size == 0) return 0;
    if (file_offset_ == file_line_.size()) {
        // The closing line has been handed out completely by now, so the end is reported one call
        // after its last piece.
        if (file_dash_lines_ == 2) {
            file_ended_ = true;
            report_progress(-1);
            return 0;
        }
        file_line_.resize(line_limit);
        cin(file_line_.data(), line_limit);
        file_line_.resize(std::strlen(file_line_.c_str()));
        if (file_line_.compare(0, 5, "-----") == 0) ++file_dash_lines_;
        file_received_ += static_cast<long>(file_line_.size());
        check_download_size(static_cast<std::uint64_t>(file_received_));
        report_progress(file_received_);
        // Added after the count, so progress and the size check see the same totals as in
        // recvfile().
        file_line_ += '\n';
        file_offset_ = 0;
    }
    const std::size_t n = std::min(size, file_line_.size() - file_offset_);
    std::memcpy(buffer, file_line_.data() + file_offset_, n);
    file_offset_ += n;
    return n;
}

void com_modem::sendstr(const char* text) {
    check_deadline();
    const std::size_t length = std::strlen(text);
    const long written = handle.write(text, length, write_limit_ms);
    if (written > 0) count_sent(static_cast<std::size_t>(written));
    if (written < 0) {
        if (platform::cancel_requested()) cancelled();
        fail(true);
    }
    if (written != static_cast<long>(length)) {
        platform::set_last_error(ETIMEDOUT); // the line did not take the text in time
        fail(true);
    }
    if (const unsigned errors = handle.take_line_errors(); errors != 0) {
        report_line_errors("COM write error (%d)", errors);
        fail(true);
    }
}

} // namespace kestrane
