// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "transcript.h"

#include "progress_bar.h"
#include "run_session.h"
#include "terminal.h"
#include "text_forms.h"

#include <cstdio>
#include <cstdlib>
#include <kestrane.h>
#include <memory>

namespace kestrane::cli {

namespace {

output_mode mode;
transfer_record filled;
std::unique_ptr<progress_bar> bar; // only when standard error is a terminal

void on_message(const char* text) {
    const std::string line = text != nullptr ? text : "";
    filled.message(line);
    transcript_line(line);
}

void on_progress(const char* count) {
    filled.progress(count);
    if (!bar) return;
    if (count == nullptr)
        bar->end();
    else
        bar->update(std::strtol(count, nullptr, 10));
}

int on_box(void* /*context*/, void* /*owner*/, const char* caption, const char* text, int /*icon*/,
           int buttons) {
    const std::string line = std::string(caption) + ": " + one_line(text);
    filled.box(caption, one_line(text));
    if (buttons == KESTRANE_MB_OKCANCEL) {
        if (bar) bar->clear();
        // Without a person at the terminal the prompt is answered OK, so that
        // scripts can file onto removable media unattended; the transcript says
        // so, and nothing on standard error pretends to ask.
        if (!interactive()) {
            transcript_line(line + " (nobody to ask: taken as OK)");
            return KESTRANE_IDOK;
        }
        std::fflush(stdout);
        if (ask_ok(line)) return KESTRANE_IDOK;
        filled.declined();
        return KESTRANE_IDCANCEL;
    }
    // A notice or an error of the library: a line of the transcript. The run's
    // one line on standard error, at its end, says what it means.
    transcript_line(line);
    return KESTRANE_IDOK;
}

} // namespace

void install_hooks(const output_mode& m, long progress_total) {
    mode = m;
    if (!mode.quiet && progress_terminal()) {
        bar = std::make_unique<progress_bar>(stderr);
        bar->set_total(progress_total);
    }
    INI.message_callback = on_message;
    INI.progress_callback = on_progress;
    kestrane_set_message_box_handler(on_box, nullptr);
    kestrane_session_set_message_box_handler(run_session(), on_box, nullptr);
}

const transfer_record& record() {
    return filled;
}

void forget_record() {
    filled = transfer_record{};
}

void transcript_line(const std::string& line) {
    if (mode.quiet || mode.json) return;
    if (bar) bar->clear();
    // A pipe gets the lines exactly as reported; a terminal gets no control characters.
    static const bool to_terminal = output_terminal();
    const std::string shown = to_terminal ? printable(line) : line;
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void complain(const std::string& text) {
    if (bar) bar->clear();
    std::fflush(stdout);
    static const bool to_terminal = progress_terminal();
    std::fprintf(stderr, "kestrane: %s\n", (to_terminal ? printable(text) : text).c_str());
    std::fflush(stderr);
}

} // namespace kestrane::cli
