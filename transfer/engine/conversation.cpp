// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "conversation.h"

#include "base/exceptions.h"
#include "base/session.h"
#include "base/temp_file.h"
#include "connections/com_modem.h"
#include "connections/connection.h"
#include "connections/tcp_socket.h"
#include "download_exchange.h"
#include "kestrane.h"
#include "pgp/key_manager.h"
#include "pgp/keyring_lock.h"
#include "platform/last_error.h"
#include "reporting.h"
#include "settings.h"
#include "tokens.h"
#include "transfer_journal.h"
#include "trust/known_services.h"
#include "trust/service_key.h"
#include "upload_exchange.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace kestrane {

namespace {

// Clamps in seconds before multiplying, so a huge setting is never itself multiplied: 30 gives
// 30000, and zero or less gives 0, meaning no limit.
int limit_ms(int32_t seconds) {
    if (seconds <= 0) return 0;
    return (seconds > max_timeout ? max_timeout : seconds) * 1000;
}

std::unique_ptr<connection> open_connection(const char* host, bool is_upload) {
    const int connect_ms = limit_ms(limits().ConnectTimeout);
    std::unique_ptr<connection> link;
    if (ini().Comm_Method == KESTRANE_METHOD_TCPIP) {
        link =
            std::make_unique<tcp_socket>(host, "kestrane", tcp_socket::kestrane_port, connect_ms);
    } else {
        char mode[1024];
        std::snprintf(mode, sizeof mode, "baud=%ld parity=%c data=%c stop=%s",
                      static_cast<long>(comstate().COMbaud), comstate().COMparity,
                      comstate().COMdata, comstate().COMstop);
        link = std::make_unique<com_modem>(is_upload ? comstate().COMdial : comstate().COMdial_dnld,
                                           mode, comstate().COMport, connect_ms);
    }
    link->set_idle_limit(limit_ms(limits().IdleTimeout));
    return link;
}

// The slowest a conversation's bytes may move, in bytes a second: over TCP/IP
// 1 MiB a minute; over the modem line a quarter of its nominal rate (ten
// bits a byte).
std::uint32_t minimum_rate() {
    if (ini().Comm_Method == KESTRANE_METHOD_TCPIP) return 16 * 1024;
    const long baud = comstate().COMbaud > 0 ? comstate().COMbaud : 9600;
    return static_cast<std::uint32_t>(std::max(1L, baud / 40));
}

// What the opening may take; the line that says it passed.
void limit_the_opening(connection& link) {
    link.set_deadline(limit_ms(limits().OpeningTimeout),
                      "Stopped: the service's opening (greeting to proven key) took longer than " +
                          std::to_string(limits().OpeningTimeout) + " s (setting OpeningTimeout)");
}

// The whole conversation, from the line's opening, may take the opening
// and idle limits together plus the transfer's bytes at the minimum rate:
// twice the filing's size for an upload (the request is armoured), the bytes
// received so far for a download. With either limit off there is none.
void limit_the_conversation(connection& link, const char* file, const transfer_state& transfer) {
    const bool is_upload = transfer.is_upload;
    if (limits().OpeningTimeout <= 0 || limits().IdleTimeout <= 0) {
        link.set_deadline(0, {});
        return;
    }
    const std::uint32_t rate = minimum_rate();
    std::int64_t ms = static_cast<std::int64_t>(limit_ms(limits().OpeningTimeout)) +
                      limit_ms(limits().IdleTimeout);
    if (is_upload) {
        struct stat about {};
        if (file != nullptr && ::stat(file, &about) == 0)
            ms += static_cast<std::int64_t>(about.st_size) * 2 * 1000 / rate;
    }
    ms -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                transfer.opened)
              .count();
    link.set_deadline(static_cast<int>(std::clamp<std::int64_t>(ms, 1, INT32_MAX)),
                      "Stopped: the conversation took longer than its limit (OpeningTimeout and "
                      "IdleTimeout together, plus the transfer's bytes at " +
                          std::to_string(rate) + " bytes a second)",
                      is_upload ? 0 : rate);
}

// After a cancel: whether the agency may have the request, as the journal has it.
void report_cancelled(bool request_left, bool is_upload) {
    report_message("Cancelled by the user", step_level);
    if (!is_upload) return;
    report_message(request_left
                       ? "The request had left in full before the cancel: the agency may have "
                         "the filing (journal state unknown); sending it again is safe with "
                         "services that recognise repeated filings"
                       : "The request had not left in full: nothing was filed",
                   detail_level);
}

struct file_closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

struct line_buffer {
    std::vector<char> text = std::vector<char>(line_limit);
    const char* read(connection& link) {
        link.cin(text.data(), line_limit);
        return text.data();
    }
};

} // namespace

std::string identify_service(connection& link) {
    report_message("Identifying KESTRANE service", step_level);
    line_buffer line;
    // Lines that do not match are skipped; without a match the loop ends when cin raises.
    for (;;) {
        const auto tokens = leading_tokens(line.read(link), 2);
        if (tokens.size() == 2 && tokens[0] == "KESTRANE:") {
            const std::string user(tokens[1]);
            report_message(user.c_str(), detail_level);
            return user;
        }
    }
}

int identify_agency(connection& link, const char* agency) {
    std::string text = "Identifying agency ";
    text += agency;
    report_message(text.c_str(), step_level);
    line_buffer line;
    for (;;) {
        const auto tokens = leading_tokens(line.read(link), 2);
        // Entity lines for other agencies are passed over; the first line of another kind, or one
        // with fewer than two tokens, ends the search with 0.
        if (tokens.size() < 2 || tokens[0] != "Entity:") return 0;
        if (tokens[1] == agency) return 1;
    }
}

int receive_server_key(connection& link, const std::string& service_key_user,
                       std::string* fingerprint, const service_pin* pin, std::string* features) {
    report_message("Receiving server public key", step_level);
    temp_file key_file("zev");
    // Closed on every way out, a line that fails in the middle of the block included.
    std::unique_ptr<std::FILE, file_closer> file(
        key_file.valid() ? std::fopen(key_file.name(), "wb") : nullptr);
    std::FILE* out = file.get();
    if (out == nullptr) {
        platform::set_last_error(errno);
        show_system_error("[receive_server_key()]");
        return 0;
    }
    line_buffer line;
    int markers = 0;
    bool written = true;
    std::size_t block_size = 0;
    while (markers < 2) {
        const char* text = line.read(link);
        if (std::strncmp(text, "-----", 5) == 0) {
            report_message(text, detail_level);
            ++markers;
        }
        if (markers == 0) continue;
        // A block that never ends would otherwise fill the disk for as long
        // as the service cares to send.
        block_size += std::strlen(text) + 2;
        if (block_size > key_block_limit) {
            report_message("Server public key block too long", detail_level);
            return 0;
        }
        written = std::fputs(text, out) >= 0 && std::fputs("\r\n", out) >= 0 && written;
    }
    written = std::fclose(file.release()) == 0 && written;
    report_message("Replacing public key on ring", detail_level);
    if (!written) return 0;
    // Proven on a scratch copy first: a block that fails leaves the rings as
    // they were. From the copy to the install no other run changes them.
    const keyring_turn turn;
    trust::offered_key offered;
    if (!offered.valid() || !offered.stage(service_key_user, key_file.name())) return 0;
    report_message("Verifying public key", detail_level);
    if (!offered.prove(service_key_user)) return 0;
    if (pin != nullptr &&
        !trust::admit_service(pin->place, pin->agency, service_key_user, offered.fingerprint()))
        return 0;
    if (!offered.install()) return 0;
    if (fingerprint != nullptr) *fingerprint = offered.fingerprint();
    if (features != nullptr) *features = offered.features();
    return 1;
}

int run_conversation(transfer_state& transfer, const char* host, const char* file,
                     const char* local_path) {
    const bool is_upload = transfer.is_upload;
    std::unique_ptr<connection> link;
    int result = KESTRANE_FAILED;
    try {
        {
            // Two first runs at once would each make a key pair.
            const keyring_turn turn;
            pgp_km keyrings(true);
        }
        link = open_connection(host, is_upload);
        transfer.opened = std::chrono::steady_clock::now();
        limit_the_opening(*link);
        const std::string service_key_user = identify_service(*link);
        std::string fingerprint;
        std::string features;
        const char* agency = is_upload ? ini().Entity : ini().Entity_dnld;
        const service_pin pin{
            trust::service_place(ini().Comm_Method == KESTRANE_METHOD_TCPIP ? host : nullptr,
                                 is_upload ? comstate().COMdial : comstate().COMdial_dnld),
            agency};
        if (identify_agency(*link, agency) &&
            receive_server_key(*link, service_key_user, &fingerprint, &pin, &features)) {
            journal_service(service_key_user, fingerprint);
            limit_the_conversation(*link, file, transfer);
            const service_key key{service_key_user, fingerprint,
                                  service_features::from_words(features)};
            if (!key.features.words().empty())
                report_message(("Service announces: " + key.features.words()).c_str(),
                               detail_level);
            const int done = is_upload ? upload_exchange(*link, file, key, transfer)
                                       : download_exchange(*link, file, local_path, key, transfer);
            result = done ? KESTRANE_DONE : KESTRANE_FAILED;
        }
    } catch (const kstn_xcpt_cancelled&) {
        const bool request_left = link && link->delivered();
        link.reset(); // the raiser closed the line; nothing more goes out
        report_cancelled(request_left, is_upload);
        journal_cancelled();
        result = KESTRANE_STOPPED;
    } catch (const kstn_xcpt_PGP&) {
        result = KESTRANE_STOPPED;
    } catch (const kstn_xcpt_conn_closed&) {
        result = KESTRANE_STOPPED;
    } catch (...) {
        // kstn_xcpt_conn_error and anything else: the raiser has told the user.
        result = KESTRANE_FAILED;
    }
    if (link) journal_bytes_received(static_cast<std::int64_t>(link->bytes_received()));
    link.reset(); // closes the socket or hangs up the line
    report_progress(-1);
    return result;
}

} // namespace kestrane
