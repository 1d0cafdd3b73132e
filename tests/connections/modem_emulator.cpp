// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "modem_emulator.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace kestrane::test {

modem_emulator::modem_emulator(std::vector<modem_exchange> script) {
    int slave = -1;
    char name[256];
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    device_ = name;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    // Only the library holds the slave side, so that its closing shows here.
    ::close(slave);
    // Started last, because the thread uses master_ from its first step.
    thread_ = std::thread([this, script = std::move(script)]() mutable { run(std::move(script)); });
}

modem_emulator::~modem_emulator() {
    // The thread checks the flag between pumps, and master_ may be closed only once it has ended.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(master_);
}

std::string modem_emulator::received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool modem_emulator::wait_for_hang_up(int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!closed_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return closed_;
}

// Does one bounded step of reading. True means carry on, even if nothing came; false means the
// library opened the line and has closed it again.
bool modem_emulator::pump() {
    pollfd wait{master_, POLLIN, 0};
    if (::poll(&wait, 1, 50) <= 0) return true;
    char chunk[4096];
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n > 0) {
        opened_ = true;
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    // No slave holder: before the library opened the line that is only the
    // wait for it; afterwards the library has hung up.
    if (opened_) {
        closed_ = true;
        return false;
    }
    // With no slave open, poll() reports the hang-up at once, so this pause prevents a busy loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

void modem_emulator::run(std::vector<modem_exchange> script) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::size_t cursor = 0; // bytes of received_ already matched
    bool all_matched = true;
    for (const auto& exchange : script) {
        if (exchange.up_to) {
            std::size_t at = std::string::npos;
            while (!stop_ && std::chrono::steady_clock::now() < deadline &&
                   (at = received().find(exchange.expect, cursor)) == std::string::npos)
                if (!pump()) break;
            if (at == std::string::npos) {
                all_matched = false;
                break;
            }
            cursor = at;
        }
        const std::size_t want = cursor + exchange.expect.size();
        while (!stop_ && std::chrono::steady_clock::now() < deadline && received().size() < want)
            if (!pump()) break;
        if (received().compare(cursor, exchange.expect.size(), exchange.expect) != 0) {
            all_matched = false;
            break;
        }
        cursor = want;
        opened_ = true;
        std::size_t done = 0;
        while (done < exchange.reply.size()) {
            const ssize_t n =
                ::write(master_, exchange.reply.data() + done, exchange.reply.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    matched_ = all_matched;
    while (!stop_ && std::chrono::steady_clock::now() < deadline && pump()) {
    }
}

} // namespace kestrane::test
