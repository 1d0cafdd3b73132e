#include "upload_exchange.h"

#include "connections/connection.h"
#include "connections/temp_file.h"
#include "pgp/key_manager.h"
#include "reporting.h"
#include "request_lines.h"
#include "settings.h"

namespace kestrane {

void send_file_lines(connection& link, const char* path) {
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
    send_file_lines(link, encrypted.name());
    return link.await_response().find("ACCEPTED") != std::string::npos ? 1 : 0;
}

} // namespace kestrane
