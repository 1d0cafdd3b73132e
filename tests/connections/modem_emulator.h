// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A Hayes-style modem on a pseudo-terminal pair. The library opens the slave
// side as its serial port; the emulator answers on the master side from a
// script of exchanges: the exact bytes the library must send, and the bytes
// the modem (and the service behind it) send back. Every wait is bounded.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrane::test {

struct modem_exchange {
    std::string expect; // exact bytes the library sends next ("" sends at once)
    std::string reply;  // what the line sends back
    // When set, `expect` is where what the library sends next ends (the
    // request's end marker, say), and whatever comes before it is taken.
    bool up_to = false;
};

class modem_emulator {
  public:
    explicit modem_emulator(std::vector<modem_exchange> script);
    ~modem_emulator();
    modem_emulator(const modem_emulator&) = delete;
    modem_emulator& operator=(const modem_emulator&) = delete;

    // The slave device, for KESTRANE_COM<n>.
    const std::string& device() const { return device_; }

    // Everything the library has sent so far.
    std::string received();

    // True once the library has closed the line after having opened it,
    // waiting at most `limit_ms` for that.
    bool wait_for_hang_up(int limit_ms);

    // True when every exchange's expected bytes came exactly, in order.
    bool script_matched() const { return matched_; }

  private:
    void run(std::vector<modem_exchange> script);
    // Reads what is there (up to 50 ms); false once the library has closed.
    bool pump();

    int master_ = -1;
    std::string device_;
    std::thread thread_;
    std::mutex mutex_;
    std::string received_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> opened_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> matched_{false};
};

} // namespace kestrane::test
