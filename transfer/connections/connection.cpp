// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "connection.h"

#include "base/exceptions.h"
#include "base/reporting.h"
#include "platform/interruption.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace kestrane {

// Turns the bytes a derived line delivers into text lines and holds the conversation to its
// limits: download size, silence, an overall deadline and over-long lines. A derived readbyte()
// gets its waiting time from wait_limit_ms() and afterwards calls check_deadline(), in that order,
// since the first leaves in wait_cut_ what the second reads. A limit that is hit ends in an
// exception, not a return value. For output, drain() polls until everything counted as sent has
// left the queue.
connection::connection() : input_(new char[input_capacity]) {}

// A limit of 0 means none, and a total equal to the limit still passes.
void connection::check_download_size(std::uint64_t total) const {
    if (download_limit_ == 0 || total <= download_limit_) return;
    report_message(download_too_large(download_limit_).c_str(), detail_level);
    throw kstn_xcpt_conn_error{};
}

connection::~connection() = default;

void connection::cin(char* buffer, int size) {
    if (buffer == nullptr || size < 1) return; // no room even for the NUL
    int count = 0;
    bool ended = false;
    while (count < size) {
        const char byte = readbyte();
        buffer[count] = byte;
        if (byte == '\n') {
            ended = true;
            break;
        }
        if (byte != '\r') ++count; // a CR is overwritten by the next byte
    }
    // in_long_line_ outlives the call, so a long line read in five pieces adds one to long_lines_,
    // not five; only its LF clears the flag.
    if (ended) {
        in_long_line_ = false;
    } else {
        // One box per conversation: a peer sending nothing but over-long
        // lines would otherwise raise one for every piece.
        if (!in_long_line_ && ++long_lines_ == 1 && !quiet())
            show_system_error("(Input line truncated.)");
        in_long_line_ = true;
        if (long_lines_ > max_long_lines)
            stop_overrun("Stopped: the service sent more than " + std::to_string(max_long_lines) +
                         " over-long lines");
        // Here count equals size, so stepping back puts the NUL in the buffer's last place.
        --count;
    }
    buffer[count] = '\0';
}

void connection::set_deadline(int ms, std::string why, std::uint32_t bytes_per_second) {
    if (ms <= 0) {
        deadline_.reset();
        return;
    }
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    deadline_why_ = std::move(why);
    deadline_rate_ = bytes_per_second;
    // Only bytes received from now on extend the deadline, not those that came before it was set.
    received_at_deadline_ = received_;
}

// Each byte received since set_deadline() moves the end later: at 2000 bytes per second, 5000
// bytes add 2500 ms. deadline_ must be set; both callers test it first.
std::chrono::steady_clock::time_point connection::deadline_end() const noexcept {
    auto end = *deadline_;
    if (deadline_rate_ != 0)
        end +=
            std::chrono::milliseconds((received_ - received_at_deadline_) * 1000 / deadline_rate_);
    return end;
}

// Returns the shorter of the idle limit and the time to the deadline, noting in wait_cut_ whether
// the deadline decided. With an idle limit of 30000 ms, 12000 ms left gives 12000 and true; 45000
// ms left gives 30000 and false.
int connection::wait_limit_ms() const noexcept {
    wait_cut_ = false;
    if (!deadline_) return idle_ms_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline_end() - std::chrono::steady_clock::now())
                          .count();
    // A deadline already past gives 1 rather than 0, because an idle limit of 0 stands for no
    // limit.
    const int until_deadline = left <= 0          ? 1
                               : left > INT32_MAX ? INT32_MAX
                                                  : static_cast<int>(left);
    if (idle_ms_ > 0 && idle_ms_ < until_deadline) return idle_ms_;
    wait_cut_ = true;
    return until_deadline;
}

void connection::check_deadline(bool timed_out) {
    if (!deadline_) return;
    // A wait that the deadline cut short has reached it, even when the
    // clock's rounding woke it a moment early.
    if ((timed_out && wait_cut_) || std::chrono::steady_clock::now() >= deadline_end())
        stop_overrun(deadline_why_);
}

void connection::stop_overrun(const std::string& why) {
    if (!quiet()) report_message(why.c_str(), step_level);
    abort_line();
    throw kstn_xcpt_conn_closed();
}

void connection::stop_cancelled() {
    abort_line();
    throw kstn_xcpt_cancelled();
}

void connection::stop_silent() {
    abort_line();
    throw kstn_xcpt_conn_closed();
}

std::uint64_t connection::bytes_departed() noexcept {
    const std::uint64_t queued = unsent_bytes();
    // With 5000 bytes sent and 1200 queued, 3800 have departed. The test keeps the unsigned
    // subtraction from wrapping when the queue reports more than was counted.
    return queued < sent_ ? sent_ - queued : 0;
}

// Calls `departed` once at the start and again whenever the count changes, and returns only when
// it reaches sent_; a deadline, a cancel request or a stalled queue leaves by exception.
void connection::drain(const std::function<void(std::uint64_t)>& departed) {
    // No event tells when a queue has emptied: it is looked at every tick.
    static constexpr int tick_ms = 20;
    std::uint64_t last = bytes_departed();
    departed(last);
    auto moved = std::chrono::steady_clock::now();
    while (last < sent_) {
        check_deadline();
        check_line();
        if (!platform::pause_unless_cancelled(tick_ms)) stop_cancelled();
        const std::uint64_t now_departed = bytes_departed();
        const auto now = std::chrono::steady_clock::now();
        if (now_departed != last) {
            last = now_departed;
            // Any movement restarts the silence clock, so a slow line that keeps sending is not
            // stopped by the idle limit.
            moved = now;
            departed(last);
        } else if (idle_ms_ > 0 && now - moved >= std::chrono::milliseconds(idle_ms_)) {
            stop_silent();
        }
    }
    drained_upto_ = sent_;
}

std::size_t connection::take_input(char* buffer, std::size_t size) noexcept {
    const std::size_t n = std::min(size, end_ - next_);
    std::memcpy(buffer, input_.get() + next_, n);
    next_ += n;
    return n;
}

std::string connection::await_response() {
    report_message("Waiting for server response...", step_level);
    std::vector<char> line(line_limit);
    // Blank lines before the answer are skipped. cin() is virtual, so on a modem a result word
    // such as "NO CARRIER" raises here instead of being returned as the response.
    do {
        cin(line.data(), line_limit);
    } while (line[0] == '\0');
    const std::string response = line.data();
    report_message(("Server response : " + response).c_str(), step_level);
    return response;
}

} // namespace kestrane
