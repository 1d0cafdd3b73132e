// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// kestrane: files a filing with an agency's filing service, fetches a file
// back, and shows the settings, from the command line. A host of the
// transfer library like any other: it uses only the public interface.
#include "commands.h"
#include "core_dumps.h"
#include "history.h"
#include "rnp_quiet.h"
#include "run_session.h"
#include "text_forms.h"
#include "trust_commands.h"
#include "usage.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <kestrane.h>

namespace {

using namespace kestrane::cli;

// Builds the command line with CLI11, parses it and hands the filled request to the command that
// was named. The options write into variables that live in main, so registering, parsing and
// dispatching have to happen in this order and in one scope. Before the parse, the raw words
// decide whether the settings may be written back and in which form an error is printed. Rules
// that the parser cannot express are checked right after it and reported through the same catch
// block. Once the parse has succeeded, a guard object ends the run's session when main returns.
const char* const exit_statuses = "Exit status:\n"
                                  "  0   done (delivered, stored or copied)\n"
                                  "  2   stopped (the line not opened: refused, host not\n"
                                  "      found, BUSY; a time limit; the service closed; the\n"
                                  "      key check failed; the diskette prompt cancelled, no\n"
                                  "      drive, not blank)\n"
                                  "  1   failed\n"
                                  "  3   not confirmed: the request went out whole and no\n"
                                  "      trustworthy answer came back (send it again)\n"
                                  "  64  usage error\n"
                                  "  130 cancelled by Ctrl-C (143: by SIGTERM)\n"
                                  "\n"
                                  "-q/--quiet and --json may stand before or after the command.\n\n"
                                  "The filer's password comes from --password-stdin, the\n"
                                  "environment variable KESTRANE_FILER_PASSWORD or a prompt on\n"
                                  "a terminal; the local key's pass phrase from\n"
                                  "--passphrase-stdin, KESTRANE_PASSPHRASE or a prompt. Neither\n"
                                  "is ever taken from an argument.";

// Only a filing can go to a removable medium; a download needs a line, so the list below leaves
// out the drives.
const std::vector<std::string> upload_methods = {"tcp", "dialup", "a", "b"};
const std::vector<std::string> download_methods = {"tcp", "dialup"};

// The options of a transfer over the line, for both commands.
void line_options_of(CLI::App* app, line_options& line, bool is_upload) {
    // Stores the value through a callback, so an option that was not given leaves its
    // std::optional empty and can be told apart from a given 0. The callback keeps a reference to
    // the field, which therefore has to outlive app.parse().
    const auto number = [app](const std::string& name, std::optional<int>& into,
                              const std::string& help) {
        return app->add_option_function<int>(
            name, [&into](const int& value) { into = value; }, help);
    };
    // The lower bound is 0 because 0 means no limit; the upper one is a day, 24 * 3600 = 86400
    // seconds.
    number("--connect-timeout", line.connect_timeout,
           "Seconds to open the line (connect or dial up to CONNECT); 0: no limit; stored")
        ->check(whole_number(0, 86400, "seconds"));
    number("--timeout", line.idle_timeout,
           "Seconds the service may stay silent; 0: no limit; stored")
        ->check(whole_number(0, 86400, "seconds"));
    // Bound straight to the field instead of through number(): without --retry the count simply
    // keeps its initial value. Unlike its neighbours, the help does not call this one stored.
    app->add_option("--retry", line.retries,
                    "Try again up to N times when the line could not be opened (refused, host "
                    "not found, BUSY, NO CARRIER, a time limit), waiting 2, 4, 8... s")
        ->check(whole_number(0, 20, "tries"));
    // is_upload changes nothing but this help text. Each command passes its own line_options, so
    // the two phone numbers do not mix.
    app->add_option_function<std::string>(
        "--phone", [&line](const std::string& value) { line.phone = value; },
        std::string("The number the modem dials ") + (is_upload ? "for uploads" : "for downloads") +
            "; stored");
    number("--com", line.com, "The modem's port COM<N>; stored")
        ->check(whole_number(1, 255, "the port COM<N>"));
    number("--baud", line.baud, "The modem line's speed; stored")
        ->check(whole_number(1, -1, "bits per second"));
}

// A usage error: one line on standard error, or as the JSON object.
int usage_error(bool json, const std::string& text) {
    // The form comes in as an argument because an error can turn up before the parser has set
    // mode.json.
    if (json) {
        print_usage_json(text);
    } else {
        std::fprintf(stderr, "kestrane: %s\nRun with --help for more information.\n", text.c_str());
    }
    return exit_usage;
}

// An option whose value is kept only when it was given.
void optional_text(CLI::App* app, const std::string& name, std::optional<std::string>& into,
                   const std::string& help) {
    // Works like number() above: the reference is kept until the parse, and the optional stays
    // empty when the option is absent.
    app->add_option_function<std::string>(
        name, [&into](const std::string& value) { into = value; }, help);
}

} // namespace

// The order of the first steps matters: core dumps are off before a secret can be read, and each
// early return below gives up the settings first.
int main(int argc, char** argv) {
    // The filer's password and the local pass phrase pass through this
    // process's memory: a crash must not write it to a core file.
    kestrane::disable_core_dumps();
    // RNP's own diagnostics are no business of the user's.
    kestrane::drop_rnp_console_log();
    // A reader that goes away (`kestrane upload ... | head -1`) must not kill a
    // transfer halfway: the copy would be left unfinished and the settings unsaved.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app{"Files a filing with an agency's filing service and fetches files back.",
                 "kestrane"};
    app.set_version_flag("--version", "kestrane 0.1.0");
    // Exactly one command has to be named, so kestrane alone ends as a usage error.
    app.require_subcommand(1);
    // Passes options that a subcommand does not know up to app, which lets -q and --json stand
    // after the command. Subcommands take this over when they are created, so it has to be set
    // before the first add_subcommand.
    app.fallthrough();
    app.footer(exit_statuses);

    // Filled by the parse and shared by all commands; a download to standard output changes it
    // once more before the dispatch.
    output_mode mode;
    secret_sources secrets;
    app.add_flag("-q,--quiet", mode.quiet, "Print no transcript and no progress");
    app.add_flag("--json", mode.json, "Print one JSON object at the end instead of the transcript");

    // The options below hold references to these fields, so the object must stay in place until
    // run_upload has read it.
    upload_request up;
    CLI::App* upload = app.add_subcommand("upload", "Deliver a filing");
    upload->footer(exit_statuses);
    upload->add_option("FILE", up.file, "The filing to deliver")
        ->required()
        ->check(existing_file());
    optional_text(upload, "--method", up.method,
                  "tcp, dialup, or a / b for removable media in drive A: / B:");
    // optional_text returns nothing, so the option is fetched again by its name to attach the
    // check.
    upload->get_option("--method")->check(one_of(upload_methods));
    optional_text(upload, "--host", up.host, "Filing service HOST[:PORT] for uploads; stored");
    upload->get_option("--host")->check(service_host());
    optional_text(upload, "--agency", up.agency, "Agency id for uploads");
    optional_text(upload, "--filer-id", up.filer_id, "The filer's id");
    optional_text(upload, "--fax", up.fax, "The filer's fax number");
    optional_text(upload, "--email", up.email, "The filer's e-mail address");
    optional_text(upload, "--amends", up.amends, "Id of the earlier filing this one amends");
    optional_text(upload, "--feedback", up.feedback,
                  "Append every message to this file (this run only)");
    upload->add_flag("--md5", up.md5, "Send the filing's MD5 digest with it");
    upload->add_flag("--again", up.again,
                     "Send the filing even though the journal shows it accepted before");
    upload->add_flag("--require-receipt", up.require_receipt,
                     "Fail when the service accepts the filing without a signed receipt");
    // Both transfer commands write to the same secrets object. They cannot clash, since only one
    // command is accepted in a run.
    upload->add_flag("--password-stdin", secrets.password_stdin,
                     "Read the filer's password from the first line of standard input");
    line_options_of(upload, up.line, true);
    upload->add_flag("--passphrase-stdin", secrets.passphrase_stdin,
                     "Read the local key's pass phrase from the next line of standard input");

    download_request down;
    CLI::App* download = app.add_subcommand("download", "Fetch a file from the filing service");
    download->footer(exit_statuses);
    download->add_option("REMOTE", down.remote, "Name of the file at the service")->required();
    download
        ->add_option("-o,--output", down.local, "Where to store it; - writes it to standard output")
        ->required();
    line_options_of(download, down.line, false);
    optional_text(download, "--method", down.method, "tcp or dialup");
    download->get_option("--method")->check(one_of(download_methods));
    optional_text(download, "--host", down.host,
                  "Filing service HOST[:PORT] for downloads (else the one for uploads); stored");
    download->get_option("--host")->check(service_host());
    optional_text(download, "--agency", down.agency, "Agency id for downloads");
    optional_text(download, "--filer-id", down.filer_id,
                  "The filer's id: fetch one of the filer's own files");
    // Kept in a variable because --public names this option as one it cannot stand beside.
    auto* password_stdin =
        download->add_flag("--password-stdin", secrets.password_stdin,
                           "Read the filer's password from the first line of standard input");
    // Asking for a public file and naming a filer or a password source contradict each other, so
    // the parser refuses the pair. The exclusion looks up --filer-id by name, which is why that
    // option has to be added before this one.
    download
        ->add_flag("--public", down.public_file,
                   "Fetch one of the service's public files: no filer id, no password")
        ->excludes(password_stdin)
        ->excludes("--filer-id");
    download->add_flag("--passphrase-stdin", secrets.passphrase_stdin,
                       "Read the local key's pass phrase from the next line of standard input");

    CLI::App* settings =
        app.add_subcommand("settings", "Show the settings and where the settings file is");

    history_request past;
    CLI::App* history = app.add_subcommand("history", "List the transfers the journal recorded");
    // The check starts at 1, so a limit of 0 in the request can only be the default: --limit was
    // not given.
    history->add_option("--limit", past.limit, "Show at most N transfers, the newest")
        ->check(whole_number(1, -1, "transfers"));
    history->add_option("--agency", past.agency, "Only transfers for this agency id");
    // The permitted words are taken from journal_states, so a state added there is accepted here
    // without a second list.
    history->add_option("--state", past.state, "Only transfers in this state")
        ->check(
            one_of(std::vector<std::string>(std::begin(journal_states), std::end(journal_states))));

    // Neither of the two is marked as required, because either one will do; the check after the
    // parse sorts out which was given.
    std::string receipt_id, receipt_file;
    CLI::App* receipt = app.add_subcommand("receipt", "Print or check a signed receipt");
    receipt->add_option("RECEIPT", receipt_id, "Print the signed receipt of this filing");
    receipt->add_option("--verify", receipt_file, "Check the signed receipt saved in FILE")
        ->check(existing_file());
    // The agency's keys this account trusts and the services met before; each
    // action is a command of the group.
    CLI::App* trust = app.add_subcommand(
        "trust", "The certification authority keys this account trusts, and the services met");
    // The group does nothing by itself: import, list or forget has to follow.
    trust->require_subcommand(1);
    std::string trust_file;
    CLI::App* trust_import = trust->add_subcommand(
        "import",
        "Check the agency's trusted-keys.asc and install it as this account's trust file");
    trust_import->add_option("FILE", trust_file, "The trust file the agency published")
        ->required()
        ->check(existing_file());
    CLI::App* trust_list = trust->add_subcommand(
        "list", "Show each agency met with its service's user id, key and endpoints");
    std::string forget_host;
    CLI::App* trust_forget = trust->add_subcommand(
        "forget",
        "Forget an agency's pinned service, so that the next conversation records it afresh");
    trust_forget
        ->add_option("HOST", forget_host,
                     "An agency, or an endpoint it was met at, as listed by trust list")
        ->required();

    bool json_asked = false;
    // Reads the raw words, since a mistake may be found before the parser reaches the flag. With
    // kestrane upload --bogus --json the message still comes out as the JSON object.
    for (int i = 1; i < argc; ++i) json_asked = json_asked || std::string(argv[i]) == "--json";
    // Only a transfer writes the settings back: help, a usage error and the
    // commands that show something leave the settings file as they found it.
    if (!std::any_of(argv + 1, argv + argc, [](const char* word) {
            // A first sorting on whole words, made before the parse. A line such as kestrane
            // upload --help is not caught by it; its settings are given up in the catch block
            // below.
            return std::strcmp(word, "upload") == 0 || std::strcmp(word, "download") == 0;
        }))
        kestrane_discard_settings();
    // Runs ahead of the parser, so its message wins over the parser's own. An empty text means
    // that it found nothing to report.
    if (const std::string wrong = unknown_word(app, argc, argv); !wrong.empty()) {
        // Needed here as well, because the line may hold the word upload or download and so have
        // kept its settings above.
        kestrane_discard_settings();
        return usage_error(json_asked, wrong);
    }
    try {
        // The checks after this call throw a CLI11 error type themselves, so that they end in the
        // same catch block as the parser's errors.
        app.parse(argc, argv);
        // Standard output can carry either the fetched file or the JSON object; mixed, neither
        // could be used.
        if (download->parsed() && down.local == "-" && mode.json)
            throw CLI::ValidationError("--output", "- (standard output) cannot go with --json");
        // required() asks only that the option is present, so an empty value, as in -o "", needs a
        // check of its own.
        if (down.local.empty() && download->parsed())
            throw CLI::ValidationError("--output", "the local path is empty");
        if (down.remote.empty() && download->parsed())
            throw CLI::ValidationError("REMOTE", "the remote name is empty");
        // The comparison holds in the two wrong cases. With receipt alone both texts are empty,
        // true == true; with an id and --verify together both are filled, false == false. When
        // just one was given the sides differ and nothing is thrown.
        if (receipt->parsed() && receipt_id.empty() == receipt_file.empty())
            throw CLI::ValidationError(
                "receipt takes a RECEIPT id to print or --verify FILE to check, one of the two");
    } catch (const CLI::ParseError& e) {
        // Done before help and errors part ways, so that neither writes the settings back.
        kestrane_discard_settings();
        // Help and version are answers, not errors; every other parse failure is a usage error.
        if (e.get_exit_code() == 0) return app.exit(e) == 0 ? exit_done : exit_usage;
        return usage_error(json_asked, e.what());
    }
    // The download itself goes to standard output: the transcript must not.
    if (download->parsed() && down.local == "-") mode.quiet = true;
    // The run's session goes with the run, its secrets wiped.
    const struct session_end {
        // As a local object this is destroyed after the return value below has been worked out, so
        // the session lasts for the whole command, and it is also ended when a command throws and
        // the stack is unwound.
        ~session_end() { kestrane::cli::end_run_session(); }
    } end_session;
    // A transfer refused before it starts (no host, no password) is a usage
    // error like the parser's: it leaves the settings file as it found it.
    const auto transfer_ended = [](int status) {
        // Other statuses pass through untouched, so a transfer that started and then failed keeps
        // its settings.
        if (status == exit_usage) kestrane_discard_settings();
        return status;
    };
    // The top-level commands are asked in turn; after a successful parse one of them answers true.
    if (upload->parsed()) return transfer_ended(run_upload(up, secrets, mode));
    if (download->parsed()) return transfer_ended(run_download(down, secrets, mode));
    if (settings->parsed()) return show_settings(mode);
    if (history->parsed()) return show_history(past, mode);
    // The check after the parse left exactly one of the two texts filled, so an empty receipt_file
    // means that receipt_id holds the id.
    if (receipt->parsed())
        return receipt_file.empty() ? show_receipt(receipt_id, mode)
                                    : verify_receipt(receipt_file, mode);
    // The group's actions are asked directly. trust itself counts as parsed too, but has no work
    // of its own.
    if (trust_import->parsed()) return run_trust_import(trust_file, mode);
    if (trust_list->parsed()) return list_trust(mode);
    if (trust_forget->parsed()) return forget_trust(forget_host, mode);
    // Not reached while each command has its branch above; it gives a defined status to one that
    // is registered without a branch.
    return exit_usage;
}
