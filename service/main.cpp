// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// kestrane-service - the reference filing service: the agency's side of the
// Kestrane filing protocol, over TCP/IP or as a modem on a pseudo-terminal.
#include "argon2_memory.h"
#include "command_words.h"
#include "conversation.h"
#include "core_dumps.h"
#include "file_lock.h"
#include "init_command.h"
#include "lock_commands.h"
#include "modem_line.h"
#include "monitor/service_monitor.h"
#include "operator_commands.h"
#include "outbox.h"
#include "password_hash.h"
#include "postgres_store.h"
#include "rekey_command.h"
#include "rnp_quiet.h"
#include "store.h"
#include "tcp_server.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kestrane::service;

// Set by the signal handler and also by serve() itself when the server returns or throws. The
// housekeeping thread, the monitor and the server all get this one flag, and nothing sets it back
// to false.
std::atomic<bool> stop_requested{false};
// Set by the handler and cleared by housekeeping when it takes the request up. Signals that arrive
// before that merge into one reload.
std::atomic<bool> reload_requested{false};

// A handler may do very little without risk of deadlock, so it only stores a flag; the real work
// happens in ordinary threads that poll it.
extern "C" void on_stop_signal(int) {
    stop_requested = true;
}

extern "C" void on_reload_signal(int) {
    reload_requested = true;
}

// A store for the log: a database URI without its password.
std::string redacted_store(const std::string& uri) {
    const auto scheme = uri.find("://");
    const auto at = uri.find('@');
    if (scheme == std::string::npos || at == std::string::npos) return uri;
    const auto colon = uri.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) return uri;
    return uri.substr(0, colon) + ":***" + uri.substr(at);
}

// Root running a command on a folder that another user owns takes that
// user's identity (and group) for the rest of the command.
void become_folder_owner(const std::filesystem::path& dir) {
    // Only root can change its identity; anyone else goes on as they are, and the file permissions
    // decide what they may do.
    if (::geteuid() != 0) return;
    struct stat st {};
    std::filesystem::path probe = dir;
    // init names a folder still to be made: its parent decides then.
    if (::stat(probe.c_str(), &st) != 0) {
        // A bare name such as "filing" has an empty parent path, so the current folder is asked
        // instead. If the parent cannot be read either, the command stays root and reports its own
        // error later.
        probe = probe.parent_path().empty() ? "." : probe.parent_path();
        if (::stat(probe.c_str(), &st) != 0) return;
        if (st.st_uid == 0) return;
    }
    if (st.st_uid == 0) return;
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. The chain stops at the first call that fails, so errno still belongs to that call
    // when the message is built.
    if (::setgroups(0, nullptr) != 0 || ::setgid(st.st_gid) != 0 || ::setuid(st.st_uid) != 0)
        throw std::runtime_error("cannot take the identity of " + dir.string() + "'s owner (uid " +
                                 std::to_string(st.st_uid) + "): " + std::strerror(errno));
}

// The first line of standard input, without echo when it is a terminal.
std::string read_password() {
    // Piped input gets neither a prompt nor terminal calls, so scripts can feed the password
    // through standard input.
    const bool terminal = ::isatty(0) == 1;
    termios saved{};
    if (terminal) {
        // The prompt goes to standard error, which keeps standard output for the command's own
        // result.
        std::cerr << "Password: " << std::flush;
        ::tcgetattr(0, &saved);
        // Only the echo bit changes, in a copy; the untouched settings are put back after the line
        // is read.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(0, TCSAFLUSH, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        ::tcsetattr(0, TCSAFLUSH, &saved);
        // The user's Enter was not echoed either, so the line is ended here.
        std::cerr << "\n";
    }
    // Input with Windows line ends leaves a carriage return after getline: "secret\r" becomes
    // "secret". Other blanks are kept as part of the password, and no input at all gives an empty
    // one.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

// A filer the outbox may hold files for: one the service knows, so that a
// mistyped id does not leave a file nobody can fetch.
void check_outbox_filer(service_store& store, const std::string& filer_id) {
    // An empty id stands for the public files, which belong to no filer, so there is nothing to
    // look up.
    if (filer_id.empty()) return;
    // The form of the id is checked before the lookup, because it is to become a folder name; an
    // id the store knows may still be unfit for that.
    if (!is_outbox_filer(filer_id))
        throw std::runtime_error("the filer id " + filer_id +
                                 " cannot name a folder of the outbox");
    if (!store.filer_hash(filer_id))
        throw std::runtime_error("no filer " + filer_id +
                                 " in this service (add it with add-filer)");
}

// Filers ask for the file by its own name.
int publish(const service_paths& paths, const std::string& file, const std::string& filer_id) {
    const auto store = open_store(paths); // a service folder, or a clear error
    check_outbox_filer(*store, filer_id);
    // Only the last part of the path is kept: "/home/a/notice.txt" is published as "notice.txt",
    // so two files of the same name from different folders take the same place.
    const std::string name = std::filesystem::path(file).filename().string();
    store->publish(filer_id, file, name);
    std::cout << "Published " << name
              << (filer_id.empty() ? " as a public file" : " for filer " + filer_id) << "\n";
    return 0;
}

int list(const service_paths& paths, const std::string& filer_id) {
    const auto store = open_store(paths);
    check_outbox_filer(*store, filer_id);
    for (const auto& entry : store->list_outbox(filer_id))
        std::cout << entry.bytes << "\t" << entry.name << "\n";
    return 0;
}

// The defaults here are both what serve() runs with and what the help text shows. Times are in
// seconds and may be fractions; serve() turns them into whole milliseconds, so 0.5 becomes 500.
struct serve_options {
    std::string listen = "0.0.0.0:667";
    std::string modem_link;
    std::string modem_answer = "CONNECT 19200";
    std::string log;
    // This and the next two limits are read from default-made limit structs, so the command line's
    // defaults follow those structs when they change.
    std::size_t max_request_bytes = service_limits{}.max_request_bytes;
    std::size_t max_filing_bytes = sink_limits{}.filing;
    unsigned max_expansion = sink_limits{}.expansion;
    double timeout_seconds = 60;
    double opening_seconds = 15;
    // Counted in units of 1024 * 1024 bytes: the default of 10 becomes 10485760 bytes a minute in
    // serve().
    double min_rate_mb = 10;
    double idle_seconds = 60;
    unsigned max_clients = default_workers();
    unsigned max_per_address = 4;
    double sweep_seconds = 300;
    double drain_seconds = 30;
    std::string metrics; // the operator's HTTP port, none when empty
    std::string proxy_from;
};

// Until the service stops: a reload on SIGHUP (the log reopened for log
// rotation, the settings and filer list read again) and the regular sweep
// of staging files that no conversation holds.
void housekeeping(service_context& ctx, service_log& log, const serve_options& o) {
    using clock = std::chrono::steady_clock;
    // The interval runs on the steady clock, so setting the system's time neither hurries nor
    // delays a sweep. 300 seconds become 300000 ms.
    const auto sweep_every =
        std::chrono::milliseconds(static_cast<long long>(o.sweep_seconds * 1000));
    auto next_sweep = clock::now() + sweep_every;
    while (!stop_requested) {
        // The short sleep bounds how long a stop or reload waits to be noticed while the loop is
        // idle. A long sweep interval therefore does not hold up the shutdown, which joins this
        // thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The password checks' kept work areas go back once a crowd is over.
        release_idle_argon2_areas(std::chrono::seconds(30));
        // The flag is cleared before the work starts, so a signal that arrives during a reload is
        // kept and leads to another one in the next pass.
        if (reload_requested.exchange(false)) {
            // The log is reopened first, so that the outcome of the reload goes to the new file
            // after a rotation. A failure to reopen does not stop the reload; it is only named in
            // the result.
            const bool reopened = log.reopen();
            try {
                reload_service(ctx);
                log.write(
                    std::string("result=") +
                    log_quoted(reopened ? "reloaded" : "reloaded; the log cannot be reopened"));
            } catch (const std::exception& e) {
                // An exception must not leave this function, because one that escapes a thread
                // ends the whole process. The failure is logged and the loop goes on.
                log.write("result=" + log_quoted(std::string("reload failed: ") + e.what()));
            }
        }
        if (clock::now() >= next_sweep) {
            // The next time is set before the work, so upkeep that fails waits a full interval
            // instead of being tried again every 100 ms.
            next_sweep = clock::now() + sweep_every;
            try {
                // A sweep with nothing to tell returns an empty text and adds no line to the log.
                // If it throws, the throttle's upkeep below is left for the next round as well.
                if (const std::string done = ctx.store->tidy(); !done.empty())
                    log.write("result=" + log_quoted(done));
                // Counts gone quiet and addresses unused for 90 days.
                ctx.throttle->tidy(epoch_now());
            } catch (const std::exception& e) {
                log.write("result=" + log_quoted(std::string("upkeep failed: ") + e.what()));
            }
        }
    }
}

// How the status page names this node: its host and what it serves on.
std::string node_name(const serve_options& o) {
    // The rest of the array is zero and gethostname gets one byte less than its size, so a name
    // cut short is still terminated. If the call fails the "?" stays.
    char host[256] = "?";
    ::gethostname(host, sizeof host - 1);
    return std::string(host) + " " + (o.modem_link.empty() ? o.listen : "modem " + o.modem_link);
}

// Prepares everything in dependency order, then blocks in the TCP or modem server until a stop is
// requested. Limits and settings come first, then the log, the folder's lock, the cleanup, the
// service context, the signal handlers, the monitor and the housekeeping thread. An error in the
// setup leaves by exception, before there is a thread to join.
int serve(const service_paths& paths, const serve_options& o) {
    using std::chrono::milliseconds;
    service_limits limits;
    limits.max_request_bytes = o.max_request_bytes;
    limits.plain.filing = o.max_filing_bytes;
    limits.plain.expansion = o.max_expansion;
    limits.open_time = milliseconds(static_cast<long long>(o.timeout_seconds * 1000));
    limits.min_bytes_per_minute = o.min_rate_mb * 1024 * 1024;
    limits.idle_time = milliseconds(static_cast<long long>(o.idle_seconds * 1000));
    // The result is dropped on purpose. The call stands before the log is opened, so that a
    // mistyped folder fails here and gets no log file.
    load_config(paths); // a clear error for a folder that holds no service
    tcp_options tcp;
    tcp.workers = o.max_clients;
    tcp.max_per_address = o.max_per_address;
    if (!o.proxy_from.empty()) tcp.proxy_from = parse_proxy_from(o.proxy_from);
    tcp.opening_time = milliseconds(static_cast<long long>(o.opening_seconds * 1000));
    tcp.drain_time = milliseconds(static_cast<long long>(o.drain_seconds * 1000));
    // Declared before the context and the monitor, so it is destroyed after them and they can log
    // for as long as they exist.
    service_log log(o.log.empty() ? paths.log().string() : o.log);
    const std::string store = load_config(paths).store;
    // Two services on one folder store would each take the other's staging
    // files for leftovers; a shared database is made for several nodes.
    kestrane::file_lock serving;
    // An empty store and the word "folder" mean the same. The lock object belongs to the whole
    // function, so the lock is held until serve() returns, not just during the start.
    if (store.empty() || store == "folder") {
        const std::string lock_path = (paths.private_dir() / "serve.lock").string();
        // The attempt does not wait: a lock held elsewhere is an immediate error, and a lock file
        // that cannot be used is told apart from it so that the message gives the system's reason.
        switch (serving.try_lock(lock_path)) {
        case kestrane::file_lock::attempt::taken:
            break;
        case kestrane::file_lock::attempt::held_elsewhere:
            throw std::runtime_error("another kestrane-service serves " + paths.dir.string() +
                                     " already");
        case kestrane::file_lock::attempt::failed:
            throw std::runtime_error("cannot lock " + lock_path + ": " + std::strerror(errno));
        }
    }
    // Temporaries of a durable rewrite that a killed service left behind.
    std::size_t leftovers = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(paths.private_dir(), ec)) {
        const std::string name = entry.path().filename().string();
        // The last dot is the one that counts, since the file's own name may have one.
        // "authority-secret.asc.Ab12Cd" has 27 characters and its last dot at 20; the difference
        // of 7 is the dot and six characters. "serve.lock" gives 5 and is passed over.
        const auto dot = name.rfind('.');
        // "NAME.XXXXXX" beside the file NAME it was to replace.
        if (dot == std::string::npos || name.size() - dot != 7 || !entry.is_regular_file() ||
            name.ends_with(".lock"))
            continue;
        const std::string target = name.substr(0, dot);
        // These four names count even when the file itself is absent, as a service killed during
        // its first write leaves only the temporary. With another name the file it was to replace
        // must exist, so that an unrelated file with a six-character ending stays.
        const bool known = target == "filers" || target == "replays" || target == "attempts" ||
                           target == "known-addresses" ||
                           std::filesystem::exists(paths.private_dir() / target, ec);
        // A file that cannot be removed is not counted and does not stop the start.
        if (known && std::filesystem::remove(entry.path(), ec)) ++leftovers;
    }
    service_context ctx;
    load_service(ctx, paths, limits, log);
    // Written once the service listens (after the "listening on" notice).
    ctx.start_line = [&, leftovers](const std::string& listening) {
        // The text reads this function's locals and arguments by reference, so it may be built
        // only while serve() runs; the count of leftovers is a copy. Times are cut to whole
        // seconds, so 2.5 shows as 2, and "removed=" appears only when something was.
        return "result=" +
               log_quoted("started kestrane-service 0.1.0 on " + paths.dir.string() + ", store " +
                          (store.empty() ? std::string("folder") : redacted_store(store)) +
                          ", listening on " + listening + ", " + std::to_string(o.max_clients) +
                          " workers, " + std::to_string(o.max_per_address) +
                          " per address, opening " +
                          std::to_string(static_cast<long>(o.opening_seconds)) + " s, timeout " +
                          std::to_string(static_cast<long>(o.timeout_seconds)) + " s, idle " +
                          std::to_string(static_cast<long>(o.idle_seconds)) + " s, filings up to " +
                          std::to_string(o.max_filing_bytes) + " bytes") +
               (leftovers > 0 ? " removed=" + std::to_string(leftovers) : "");
    };
    // What a service that stopped or was killed left behind.
    try {
        // The housekeeping thread first sweeps after a full interval, so this call covers the time
        // until then. A failure is logged and the service starts all the same.
        ctx.store->tidy();
    } catch (const std::exception& e) {
        log.write("result=" + log_quoted(std::string("upkeep failed: ") + e.what()));
    }

    // Every waiting connection holds a descriptor.
    rlimit files{};
    // Raises the soft limit to the hard one, which needs no privilege. If that fails the service
    // goes on with the limit it has.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // No SA_RESTART here: a system call that waits is broken off with EINTR, so the code around it
    // gets a chance to see the stop flag.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    struct sigaction reload {};
    reload.sa_handler = on_reload_signal;
    // Unlike a stop, a reload should not disturb conversations, so system calls that can be
    // restarted carry on after the signal.
    reload.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &reload, nullptr);
    // Writing to a connection the client has closed then returns an error for that conversation;
    // by default the signal would end the whole process.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared after the context, so it is destroyed first and does not outlive what it reports
    // on. It stays null when no metrics address was given.
    std::unique_ptr<kestrane::monitor::monitor_server> watch;
    if (!o.metrics.empty()) {
        watch = kestrane::monitor::start_monitor(ctx, o.metrics, node_name(o), stop_requested);
        // The address comes from the running server. The flush is needed because output to a pipe
        // is buffered, and a program waiting for this line would not see it.
        std::printf("metrics on %s\n", watch->bound().c_str());
        std::fflush(stdout);
    }
    // Started last, when nothing but the server itself can still throw. The thread uses the
    // context, log and options by reference, so each way out below joins it before they go; a
    // std::thread destroyed without a join would end the process.
    std::thread keeper([&] { housekeeping(ctx, log, o); });
    try {
        if (!o.modem_link.empty())
            serve_modem(ctx, {o.modem_link, o.modem_answer}, stop_requested);
        else
            serve_tcp(ctx, parse_listen_address(o.listen), tcp, stop_requested);
    } catch (...) {
        // An error in the server sets no flag by itself, and without it the join would wait
        // forever. The exception goes on to main() once the thread has ended.
        stop_requested = true;
        keeper.join();
        throw;
    }
    // The server may also return without a signal, so the flag is set here too before the join.
    stop_requested = true;
    keeper.join();
    // Written after the join, so no housekeeping line can follow it. A service that ends by an
    // exception does not write it.
    log.write("result=\"stopped\"");
    return 0;
}

} // namespace

// Sets the process up before any secret is read, then declares the subcommands, parses the words
// and runs the one that was chosen. Exit codes are 0 for success, help and version, 64 for wrong
// usage and 1 for a command that failed.
int main(int argc, char** argv) {
    // A core dump of the service would hold filer passwords and its secret
    // key: none is ever written, whatever the shell's limit.
    kestrane::disable_core_dumps();
    // RNP's own diagnostics are no business of the user's.
    kestrane::drop_rnp_console_log();
    // Each password check takes 19 MiB for a moment, lent by argon2_memory;
    // other large blocks are mapped afresh and given back whole, rather than
    // kept in every worker thread's heap.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    CLI::App app{"kestrane-service: the reference filing service for Kestrane clients.\n"
                 "A service folder DIR holds the keys, the filers, inbox/ (accepted filings)\n"
                 "and outbox/ (files for download: public ones, and each filer's own in\n"
                 "outbox/FILERID/)."};
    app.set_version_flag("--version", "kestrane-service 0.1.0");
    // Exactly one subcommand must be given. The chain at the end relies on this: its last branch
    // takes serve for granted.
    app.require_subcommand(1);
    app.footer("\nExamples:\n"
               "  kestrane-service init /srv/filing --agency IRS1 --agency ST2\n"
               "  printf '%s\\n' \"$PASSWORD\" | kestrane-service add-filer /srv/filing F100\n"
               "  kestrane-service publish /srv/filing notice.txt --filer F100\n"
               "  kestrane-service serve /srv/filing --listen 0.0.0.0:667\n"
               "  kestrane-service serve /srv/filing --modem /tmp/kestrane-modem\n"
               "  kestrane-service inbox /srv/filing --json\n"
               "Run a subcommand with --help for its options.");

    // Shared by the DIR argument of all subcommands, which works because only one of them is
    // parsed in a run. Several variables below are shared in the same way.
    std::string dir;
    init_options init;
    auto* init_cmd = app.add_subcommand(
        "init", "Create a service in DIR: an authority key, a service key certified by it, and "
                "DIR/trusted-keys.asc for filers to install with `kestrane trust import`");
    init_cmd->add_option("DIR", dir, "service folder (created owner-only)")->required();
    init_cmd->add_option("--agency", init.agencies, "an agency id the service serves (repeat)")
        ->required();
    init_cmd
        ->add_option("--service-user", init.service_user, "user id of the service key, one word")
        ->capture_default_str();
    init_cmd
        ->add_option("--authority-user", init.authority_user,
                     "user id of the certification authority key")
        ->capture_default_str();
    init_cmd->add_option("--store", init.store,
                         "keep filers, filings and the rest in this PostgreSQL database "
                         "(postgresql://... without a password: libpq reads it from "
                         "PGPASSFILE or ~/.pgpass) instead of the service folder");

    auto* migrate_cmd = app.add_subcommand(
        "migrate", "Bring the PostgreSQL store's schema up to the version this program knows");
    migrate_cmd->add_option("DIR", dir, "service folder")->required();

    std::string receipt_id, fetch_target;
    auto* fetch_cmd = app.add_subcommand("fetch", "Write a stored filing out, by its receipt id");
    fetch_cmd->add_option("DIR", dir, "service folder")->required();
    fetch_cmd->add_option("RECEIPT-ID", receipt_id, "the filing's receipt id")->required();
    fetch_cmd
        ->add_option("-o,--output", fetch_target, "the file to write, or - for standard output")
        ->required();

    std::string filer_id;
    // Zero means that the option was not given. The range check applies only to a typed value, so
    // zero cannot be asked for: "--iterations 5000" is a usage error, and 10000 is the least
    // accepted.
    unsigned iterations = 0; // Argon2id
    const char* iterations_help =
        "store the older PBKDF2 form with this many rounds instead of Argon2id (for a folder "
        "that older versions of the service also read)";
    auto* add_cmd = app.add_subcommand(
        "add-filer", "Add a filer, or change its password; the password is read from standard "
                     "input and only a salted slow hash of it is stored");
    add_cmd->add_option("DIR", dir, "service folder")->required();
    add_cmd->add_option("FILERID", filer_id, "the filer's id")->required();
    add_cmd->add_option("--iterations", iterations, iterations_help)
        ->check(CLI::Range(10000u, 100000000u));

    auto* passwd_cmd =
        app.add_subcommand("passwd", "Change a listed filer's password, read from standard input");
    passwd_cmd->add_option("DIR", dir, "service folder")->required();
    passwd_cmd->add_option("FILERID", filer_id, "the filer's id")->required();
    passwd_cmd->add_option("--iterations", iterations, iterations_help)
        ->check(CLI::Range(10000u, 100000000u));

    auto* filers_cmd = app.add_subcommand("filers", "List the filer ids");
    filers_cmd->add_option("DIR", dir, "service folder")->required();

    auto* remove_cmd = app.add_subcommand("remove-filer", "Remove a filer");
    remove_cmd->add_option("DIR", dir, "service folder")->required();
    remove_cmd->add_option("FILERID", filer_id, "the filer's id")->required();

    auto* locks_cmd = app.add_subcommand(
        "locks", "List the locks the guessing throttle holds: kind, filer, address, until (UTC)");
    locks_cmd->add_option("DIR", dir, "service folder")->required();

    std::string unlock_filer, unlock_address;
    auto* unlock_cmd = app.add_subcommand(
        "unlock", "Lift the throttle's locks and counts of a filer, an address or both (neither: "
                  "all); a running service admits them at once");
    unlock_cmd->add_option("DIR", dir, "service folder")->required();
    unlock_cmd->add_option("--filer", unlock_filer, "the filer id");
    unlock_cmd->add_option("--address", unlock_address,
                           "the client address (an IPv6 one as its /64, as `locks` shows it)");

    // Optional values, so that an option left out can be told from one given an empty text.
    std::optional<std::string> add_agency, remove_agency;
    auto* agencies_cmd = app.add_subcommand(
        "agencies", "List the agencies served, after adding or removing one (a running service "
                    "greets with the new list after SIGHUP)");
    agencies_cmd->add_option("DIR", dir, "service folder")->required();
    agencies_cmd->add_option("--add", add_agency, "an agency id to serve as well");
    agencies_cmd->add_option("--remove", remove_agency, "an agency id to serve no more");

    bool json = false;
    auto* inbox_cmd = app.add_subcommand(
        "inbox", "List the filings received: receipt, time, filer, agency, bytes, state");
    inbox_cmd->add_option("DIR", dir, "service folder")->required();
    inbox_cmd->add_flag("--json", json, "as a JSON array");

    std::string file, outbox_filer;
    auto* publish_cmd = app.add_subcommand(
        "publish", "Place a copy of FILE in the outbox under its own name: a public file, or with "
                   "--filer one that only that filer can fetch; a file of the same name is "
                   "replaced at once, never seen half-written");
    publish_cmd->add_option("DIR", dir, "service folder")->required();
    // The check runs during the parse, before root takes the folder owner's identity, while the
    // copy is made after it. A file that only root can read passes here and still fails later.
    publish_cmd->add_option("FILE", file, "the file to publish")
        ->required()
        ->check(CLI::ExistingFile);
    publish_cmd->add_option("--filer", outbox_filer, "the filer it is for");
    auto* outbox_cmd = app.add_subcommand(
        "outbox", "List the public files of the outbox, or with --filer that filer's own "
                  "(bytes and name, one file a line)");
    outbox_cmd->add_option("DIR", dir, "service folder")->required();
    outbox_cmd->add_option("--filer", outbox_filer, "the filer whose files to list");

    std::string authority_key;
    auto* rekey_cmd = app.add_subcommand(
        "rekey", "Replace the service key with a new one certified by the authority; the old "
                 "key still opens requests for 7 days");
    rekey_cmd->add_option("DIR", dir, "service folder")->required();
    rekey_cmd
        ->add_option("--authority-key", authority_key,
                     "the authority's secret key (kept offline; init left it in "
                     "DIR/private/authority-secret.asc)")
        ->required()
        ->check(CLI::ExistingFile);
    auto* announce_cmd = app.add_subcommand(
        "announce", "Certify the current service key again with the notation that announces "
                    "signed receipts, request identifiers and download receipts to clients (for "
                    "folders made before services announced them)");
    announce_cmd->add_option("DIR", dir, "service folder")->required();
    announce_cmd
        ->add_option("--authority-key", authority_key,
                     "the authority's secret key (kept offline; init left it in "
                     "DIR/private/authority-secret.asc)")
        ->required()
        ->check(CLI::ExistingFile);

    // The help text captures each default at the moment its option is declared, so a default has
    // to be in place before that.
    serve_options so;
    auto* serve_cmd = app.add_subcommand(
        "serve", "Serve filers over TCP/IP, or with --modem as a modem on a pseudo-terminal. "
                 "SIGHUP reopens the log and reloads the settings and filers; SIGTERM lets "
                 "running conversations end (30 s at most) and exits");
    serve_cmd->add_option("DIR", dir, "service folder")->required();
    serve_cmd->add_option("--listen", so.listen, "ADDR:PORT to listen on ([::1]:PORT for IPv6)")
        ->capture_default_str();
    serve_cmd->add_option("--modem", so.modem_link,
                          "answer as a modem: link the client's side of a new pseudo-terminal "
                          "at this path (clients name it in KESTRANE_COM<n>)");
    serve_cmd
        ->add_option("--modem-answer", so.modem_answer,
                     "what the modem answers a dial with, for trying clients: "
                     "\"CONNECT 19200\", \"BUSY\", \"NO CARRIER\"")
        ->capture_default_str();
    serve_cmd->add_option("--log", so.log,
                          "log file, one key=value line per conversation (\"-\": standard "
                          "output, for the journal; default DIR/service.log)");
    serve_cmd
        ->add_option("--max-request-bytes", so.max_request_bytes,
                     "largest encrypted request accepted, in bytes")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    serve_cmd
        ->add_option("--max-filing-bytes", so.max_filing_bytes,
                     "largest filing accepted once decrypted and decompressed, in bytes")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    serve_cmd
        ->add_option("--max-expansion", so.max_expansion,
                     "largest ratio of decrypted bytes to bytes on the line")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    serve_cmd
        ->add_option("--timeout", so.timeout_seconds,
                     "longest conversation before its request is authenticated, in seconds; "
                     "afterwards this plus the time the rest takes at --min-rate")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    serve_cmd
        ->add_option("--opening-timeout", so.opening_seconds,
                     "longest a TCP/IP connection may take to send its request (or its first "
                     "64 KiB), in seconds; it waits in the event loop, not in a worker, meanwhile")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    serve_cmd
        ->add_option("--min-rate", so.min_rate_mb,
                     "slowest pace of an authenticated TCP/IP conversation, in MB a minute")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    serve_cmd
        ->add_option("--idle-timeout", so.idle_seconds, "longest silence from a client, in seconds")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    serve_cmd
        ->add_option("--max-clients", so.max_clients,
                     "conversations served at once over TCP/IP; more connections wait")
        ->check(CLI::Range(1u, 4096u))
        ->capture_default_str();
    serve_cmd
        ->add_option("--max-per-address", so.max_per_address,
                     "conversations served at once for one client address; more wait")
        ->check(CLI::Range(1u, 4096u))
        ->capture_default_str();
    // Zero is refused, as it would make the upkeep run in every pass of the housekeeping loop.
    serve_cmd
        ->add_option("--sweep-interval", so.sweep_seconds,
                     "seconds between sweeps of staging files no conversation holds")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    // Zero is allowed here, unlike for the other times: it leaves running conversations no time
    // after a stop.
    serve_cmd
        ->add_option("--drain-time", so.drain_seconds,
                     "on SIGTERM, seconds that running conversations and connections still "
                     "sending their request may take before they are cut off (TCP/IP)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();

    serve_cmd->add_option("--metrics", so.metrics,
                          "serve metrics (/metrics), health (/healthz) and the status page (/) "
                          "over HTTP on [ADDR:]PORT; PORT alone is loopback only");

    std::string monitor_user;
    bool remove_monitor_user = false;
    auto* monitor_user_cmd = app.add_subcommand(
        "monitor-user", "Add a user of the status page, or change its password (read from "
                        "standard input); while any is listed the page asks for one");
    monitor_user_cmd->add_option("DIR", dir, "service folder")->required();
    monitor_user_cmd->add_option("NAME", monitor_user, "the user's name")->required();
    monitor_user_cmd->add_flag("--remove", remove_monitor_user, "remove the user instead");
    serve_cmd->add_option(
        "--proxy-from", so.proxy_from,
        "ADDR[,ADDR...]: load balancers whose connections open with a PROXY header (version "
        "2) naming the client; a connection from them without one is dropped");

    // Runs before the parser, so a word it does not know is reported with this message and not
    // with the parser's own.
    if (const std::string wrong = kestrane::unknown_word(app, argc, argv); !wrong.empty()) {
        std::cerr << "kestrane-service: " << wrong << "\nRun with --help for more information.\n";
        return 64;
    }
    try {
        // The parser throws for --help and --version as well, so none of the commands below runs
        // after them.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version are answers; any other parse failure is a usage error (64).
        return app.exit(e) == 0 ? 0 : 64;
    }
    try {
        const service_paths paths{dir};
        // An operator command run as root on a folder that belongs to the
        // service's own user runs as that user, so that every file it writes
        // is the user's, with the modes the service needs.
        if (!serve_cmd->parsed()) become_folder_owner(paths.dir);
        // The only command here that expects no settings yet; run_init() itself refuses a folder
        // that has them.
        if (init_cmd->parsed()) {
            run_init(paths, init, std::cout);
            return 0;
        }
        if (add_cmd->parsed()) {
            // Called only for its error: a wrong folder is reported before the user is asked for a
            // password.
            load_config(paths);
            add_filer_command(paths, filer_id, read_password(), iterations, std::cout);
        } else if (passwd_cmd->parsed()) {
            load_config(paths);
            passwd_command(paths, filer_id, read_password(), iterations, std::cout);
        } else if (filers_cmd->parsed()) {
            filers_command(paths, std::cout);
        } else if (remove_cmd->parsed()) {
            remove_filer_command(paths, filer_id, std::cout);
        } else if (locks_cmd->parsed()) {
            load_config(paths);
            locks_command(paths, std::cout);
        } else if (unlock_cmd->parsed()) {
            load_config(paths);
            unlock_command(paths, unlock_filer, unlock_address, std::cout);
        } else if (agencies_cmd->parsed()) {
            agencies_command(paths, add_agency, remove_agency, std::cout);
        } else if (migrate_cmd->parsed()) {
            // The settings are needed here for the store's address and for the agencies, which the
            // migration takes as well.
            const service_config config = load_config(paths);
            if (!is_postgres_uri(config.store))
                throw std::runtime_error("this service keeps its state in its folder: nothing "
                                         "to migrate");
            // Returns the version found before the migration, which tells whether anything
            // changed. With a known version of 3, a store at 3 is reported as up to date, and one
            // at 2 as now version 3.
            const int before = migrate_postgres(config.store, config.agencies);
            const std::string now = std::to_string(postgres_schema_version);
            std::cout << (before == postgres_schema_version
                              ? "The schema is up to date (version " + now + ")\n"
                              : "The schema is now version " + now + " (it was version " +
                                    std::to_string(before) + ")\n");
        } else if (fetch_cmd->parsed()) {
            fetch_command(paths, receipt_id, fetch_target);
        } else if (inbox_cmd->parsed()) {
            inbox_command(paths, json, std::cout);
        } else if (monitor_user_cmd->parsed()) {
            // With --remove the password is an empty text and standard input is left unread, so
            // nobody is prompted for a password that is not needed.
            kestrane::monitor::monitor_user_command(
                paths, monitor_user, remove_monitor_user ? std::string() : read_password(),
                remove_monitor_user, std::cout);
        } else if (rekey_cmd->parsed()) {
            run_rekey(paths, authority_key, std::cout);
        } else if (announce_cmd->parsed()) {
            run_announce(paths, authority_key, std::cout);
        } else if (publish_cmd->parsed()) {
            return publish(paths, file, outbox_filer);
        } else if (outbox_cmd->parsed()) {
            return list(paths, outbox_filer);
        } else {
            // Reached only for serve, which keeps the identity it was started with, since the
            // change of user above leaves it out.
            return serve(paths, so);
        }
        return 0;
    } catch (const std::exception& e) {
        // Every failure a command reports by exception ends here, the refused change of user
        // included, as one line on standard error.
        std::cerr << "kestrane-service: " << e.what() << "\n";
        return 1;
    }
}
