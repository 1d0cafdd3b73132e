// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "dispatch.h"

#include "base/session.h"
#include "conversation.h"
#include "kestrane.h"
#include "library_strings.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/program_path.h"
#include "platform/temp_name.h"
#include "reporting.h"
#include "sha256.h"
#include "sstring.h"
#include "transfer_journal.h"

#include <string>

namespace kestrane {

const char* method_name(int method) noexcept {
    switch (method) {
    case KESTRANE_METHOD_TCPIP:
        return "TCP/IP";
    case KESTRANE_METHOD_DIALUP:
        return "dialup";
    case KESTRANE_METHOD_DRIVE_A:
        return "A:";
    default:
        return "B:";
    }
}

namespace {

int run_transfer(const char* file, const char* local_path, bool is_upload) {
    const int method = ini().Comm_Method;
    report_message(sstring("Using ") + method_name(method), step_level);
    transfer_state* const transfer = current_transfer();
    switch (method) {
    case KESTRANE_METHOD_TCPIP:
    case KESTRANE_METHOD_DIALUP:
        // Conversations are begun by the entry points alone, each in its transfer.
        if (transfer == nullptr) return KESTRANE_FAILED;
        return run_conversation(*transfer,
                                method == KESTRANE_METHOD_DIALUP ? nullptr
                                : is_upload                      ? ini().TCPHost
                                                                 : ini().TCPHost_dnld,
                                file, local_path);
    case KESTRANE_METHOD_DRIVE_A:
    case KESTRANE_METHOD_DRIVE_B:
        return is_upload ? copy_to_diskette(file, method_name(method)) : KESTRANE_FAILED;
    default:
        return KESTRANE_FAILED;
    }
}

} // namespace

int dispatch_transfer(const char* file, const char* local_path, bool is_upload) {
    // What runs killed before us left behind may hold a filing or a partly
    // decrypted download: it goes before this run makes files of its own.
    platform::remove_abandoned_scratch_files("zev");
    const int method = ini().Comm_Method;
    if (method == KESTRANE_METHOD_TCPIP || method == KESTRANE_METHOD_DIALUP) {
        // The secret key and the journal live there: nobody else may read the
        // folder or plant a ring in it, so it is checked before anything is
        // written into it.
        if (const std::string problem =
                platform::private_folder_problem(platform::keyring_folder());
            !problem.empty()) {
            report_message(problem.c_str(), step_level);
            return KESTRANE_FAILED;
        }
    }
    return journaled_transfer(file, local_path, is_upload,
                              [&] { return run_transfer(file, local_path, is_upload); });
}

int copy_to_diskette(const char* file, const char* drive) {
    const bool drive_a = ini().Comm_Method == KESTRANE_METHOD_DRIVE_A;
    const unsigned bit = drive_a ? 1u : 2u;
    if ((platform::logical_drives() & bit) == 0) {
        report_message(load_resource_text(2).c_str(), step_level);
        return KESTRANE_STOPPED;
    }
    const std::string prompt = load_resource_text(1) + drive;
    if (message_box(ini().host_window, prompt.c_str(), "KESTRANE", KESTRANE_MB_ICONINFORMATION,
                    KESTRANE_MB_OKCANCEL) == KESTRANE_IDCANCEL) {
        journal_cancelled();
        return KESTRANE_STOPPED;
    }

    // The drive may have been removed while the prompt was up: then the blank
    // test finds nothing and the copy fails, as with an empty drive.
    const std::string root = platform::drive_folder(drive_a ? 'A' : 'B').value_or(std::string());
    if (!root.empty() && platform::folder_has_entries(root)) {
        report_message(load_resource_text(3).c_str(), step_level);
        return KESTRANE_STOPPED;
    }
    report_message("Copying", step_level);

    const std::string source = file;
    const auto slash = source.find_last_of('/');
    const std::string base = slash == std::string::npos ? source : source.substr(slash + 1);
    if (root.empty() || base.empty()) return KESTRANE_FAILED;
    if (!platform::copy_file_exclusive(source, root + "/" + base)) return KESTRANE_FAILED;
    std::uint64_t size = 0;
    const std::string digest = sha256_file(source, &size);
    journal_content(digest, digest.empty() ? -1 : static_cast<std::int64_t>(size));
    return KESTRANE_DONE;
}

} // namespace kestrane
