// kestrane-service - the reference filing service: the agency's side of the
// Kestrane filing protocol, over TCP/IP or as a modem on a pseudo-terminal.
#include "conversation.h"
#include "filer_registry.h"
#include "inbox.h"
#include "init_command.h"
#include "modem_line.h"
#include "outbox.h"
#include "password_hash.h"
#include "tcp_server.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace kestrane::service;

std::atomic<bool> stop_requested{false};

extern "C" void on_stop_signal(int) {
    stop_requested = true;
}

// The first line of standard input, without echo when it is a terminal.
std::string read_password() {
    const bool terminal = ::isatty(0) == 1;
    termios saved{};
    if (terminal) {
        std::cerr << "Password: " << std::flush;
        ::tcgetattr(0, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(0, TCSAFLUSH, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        ::tcsetattr(0, TCSAFLUSH, &saved);
        std::cerr << "\n";
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

int add_filer(const service_paths& paths, const std::string& filer_id, unsigned iterations) {
    load_config(paths); // a service folder, or a clear error
    if (!is_valid_filer_id(filer_id))
        throw std::runtime_error("a filer id is one word without blanks, at most 1023 bytes");
    std::string password = read_password();
    if (password.empty()) throw std::runtime_error("no password on standard input");
    const bool known = find_filer_hash(paths.filers(), filer_id).has_value();
    store_filer(paths.filers(), filer_id, hash_password(password, iterations));
    std::fill(password.begin(), password.end(), '\0');
    std::cout << (known ? "Replaced the password of filer " : "Added filer ") << filer_id << "\n";
    return 0;
}

// A filer the outbox may hold files for: one the service knows, so that a
// mistyped id does not leave a file nobody can fetch.
void check_outbox_filer(const service_paths& paths, const std::string& filer_id) {
    if (filer_id.empty()) return;
    if (!is_outbox_filer(filer_id))
        throw std::runtime_error("the filer id " + filer_id +
                                 " cannot name a folder of the outbox");
    if (!find_filer_hash(paths.filers(), filer_id))
        throw std::runtime_error("no filer " + filer_id +
                                 " in this service (add it with add-filer)");
}

// Filers ask for the file by its own name.
int publish(const service_paths& paths, const std::string& file, const std::string& filer_id) {
    load_config(paths); // a service folder, or a clear error
    check_outbox_filer(paths, filer_id);
    const std::string name = std::filesystem::path(file).filename().string();
    publish_file(paths.outbox(), filer_id, file, name);
    std::cout << "Published " << name
              << (filer_id.empty() ? " as a public file" : " for filer " + filer_id) << "\n";
    return 0;
}

int list(const service_paths& paths, const std::string& filer_id) {
    load_config(paths);
    check_outbox_filer(paths, filer_id);
    for (const auto& entry : list_outbox(paths.outbox(), filer_id))
        std::cout << entry.bytes << "\t" << entry.name << "\n";
    return 0;
}

struct serve_options {
    std::string listen = "0.0.0.0:667";
    std::string modem_link;
    std::string modem_answer = "CONNECT 19200";
    std::string log;
    std::size_t max_request_bytes = service_limits{}.max_request_bytes;
    double timeout_seconds = 600;
    double idle_seconds = 60;
    unsigned max_clients = 32;
};

int serve(const service_paths& paths, const serve_options& o) {
    using std::chrono::milliseconds;
    service_limits limits;
    limits.max_request_bytes = o.max_request_bytes;
    limits.conversation_time = milliseconds(static_cast<long long>(o.timeout_seconds * 1000));
    limits.idle_time = milliseconds(static_cast<long long>(o.idle_seconds * 1000));
    load_config(paths); // a clear error for a folder that holds no service
    service_log log(o.log.empty() ? paths.log().string() : o.log);
    const service_context ctx = load_service(paths, limits, log);
    // A staging file idle for longer than any conversation may last is left
    // over from a service that stopped.
    clear_staging(
        paths.staging(),
        std::max<std::chrono::seconds>(
            std::chrono::hours(1),
            std::chrono::duration_cast<std::chrono::seconds>(limits.conversation_time) * 2));

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (!o.modem_link.empty())
        serve_modem(ctx, {o.modem_link, o.modem_answer}, stop_requested);
    else
        serve_tcp(ctx, parse_listen_address(o.listen), o.max_clients, stop_requested);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"kestrane-service: the reference filing service for Kestrane clients.\n"
                 "A service folder DIR holds the keys, the filers, inbox/ (accepted filings)\n"
                 "and outbox/ (files for download: public ones, and each filer's own in\n"
                 "outbox/FILERID/)."};
    app.require_subcommand(1);
    app.footer("\nExamples:\n"
               "  kestrane-service init /srv/filing --agency IRS1 --agency ST2\n"
               "  printf '%s\\n' \"$PASSWORD\" | kestrane-service add-filer /srv/filing F100\n"
               "  kestrane-service publish /srv/filing notice.txt --filer F100\n"
               "  kestrane-service serve /srv/filing --listen 0.0.0.0:667\n"
               "  kestrane-service serve /srv/filing --modem /tmp/kestrane-modem\n"
               "Run a subcommand with --help for its options.");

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

    std::string filer_id;
    unsigned iterations = default_hash_iterations;
    auto* add_cmd = app.add_subcommand(
        "add-filer", "Add a filer, or change its password; the password is read from standard "
                     "input and only a salted slow hash of it is stored");
    add_cmd->add_option("DIR", dir, "service folder")->required();
    add_cmd->add_option("FILERID", filer_id, "the filer's id")->required();
    add_cmd->add_option("--iterations", iterations, "PBKDF2 iterations of the hash")
        ->check(CLI::Range(10000u, 100000000u))
        ->capture_default_str();

    std::string file, outbox_filer;
    auto* publish_cmd = app.add_subcommand(
        "publish", "Place a copy of FILE in the outbox under its own name: a public file, or with "
                   "--filer one that only that filer can fetch; a file of the same name is "
                   "replaced at once, never seen half-written");
    publish_cmd->add_option("DIR", dir, "service folder")->required();
    publish_cmd->add_option("FILE", file, "the file to publish")
        ->required()
        ->check(CLI::ExistingFile);
    publish_cmd->add_option("--filer", outbox_filer, "the filer it is for");
    auto* outbox_cmd = app.add_subcommand(
        "outbox", "List the public files of the outbox, or with --filer that filer's own "
                  "(bytes and name, one file a line)");
    outbox_cmd->add_option("DIR", dir, "service folder")->required();
    outbox_cmd->add_option("--filer", outbox_filer, "the filer whose files to list");

    serve_options so;
    auto* serve_cmd = app.add_subcommand(
        "serve", "Serve filers over TCP/IP, or with --modem as a modem on a pseudo-terminal");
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
                          "log file, one line per conversation (\"-\": standard "
                          "error; default DIR/service.log)");
    serve_cmd
        ->add_option("--max-request-bytes", so.max_request_bytes,
                     "largest encrypted request accepted, in bytes")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    serve_cmd->add_option("--timeout", so.timeout_seconds, "longest conversation, in seconds")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    serve_cmd
        ->add_option("--idle-timeout", so.idle_seconds, "longest silence from a client, in seconds")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    serve_cmd
        ->add_option("--max-clients", so.max_clients, "conversations served at once over TCP/IP")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();

    CLI11_PARSE(app, argc, argv);
    try {
        const service_paths paths{dir};
        if (init_cmd->parsed()) {
            run_init(paths, init, std::cout);
            return 0;
        }
        if (add_cmd->parsed()) return add_filer(paths, filer_id, iterations);
        if (publish_cmd->parsed()) return publish(paths, file, outbox_filer);
        if (outbox_cmd->parsed()) return list(paths, outbox_filer);
        return serve(paths, so);
    } catch (const std::exception& e) {
        std::cerr << "kestrane-service: " << e.what() << "\n";
        return 1;
    }
}
