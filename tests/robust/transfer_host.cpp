// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A host that runs one key-manager or download step of the library, linked
// with crash_points.c so that a durability test can kill it at any of the
// file-system steps it takes. The keyrings are RINGS/pubring.pgp and
// RINGS/secring.pgp; the trust file and pass phrase come from the environment.
//   transfer_host RINGS prepare                  prepare the keyrings (the key
//                                                pair is generated when missing)
//   transfer_host RINGS download HOST REMOTE DEST  download REMOTE from the
//                                                service at HOST to DEST
// The exit status is 0 when the step succeeded, else 1.
#include "base/session.h"
#include "engine/settings.h"
#include "kestrane.h"
#include "pgp/key_manager.h"

#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    using kestrane::copy_text;
    const std::string rings = argv[1];
    copy_text(PGPKM.PGPuser, "Crash-Test-Filer");
    copy_text(PGPKM.pubring, (rings + "/pubring.pgp").c_str());
    copy_text(PGPKM.pvtring, (rings + "/secring.pgp").c_str());
    if (std::strcmp(argv[2], "prepare") == 0) {
        try {
            kestrane::pgp_km prepared(true);
        } catch (...) {
            return 1;
        }
        return 0;
    }
    if (std::strcmp(argv[2], "download") != 0 || argc < 6) return 64;
    INI.Comm_Method = KESTRANE_METHOD_TCPIP;
    copy_text(INI.Entity_dnld, "SEC");
    copy_text(INI.TCPHost_dnld, argv[3]);
    return download_file(argv[4], argv[5]) == KESTRANE_DONE ? 0 : 1;
}
