// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "outcome.h"

#include <cstdlib>
#include <kestrane.h>

namespace kestrane::cli {

namespace {

// Turns the record of an unsuccessful transfer into one line for the user and decides whether
// another try could help. failure_line asks a chain of questions and returns at the first that
// fits, ending with whatever text was recorded last. Their order is part of the result, because
// one record can fit several of them. Errors of the line are worded by line_failure, whose empty
// answer lets the chain go on.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The library's step texts for the diskette, and the drive variables.
const char* drive_variable(int32_t method) {
    // Takes every method but drive A for drive B, as drive_name does, so the caller has to make
    // sure first that the method is a drive.
    return method == KESTRANE_METHOD_DRIVE_A ? "KESTRANE_DRIVE_A" : "KESTRANE_DRIVE_B";
}
const char* drive_name(int32_t method) {
    return method == KESTRANE_METHOD_DRIVE_A ? "A:" : "B:";
}

// Looks at the error code first, then at the modem's word, then at the box text, and returns an
// empty string when none of them points to the line.
std::string line_failure(const transfer_record& r, const transfer_context& c) {
    const std::string& host = r.host();
    const std::string where = c.method == KESTRANE_METHOD_DIALUP ? "the modem line" : host;
    switch (r.error_code()) {
    case 10061:
        return "cannot connect to " + host +
               ": connection refused (is the service running? is the host right?)";
    case 11001:
    case 11002:
    case 11003:
    case 11004:
        return "cannot connect to " + host + ": host not found (is the host name right?)";
    case 10051:
    case 10065:
        return "cannot connect to " + host + ": no route to the host (is the network up?)";
    // One code stands for two waits, told apart by whether the line was open. If not, the connect
    // limit ran out: with connect_limit 30 the text says "no answer within 30 s". If it was, the
    // service stayed silent for idle_limit seconds.
    case 10060:
        if (!r.line_open())
            return "cannot connect to " + where + ": no answer within " +
                   std::to_string(c.connect_limit) +
                   " s (is the host right? --connect-timeout allows longer)";
        return "the service at " + where + " said nothing for " + std::to_string(c.idle_limit) +
               " s (try again later; --timeout allows longer)";
    case 10054:
        return "the service at " + where + " reset the connection (try again later)";
    default:
        break;
    }
    if (r.modem_word() == "BUSY") return "the number is busy (try again later, or --retry N)";
    if (!r.modem_word().empty())
        return "the call failed: " + r.modem_word() +
               " (is the number right? is the modem on the line?)";
    // Comes after the modem words, so it speaks only when the modem gave none and the code had no
    // text of its own in the switch.
    if (c.method == KESTRANE_METHOD_DIALUP && !r.line_open() && r.error_code() != 0)
        return "cannot open the modem line: " + r.box_text() +
               " (is --com right? KESTRANE_COM<N> names another device)";
    if (r.box_text().find("[cin()]") != std::string::npos)
        return "the service at " + where + " closed the connection (try again later)";
    return {};
}

} // namespace

// Expects a result other than done; the value is used only near the end, to choose between
// "stopped" and "failed".
std::string failure_line(const transfer_record& r, int16_t result, const transfer_context& c) {
    const std::string& last = r.last_message();
    const std::string what = c.is_upload ? "upload" : "download";
    // Has to come before the request_sent() question: a record for which both hold must not be
    // told that nothing was filed.
    if (r.cancelled() && c.is_upload && r.request_left())
        return "upload cancelled by the user after the request had left: the agency may have "
               "it (kestrane history shows it unknown; sending it again is safe with services "
               "that recognise repeated filings)";
    if (r.cancelled() && c.is_upload && r.request_sent())
        return "upload cancelled by the user before the request had left: nothing was filed";
    // What remains here are downloads, and uploads cancelled before any request was sent.
    if (r.cancelled()) return what + " cancelled by the user";
    if (r.not_confirmed())
        return "the filing is not confirmed (" + r.not_confirmed_reason() +
               "): the agency may or may not have it; send it again, and a service that "
               "has it answers with its first receipt";
    // A limit the library enforced says which one ran out; a truncation box
    // shown on the way there is not the reason.
    if (const std::string stopped = "Stopped: "; starts_with(last, stopped))
        return what + " stopped: " + last.substr(stopped.size());
    // A drive message that matches neither text below leaves this block and goes on down the
    // chain.
    if (c.method == KESTRANE_METHOD_DRIVE_A || c.method == KESTRANE_METHOD_DRIVE_B) {
        if (!c.is_upload)
            return "a download needs --method tcp or dialup; the settings name a diskette";
        const char* variable = drive_variable(c.method);
        if (last == "Drive not found !") {
            const char* value = std::getenv(variable);
            // A variable set to nothing counts as not set, since it names no folder either.
            if (value == nullptr || value[0] == '\0') return std::string(variable) + " is not set";
            return std::string("drive ") + drive_name(c.method) + " (" + value +
                   ") holds no medium (mount one there, or mark the folder with a file "
                   ".kestrane-medium)";
        }
        if (last == "Diskette is not blank !")
            return std::string("the medium in drive ") + drive_name(c.method) +
                   " is not blank (insert a blank one)";
    }
    if (starts_with(last, "not a text filing: ")) return c.file + ": " + last;
    if (starts_with(last, "Cannot open ") || starts_with(last, "Cannot read ")) return last;
    if (starts_with(last, "No pass phrase for the local key"))
        return "no pass phrase for the local key (set KESTRANE_PASSPHRASE, or give it with "
               "--passphrase-stdin)";
    // The keyring's box only repeats that the key check could not start; the
    // step before it says what was missing.
    if (const std::string missing = "Trusted key file not found"; starts_with(last, missing))
        return "no trusted key file" + last.substr(missing.size()) +
               ": get the agency's trusted-keys.asc and run kestrane trust import FILE";
    if (r.box_caption() == "PGP Error") return "PGP: " + r.box_text();
    if (const std::string line = line_failure(r, c); !line.empty()) return line;
    // The identifying step being the last message means that no later one was recorded. Asked
    // after line_failure, so that a broken connection is not blamed on the agency id.
    if (starts_with(last, "Identifying agency ") && !r.agency().empty())
        return "agency " + r.agency() + " is not served by this service (is --agency right?)";
    if (r.wrong_passphrase())
        return "wrong pass phrase for the local key: the " + what +
               " could not be opened (check KESTRANE_PASSPHRASE or --passphrase-stdin)";
    // "OK" is the service's yes to a download: what failed came after it.
    if (r.verdict() && !(!c.is_upload && *r.verdict() == "OK"))
        return "the service refused the " + what + ": " + *r.verdict();
    // Last resort: no question fitted, so the recorded texts are passed on, the box before the
    // last message.
    const std::string ended = result == KESTRANE_STOPPED ? " stopped" : " failed";
    if (!r.box_caption().empty())
        return what + ended + ": " + r.box_caption() + ": " + r.box_text();
    return what + ended + (last.empty() ? std::string() : ": " + last);
}

bool worth_retrying(const transfer_record& r, int16_t result) {
    // Once a request was sent the service may have acted on it, so only a try that ended earlier
    // is repeated.
    if (result == KESTRANE_DONE || r.request_sent() || r.cancelled()) return false;
    if (starts_with(r.last_message(), "Stopped: the service's opening")) return true;
    switch (r.error_code()) {
    case 10061:
    case 10060:
    case 10051:
    case 10065:
    case 10064:
    case 10050:
    case 11001:
    case 11002:
        return true;
    default:
        // Reached with codes not listed above, 11003 and 11004 among them; then the modem's word
        // alone decides.
        return r.modem_word() == "BUSY" || r.modem_word() == "NO CARRIER" ||
               r.modem_word() == "NO ANSWER";
    }
}

} // namespace kestrane::cli
