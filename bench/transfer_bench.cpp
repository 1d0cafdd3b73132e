// A filing's whole journey through the transfer library: upload_file and
// download_file against kestrane-service on loopback, timed end to end,
// next to a baseline of the same work measured in the same run: the rnp
// tool encrypting the filing as the library does (ZLIB level 6, armour),
// socat carrying it over loopback and rnp opening it on the other side; for
// the download rnp signing and encrypting as the service does (binary,
// uncompressed), socat, and rnp decrypting and checking the signature.
//
// Each library transfer runs in a child forked from a small parent, so its
// peak resident memory is its own; two filing sizes show whether the peak
// grows with the filing. Our side also pays what the baseline does not: the
// service's password hash (PBKDF2, about 0.25 s), its fsync of the stored
// filing, and the conversation's opening and key check.
//
// Usage: kestrane_transfer_bench [--table] [megabytes]   (default 100)
// With --table, one tab-separated line per case goes to standard output
// (case, ours, baseline, unit, ratio, peak_MB) and everything else to
// standard error. Needs rnp and socat (Debian packages rnp, socat).
#include "baseline.h"
#include "engine/settings.h"
#include "kestrane.h"
#include "pgp/key_manager.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrane::bench;

namespace {

const std::string service_user = "KESTRANE-SERVICE";
const std::string agency = "SEC";
const std::string filer = "F1";
const std::string filer_password = "bench password";
const std::string passphrase = "bench pass phrase";

// When each step of a transfer began, from its level-1 messages: where
// the time goes.
struct step {
    char name[40];
    double at;
};
constexpr int most_steps = 16;

// What the transfer running in this process reported.
char last_verdict[256];
step steps[most_steps];
int step_count = 0;
std::chrono::steady_clock::time_point transfer_start;

void on_message(const char* text) {
    static const char prefix[] = "    Server response : ";
    if (std::strncmp(text, prefix, sizeof prefix - 1) == 0) {
        std::snprintf(last_verdict, sizeof last_verdict, "%s", text + sizeof prefix - 1);
        return;
    }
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

struct outcome {
    int16_t result = 0;
    double seconds = 0;
    char verdict[256] = {};
    step steps[most_steps] = {};
    int step_count = 0;
    long peak_kb = -1; // of the child, from wait4
};

// Runs `transfer` in a forked child and reports its result, time and peak memory.
template <typename F>
outcome in_child(F transfer) {
    outcome o;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return o;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        step_count = 0; // the parent's keyring preparation is not part of it
        transfer_start = std::chrono::steady_clock::now();
        o.result = transfer();
        o.seconds = since(transfer_start);
        std::memcpy(o.verdict, last_verdict, sizeof o.verdict);
        std::memcpy(o.steps, steps, sizeof o.steps);
        o.step_count = step_count;
        const ssize_t ignored = ::write(pipe_fds[1], &o, sizeof o);
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    const bool got = ::read(pipe_fds[0], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!got) o.result = -1;
    o.peak_kb = usage.ru_maxrss;
    return o;
}

bool table = false;

void print_steps(FILE* to, const std::string& name, const outcome& o) {
    std::fprintf(to, "  %s:", name.c_str());
    for (int i = 0; i < o.step_count; ++i)
        std::fprintf(to, " %s %.2f s%s", o.steps[i].name, o.steps[i].at,
                     i + 1 < o.step_count ? "," : "");
    std::fprintf(to, ", end %.2f s\n", o.seconds);
}

void row(const std::string& name, double ours, double baseline, long peak_kb) {
    const double ratio = baseline > 0 ? ours / baseline : 0;
    if (table)
        std::printf("%s\t%.3f\t%.3f\ts\t%.2f\t%.1f\n", name.c_str(), ours, baseline, ratio,
                    peak_kb / 1024.0);
    else
        std::printf("%-22s %9.2f s %9.2f s %7.2f %9.1f\n", name.c_str(), ours, baseline, ratio,
                    peak_kb / 1024.0);
}

bool run_service(const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv{KESTRANE_SERVICE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, input);
}

} // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 100;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--table") == 0)
            table = true;
        else
            megabytes = std::strtoul(argv[i], nullptr, 10);
    }
    if (megabytes == 0) {
        std::fprintf(stderr, "usage: kestrane_transfer_bench [--table] [megabytes]\n");
        return 64;
    }
    FILE* notes = table ? stderr : stdout;
    const fs::path root =
        fs::temp_directory_path() / ("kestrane-transfer-bench-" + std::to_string(::getpid()));
    const fs::path svc = root / "svc", tmp = root / "tmp", rings = root / "rings";
    fs::create_directories(tmp);
    fs::create_directories(rings);
    // The library's settings, scratch files and keyrings stay in the bench's folder.
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("KESTRANE_TRUSTED_KEYS", (svc / "trusted-keys.asc").c_str(), 1);
    ::setenv("KESTRANE_PASSPHRASE", passphrase.c_str(), 1);
    const auto clean_up = [&] {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    };

    if (!run_service({"init", svc.string(), "--agency", agency}) ||
        !run_service({"add-filer", svc.string(), filer}, filer_password + "\n")) {
        std::fprintf(stderr, "cannot set up the service\n");
        clean_up();
        return 1;
    }
    const std::size_t sizes[] = {std::max<std::size_t>(1, megabytes / 4), megabytes};
    for (const std::size_t mb : sizes) {
        const fs::path filing = root / ("filing-" + std::to_string(mb) + ".pdp");
        if (!write_filing(filing, mb * 1000 * 1000) ||
            !fs::copy_file(filing, svc / "outbox" / filing.filename(),
                           fs::copy_options::overwrite_existing)) {
            std::fprintf(stderr, "cannot write the filings\n");
            clean_up();
            return 1;
        }
    }

    int out[2];
    if (::pipe(out) != 0) return 1;
    const pid_t service =
        spawn({KESTRANE_SERVICE, "serve", svc.string(), "--listen", "127.0.0.1:0"}, out[1]);
    ::close(out[1]);
    std::string notice;
    for (char c; notice.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1;) notice += c;
    const int port = std::atoi(notice.c_str() + notice.rfind(':') + 1);
    if (service < 0 || port <= 0) {
        std::fprintf(stderr, "cannot start the service: %s\n", notice.c_str());
        clean_up();
        return 1;
    }

    // The host's part: records, hooks, keyrings; the local key pair is made
    // here, once, before anything is timed.
    kestrane::load_settings();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    INI.Comm_Method = KESTRANE_METHOD_TCPIP;
    initialize_parameter(TCPHOST, host.c_str());
    kestrane::copy_text(INI.TCPHost_dnld, host.c_str());
    initialize_parameter(AGENCYID, agency.c_str());
    kestrane::copy_text(INI.Entity_dnld, agency.c_str());
    initialize_parameter(FILERID, filer.c_str());
    initialize_parameter(FILERPASSWD, filer_password.c_str());
    kestrane::copy_text(PGPKM.pubring, (rings / "pubring.pgp").c_str());
    kestrane::copy_text(PGPKM.pvtring, (rings / "secring.pgp").c_str());
    INI.message_callback = on_message;
    kestrane_set_message_box_handler(on_box, nullptr);
    { kestrane::pgp_km prepared(true); }
    long parent_kb = 0;
    {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        parent_kb = usage.ru_maxrss;
    }

    // The baseline's keys: the service's pair and the filer's pair (the
    // library's own local key, unlocked with the same pass phrase).
    const rnp_tool rnp(root / "rnp");
    bool base_ok = rnp.import(svc / "private" / "service-secret.asc") &&
                   rnp.import(rings / "pubring.pgp") && rnp.import(rings / "secring.pgp");

    std::fprintf(notes, "Filings through the library and kestrane-service on loopback\n");
    if (!table)
        std::printf("%-22s %11s %11s %7s %9s\n", "", "library", "rnp+socat", "ratio", "peak MB");
    bool ok = true;
    int next_port = port + 1;
    std::vector<std::pair<std::string, outcome>> timelines;
    for (const std::size_t mb : sizes) {
        const std::string size = std::to_string(mb) + " MB";
        const fs::path filing = root / ("filing-" + std::to_string(mb) + ".pdp");
        const fs::path got = root / ("got-" + std::to_string(mb) + ".pdp");

        const outcome up = in_child([&] { return upload_file(filing.c_str(), nullptr, nullptr); });
        const std::string verdict = up.verdict;
        const bool up_ok = up.result == KESTRANE_DONE && verdict.rfind("ACCEPTED ", 0) == 0 &&
                           same_content(svc / "inbox" / (verdict.substr(9) + ".pdp"), filing);
        const std::string remote = filing.filename().string();
        const outcome down = in_child([&] { return download_file(remote.c_str(), got.c_str()); });
        const bool down_ok = down.result == KESTRANE_DONE && same_content(got, filing);

        auto start = std::chrono::steady_clock::now();
        bool b = rnp.seal(filing, root / "up.asc", service_user, "", true, 6) &&
                 carry(root / "up.asc", root / "up.recv", next_port++) &&
                 rnp.open(root / "up.recv", root / "up.plain");
        const double b_up = since(start) - carry_setup;
        start = std::chrono::steady_clock::now();
        b = rnp.seal(filing, root / "down.gpg", PGPKM.PGPuser, service_user, false) &&
            carry(root / "down.gpg", root / "down.recv", next_port++) &&
            rnp.open(root / "down.recv", root / "down.plain", passphrase) && b;
        const double b_down = since(start) - carry_setup;
        base_ok = base_ok && b && same_content(root / "down.plain", filing);
        for (const char* name :
             {"up.asc", "up.recv", "up.plain", "down.gpg", "down.recv", "down.plain"})
            fs::remove(root / name);
        fs::remove(got);

        row("upload " + size, up.seconds, b_up, up.peak_kb);
        row("download " + size, down.seconds, b_down, down.peak_kb);
        timelines.push_back({"upload " + size, up});
        timelines.push_back({"download " + size, down});
        if (!up_ok)
            std::fprintf(stderr, "upload %s FAILED: %d %s\n", size.c_str(), up.result, up.verdict);
        if (!down_ok) std::fprintf(stderr, "download %s FAILED: %d\n", size.c_str(), down.result);
        ok = ok && up_ok && down_ok;
    }
    const long service_kb = peak_kb(service);
    ::kill(service, SIGTERM);
    ::waitpid(service, nullptr, 0);

    std::size_t scratch = 0;
    for (const auto& entry : fs::directory_iterator(tmp))
        if (entry.path().filename().string().rfind("zev", 0) == 0) ++scratch;
    std::fprintf(notes, "when each step began:\n");
    for (const auto& [name, o] : timelines) print_steps(notes, name, o);
    std::fprintf(notes,
                 "peak MB is the library process's, of which %.1f MB was there before the "
                 "transfer; kestrane-service peaked at %.1f MB\n",
                 parent_kb / 1024.0, service_kb / 1024.0);
    std::fprintf(notes, "checks: transfers %s, baseline %s, scratch files left %zu\n",
                 ok ? "ok" : "FAILED", base_ok ? "ok" : "FAILED", scratch);
    clean_up();
    return ok && base_ok && scratch == 0 ? 0 : 1;
}
