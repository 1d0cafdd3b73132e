#include "upload_exchange.h"

#include "connections/connection.h"
#include "connections/temp_file.h"
#include "kestrane.h"
#include "pgp/key_manager.h"
#include "receipt.h"
#include "reporting.h"
#include "request_lines.h"
#include "settings.h"
#include "transfer_journal.h"

namespace kestrane {

std::int64_t send_file_lines(connection& link, const char* path) {
    file_lines lines(path);
    std::string line;
    long count = 0;
    while (lines.next(line)) {
        if (line.size() == longest_piece) show_system_error("(Output line truncated.)");
        normalise_line(line);
        link.sendstr(line.c_str());
        count += static_cast<long>(line.size());
        report_progress(count);
    }
    link.sendstr("\x1a\n");
    report_progress(-1);
    return count + 2;
}

int upload_exchange(connection& link, const char* file, const service_key& key) {
    temp_file encrypted("zev");
    report_message("Preparing to upload", step_level);
    // The plain request holds the filer's password: it is produced line by
    // line straight into the encryption and never written out.
    plain_request request(upload_header(), file, true);
    if (!encrypted.valid() ||
        !pgp_km(false).encrypt_stream(
            key.user_id.c_str(),
            [&](char* buffer, std::size_t size) { return request.read(buffer, size); },
            encrypted.name(), key.fingerprint.c_str(), transfer_compression()))
        return 0;
    report_message("Uploading", step_level);
    const std::int64_t sent = send_file_lines(link, encrypted.name());
    const platform::sha256_digest& filing = request.body_digest();
    journal_request_sent(filing.hex(), static_cast<std::int64_t>(filing.bytes()), sent);
    const std::string verdict = link.await_response();
    const bool accepted = verdict.find("ACCEPTED") != std::string::npos;
    journal_verdict(verdict, accepted);
    if (!accepted) return 0;
    return check_receipt(link, {key.fingerprint}, filing.hex(), filing.bytes());
}

} // namespace kestrane
