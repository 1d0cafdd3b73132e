// The library's hooks for the command line: messages become the transcript
// on standard output, counts the progress line on a terminal, message boxes
// clear lines on standard error, and the prompt a question on the terminal.
#pragma once

#include <optional>
#include <string>

namespace kestrane::cli {

struct output_mode {
    bool quiet = false; // no transcript, no progress
    bool json = false;  // no transcript; one JSON object at the end
};

// What a transfer's messages and counts told, for the summary.
struct transfer_record {
    std::optional<std::string> verdict; // the service's response line, without its prefix
    long bytes_sent = 0;                // the largest count of the run that sent the request
    long bytes_received = 0;            // the largest count of the run that received a file
};

// Installs the hooks in INI and the message-box handler; the record they fill
// lives until the process ends.
void install_hooks(const output_mode& mode);

// The record filled since install_hooks.
const transfer_record& record();

// Writes a line of the program's own to the transcript (standard output),
// unless the mode is quiet or JSON.
void transcript_line(const std::string& line);

// Writes "kestrane: " and `text` on standard error, clearing the progress line first.
void complain(const std::string& text);

// Box text on one line: its line breaks become ": ", trailing ones go.
std::string one_line(const std::string& text);

} // namespace kestrane::cli
