// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The opening of a conversation over any bytes from the service: the greeting,
// the agency list and the key block, read by identify_service,
// identify_agency and receive_server_key from a connection that closes after
// the input. Whatever the bytes, the client sends nothing, only a closed line
// ends a step early, no scratch file stays behind, and a key is proven only
// when it is the real service key certified by the test authority.
#include "base/session.h"
#include "byte_connection.h"
#include "engine/conversation.h"
#include "engine/settings.h"
#include "fuzz_support.h"
#include "kestrane.h"
#include "pgp/key_manager.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Keyrings, trust file and key pair in the run's scratch folder, made once.
void prepare_keyrings() {
    static bool ready = false;
    if (ready) return;
    using kestrane::copy_text;
    const std::string& folder = kestrane::fuzz::scratch_folder();
    copy_text(PGPKM.PGPuser, "Fuzz-Filer");
    copy_text(PGPKM.pubring, (folder + "/pubring.pgp").c_str());
    copy_text(PGPKM.pvtring, (folder + "/secring.pgp").c_str());
    ::setenv("KESTRANE_TRUSTED_KEYS", KESTRANE_TEST_DATA "/authority.asc", 1);
    ::setenv("KESTRANE_PASSPHRASE", "fuzz", 1);
    kestrane_set_message_box_handler(
        [](void*, void*, const char*, const char*, int, int) { return KESTRANE_IDOK; }, nullptr);
    kestrane::pgp_km prepared(true);
    ready = true;
}

bool scratch_files_left() {
    for (const auto& entry : std::filesystem::directory_iterator(kestrane::fuzz::scratch_folder()))
        if (entry.path().filename().string().rfind("zev", 0) == 0) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    prepare_keyrings();
    kestrane::fuzz::byte_connection service(
        std::string_view(reinterpret_cast<const char*>(data), size));
    std::string user;
    int proven = 0;
    try {
        user = kestrane::identify_service(service);
        FUZZ_CHECK(!user.empty() && user.find_first_of(" \r\n") == std::string::npos);
        if (kestrane::identify_agency(service, "SEC"))
            proven = kestrane::receive_server_key(service, user);
    } catch (const kestrane::kstn_xcpt_conn_closed&) {
        FUZZ_CHECK(service.consumed() == size); // only the end of the bytes closes the line
    } catch (...) {
        FUZZ_CHECK(!"a step raised something other than a closed line");
    }
    FUZZ_CHECK(!proven || user == "Test-Filing-Service");
    FUZZ_CHECK(service.sent.empty());
    FUZZ_CHECK(!scratch_files_left());
    return 0;
}
