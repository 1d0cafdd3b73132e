// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// MVload start-up: the application object runs the start-up, then the event
// loop; the recent-file list is written when the loop ends.
#include "app_zevload.h"
#include "command_ids.h"
#include "core_dumps.h"
#include "rnp_quiet.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>

namespace {

const char* const usage =
    "Usage: MVload [FILE] [-p | -pt] [-d]\n"
    "The Kestrane desktop client: delivers filings to an agency's filing service\n"
    "and fetches files back.\n"
    "\n"
    "  FILE        upload this filing at start-up\n"
    "  -p, -pt     upload FILE, then end\n"
    "  -d          as the last argument: run a download\n"
    "  --help      print this text and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "The local key's pass phrase comes from KESTRANE_PASSPHRASE, else it is asked\n"
    "once per run; the filer's password is asked for every transfer. See MVload(1).\n";

} // namespace

int main(int argc, char** argv) {
    // The filer's password and the local pass phrase pass through this
    // process's memory: a crash must not write it to a core file.
    kestrane::disable_core_dumps();
    // RNP's own diagnostics are no business of the user's.
    kestrane::drop_rnp_console_log();
    // Answered before the GUI starts, so that they work without a display.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("MVload " KESTRANE_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MVload"));
    QApplication::setWindowIcon(program_icon());
    QGuiApplication::setDesktopFileName(QStringLiteral("MVload"));

    app_MVload client;
    if (!client.InitInstance(QApplication::arguments().mid(1))) {
        client.ExitInstance();
        return 1;
    }
    const int status = QApplication::exec();
    client.ExitInstance();
    return status;
}
