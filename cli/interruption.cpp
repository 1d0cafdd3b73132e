// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "interruption.h"

#include "run_session.h"

#include <chrono>
#include <csignal>
#include <kestrane.h>
#include <thread>

namespace kestrane::cli {

namespace {

// Turns the first SIGINT or SIGTERM into a cancel request and a second one into the signal's
// default action. The handler, received() and pause() share first_signal, which is set once and
// never cleared, so it can still be read after the old handlers are back.
volatile std::sig_atomic_t first_signal = 0;
struct sigaction before_int {
}, before_term{};

extern "C" void on_stop(int signal) {
    if (first_signal != 0) {
        // Asked twice: the user wants out now; the next run clears up.
        std::signal(signal, SIG_DFL);
        // The signal is blocked while its own handler runs, so the raised one takes effect when
        // on_stop returns.
        std::raise(signal);
        return;
    }
    first_signal = signal;
    cancel_run();
}

} // namespace

stop_on_signals::stop_on_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &before_int);
    ::sigaction(SIGTERM, &action, &before_term);
}

stop_on_signals::~stop_on_signals() {
    ::sigaction(SIGINT, &before_int, nullptr);
    ::sigaction(SIGTERM, &before_term, nullptr);
}

int stop_on_signals::received() {
    return first_signal;
}

bool stop_on_signals::pause(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (first_signal != 0) return false;
        // Short naps bound the delay after a signal to about 50 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return first_signal == 0;
}

} // namespace kestrane::cli
