// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// modem_line - the service as a dial-up modem on a pseudo-terminal: the
// client side's device is linked at a path the client is pointed to; a dial
// command is answered with a connect message (or a failure word when told
// to), then the conversation runs over the line.
#pragma once

#include "conversation.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace kestrane::service {

struct modem_options {
    std::filesystem::path link;           // where the client's device appears
    std::string answer = "CONNECT 19200"; // or "BUSY", "NO CARRIER", ...
};

// Creates the pseudo-terminal, links its client side at `options.link`
// (replacing an old link, never another kind of file), prints
// "modem line at LINK" to standard output and answers calls until `stop` is
// set; then removes the link. Throws std::runtime_error when the line cannot
// be set up.
void serve_modem(const service_context& ctx, const modem_options& options,
                 const std::atomic<bool>& stop);

// True for the command lines a Hayes modem treats as a dial: "AT" (any case)
// followed by a command string holding a D.
bool is_dial_command(const std::string& line);

} // namespace kestrane::service
