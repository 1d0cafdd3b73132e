#include "transcript.h"

#include "progress_bar.h"
#include "terminal.h"

#include <cstdio>
#include <cstdlib>
#include <kestrane.h>
#include <memory>

namespace kestrane::cli {

namespace {

// Which count a progress run stands for; set by the level-1 line that starts the step.
enum class run_kind { other, sending, receiving };

output_mode mode;
transfer_record filled;
run_kind current_run = run_kind::other;
std::unique_ptr<progress_bar> bar; // only when standard error is a terminal

const std::string step_indent = "    ";
const std::string verdict_prefix = step_indent + "Server response : ";

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool is_step(const std::string& text) {
    return starts_with(text, step_indent) && text.size() > 4 && text[4] != ' ';
}

void on_message(const char* text) {
    const std::string line = text != nullptr ? text : "";
    if (starts_with(line, verdict_prefix)) filled.verdict = line.substr(verdict_prefix.size());
    if (is_step(line)) {
        const std::string step = line.substr(step_indent.size());
        if (step == "Uploading" || starts_with(step, "Requesting "))
            current_run = run_kind::sending;
        else if (step == "Downloading")
            current_run = run_kind::receiving;
        else
            current_run = run_kind::other;
    }
    transcript_line(line);
}

void on_progress(const char* count) {
    if (count == nullptr) {
        if (bar) bar->end();
        current_run = run_kind::other;
        return;
    }
    const long bytes = std::strtol(count, nullptr, 10);
    if (current_run == run_kind::sending && bytes > filled.bytes_sent) filled.bytes_sent = bytes;
    if (current_run == run_kind::receiving && bytes > filled.bytes_received)
        filled.bytes_received = bytes;
    if (bar) bar->update(bytes);
}

int on_box(void* /*context*/, void* /*owner*/, const char* caption, const char* text, int /*icon*/,
           int buttons) {
    const std::string line = std::string(caption) + ": " + one_line(text);
    if (buttons == KESTRANE_MB_OKCANCEL) {
        if (bar) bar->clear();
        // Without a person at the terminal the prompt is answered OK, so that
        // scripts can file onto removable media unattended.
        if (!interactive()) {
            complain(line);
            return KESTRANE_IDOK;
        }
        std::fflush(stdout);
        return ask_ok(line) ? KESTRANE_IDOK : KESTRANE_IDCANCEL;
    }
    complain(line);
    return KESTRANE_IDOK;
}

} // namespace

std::string one_line(const std::string& text) {
    std::string out;
    std::string pending;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!out.empty()) pending = ": ";
            continue;
        }
        out += pending;
        pending.clear();
        out += c;
    }
    return out;
}

void install_hooks(const output_mode& m) {
    mode = m;
    if (!mode.quiet && progress_terminal()) bar = std::make_unique<progress_bar>(stderr);
    INI.message_callback = on_message;
    INI.progress_callback = on_progress;
    kestrane_set_message_box_handler(on_box, nullptr);
}

const transfer_record& record() {
    return filled;
}

void transcript_line(const std::string& line) {
    if (mode.quiet || mode.json) return;
    if (bar) bar->clear();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void complain(const std::string& text) {
    if (bar) bar->clear();
    std::fflush(stdout);
    std::fprintf(stderr, "kestrane: %s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace kestrane::cli
