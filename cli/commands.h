// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The three commands of the command line, each returning the exit status.
#pragma once

#include "transcript.h"

#include <optional>
#include <string>

namespace kestrane::cli {

// Exit statuses: a transfer result maps to 0 done, 2 stopped, 1 failed.
constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_stopped = 2;
constexpr int exit_not_confirmed = 3;
constexpr int exit_usage = 64;

// Where the secrets come from; never from an argument, which the process list shows.
struct secret_sources {
    bool password_stdin = false;   // the first line of standard input
    bool passphrase_stdin = false; // the next line of standard input
};

// Options of both transfers over the line; an empty optional leaves the
// setting as loaded, a given one is stored like the others.
struct line_options {
    std::optional<int> connect_timeout, idle_timeout; // seconds
    std::optional<std::string> phone;                 // the number the modem dials
    std::optional<int> com, baud;
    int retries = 0; // further tries of a failure before the request went out
};

// Options given on the command line; an empty optional leaves the setting as loaded.
struct upload_request {
    std::string file;
    std::optional<std::string> method, host, agency, filer_id, fax, email, amends, feedback;
    bool md5 = false;
    line_options line;
    bool again = false;           // send a filing the journal shows as accepted
    bool require_receipt = false; // an acceptance without a signed receipt fails
};

struct download_request {
    std::string remote, local; // local "-": standard output
    line_options line;
    std::optional<std::string> method, host, agency, filer_id;
    bool public_file = false; // no filer id and no password: the service's public files only
};

// The usage error as the one JSON object of a --json run: {"result":"usage","error":TEXT}.
void print_usage_json(const std::string& text);

int run_upload(const upload_request& request, const secret_sources& secrets,
               const output_mode& mode);
int run_download(const download_request& request, const secret_sources& secrets,
                 const output_mode& mode);
// Prints the settings the library loaded and the settings file's path; never the password.
int show_settings(const output_mode& mode);

} // namespace kestrane::cli
