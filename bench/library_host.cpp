// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "library_host.h"

#include "base/session.h"
#include "baseline.h"
#include "engine/settings.h"
#include "kestrane.h"
#include "pgp/key_manager.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace fs = std::filesystem;

namespace kestrane::bench {

namespace {

// Filled by on_message while a transfer runs and copied out by take_transfer. in_child forks for
// each transfer, so the child writes to its own copy and the parent's stays as it was.
char last_verdict[256];
step steps[most_steps];
int step_count = 0;
std::chrono::steady_clock::time_point transfer_start;

// The verdict test comes first because that line also starts with four spaces and would otherwise
// be logged as a step. "    Server response : ACCEPTED 1" leaves "ACCEPTED 1" in last_verdict, and
// a later response replaces it.
void on_message(const char* text) {
    static const char prefix[] = "    Server response : ";
    if (std::strncmp(text, prefix, sizeof prefix - 1) == 0) {
        std::snprintf(last_verdict, sizeof last_verdict, "%s", text + sizeof prefix - 1);
        return;
    }
    // Exactly four spaces mark a step; deeper indents are details and are skipped. Once most_steps
    // are held, further ones are dropped.
    if (std::strncmp(text, "    ", 4) == 0 && text[4] != ' ' && step_count < most_steps) {
        step& s = steps[step_count++];
        std::snprintf(s.name, sizeof s.name, "%s", text + 4);
        s.at = since(transfer_start);
    }
}

int on_box(void*, void*, const char* caption, const char* text, int, int) {
    std::fprintf(stderr, "box: %s: %s\n", caption, text);
    return KESTRANE_IDOK;
}

// Waits for the service's first output line before returning, so the caller knows it is up. A pid
// of -1 means the pipe failed or the line was neither of the two expected notices.
service_run started(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) return {};
    service_run s;
    // The parent's write end is closed straight after, or the read below would never see end of
    // file if the service exited silently.
    s.pid = spawn(argv, out[1]);
    ::close(out[1]);
    std::string notice;
    for (char c; notice.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1;) notice += c;
    ::close(out[0]);
    if (notice.rfind("listening on ", 0) == 0)
        s.port = std::atoi(notice.c_str() + notice.rfind(':') + 1);
    else if (notice.rfind("modem line at ", 0) != 0)
        s.pid = -1;
    return s;
}

} // namespace

bool run_service(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{KESTRANE_SERVICE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, input);
}

bool make_service(const fs::path& dir) {
    // The filer is added only if init succeeded; its password goes in as a line of standard input.
    return run_service({"init", dir.string(), "--agency", agency}) &&
           run_service({"add-filer", dir.string(), filer}, filer_password + "\n");
}

service_run start_service(const fs::path& dir) {
    // Filings up to a few GB, as an agency that expects large ones allows.
    service_run s =
        started({KESTRANE_SERVICE, "serve", dir.string(), "--listen", "127.0.0.1:0",
                 "--max-request-bytes", "4000000000", "--max-filing-bytes", "4000000000"});
    const std::string host = "127.0.0.1:" + std::to_string(s.port);
    initialize_parameter(TCPHOST, host.c_str());
    copy_text(INI.TCPHost_dnld, host.c_str());
    return s;
}

service_run start_modem_service(const fs::path& dir, const fs::path& link) {
    return started({KESTRANE_SERVICE, "serve", dir.string(), "--modem", link.string()});
}

long stop_service(const service_run& s) {
    // Without this test, kill with a pid of -1 would signal every process the user may signal.
    if (s.pid < 0) return -1;
    // Read while the process still exists; once reaped, its pid no longer names it.
    const long kb = peak_kb(s.pid);
    ::kill(s.pid, SIGTERM);
    ::waitpid(s.pid, nullptr, 0);
    return kb;
}

void set_up_host(const fs::path& root, const fs::path& svc) {
    const fs::path tmp = root / "tmp", rings = root / "rings";
    fs::create_directories(tmp);
    fs::create_directories(rings);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("KESTRANE_TRUSTED_KEYS", (svc / "trusted-keys.asc").c_str(), 1);
    ::setenv("KESTRANE_PASSPHRASE", passphrase.c_str(), 1);
    // Comes after the environment is set and before the assignments below, so that loaded values
    // cannot overwrite the bench's own.
    load_settings();
    INI.Comm_Method = KESTRANE_METHOD_TCPIP;
    initialize_parameter(AGENCYID, agency.c_str());
    copy_text(INI.Entity_dnld, agency.c_str());
    initialize_parameter(FILERID, filer.c_str());
    initialize_parameter(FILERPASSWD, filer_password.c_str());
    copy_text(PGPKM.pubring, (rings / "pubring.pgp").c_str());
    copy_text(PGPKM.pvtring, (rings / "secring.pgp").c_str());
    INI.message_callback = on_message;
    kestrane_set_message_box_handler(on_box, nullptr);
    pgp_km prepared(true);
}

void forget_transfer() {
    // Old entries stay in steps, but readers stop at step_count.
    step_count = 0;
    last_verdict[0] = '\0';
    {
        // As a new run of the host would: the keyrings are prepared again.
        session_state& session = default_session();
        const std::lock_guard<std::mutex> hold(session.keyrings_guard);
        session.keyrings_ready.reset();
    }
    transfer_start = std::chrono::steady_clock::now();
}

void take_transfer(outcome& o) {
    // Sizes are taken from the destination, so last_verdict and steps must stay as large as the
    // outcome's arrays.
    std::memcpy(o.verdict, last_verdict, sizeof o.verdict);
    std::memcpy(o.steps, steps, sizeof o.steps);
    o.step_count = step_count;
}

// Times are starts, not durations: steps at 0.100 and 0.400 with end 1.000 took 0.3 s and 0.6 s.
void print_steps(const std::string& name, const outcome& o) {
    std::printf("  %s:", name.c_str());
    for (int i = 0; i < o.step_count; ++i)
        std::printf(" %s %.3f s%s", o.steps[i].name, o.steps[i].at,
                    i + 1 < o.step_count ? "," : "");
    std::printf(", end %.3f s\n", o.seconds);
}

} // namespace kestrane::bench
