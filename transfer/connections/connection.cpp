// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "connection.h"

#include "base/exceptions.h"
#include "base/reporting.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrane {

connection::connection() : input_(new char[input_capacity]) {}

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
    if (!ended) {
        if (!quiet()) show_system_error("(Input line truncated.)");
        --count;
    }
    buffer[count] = '\0';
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
    do {
        cin(line.data(), line_limit);
    } while (line[0] == '\0');
    const std::string response = line.data();
    report_message(("Server response : " + response).c_str(), step_level);
    return response;
}

} // namespace kestrane
