// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "commands.h"

#include "interruption.h"
#include "outcome.h"
#include "run_session.h"
#include "terminal.h"
#include "text_forms.h"
#include "usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <kestrane.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::cli {

namespace {

struct method_name {
    const char* option;
    int16_t value;
};
const method_name methods[] = {{"tcp", KESTRANE_METHOD_TCPIP},
                               {"dialup", KESTRANE_METHOD_DIALUP},
                               {"a", KESTRANE_METHOD_DRIVE_A},
                               {"b", KESTRANE_METHOD_DRIVE_B}};

int16_t method_value(const std::string& option) {
    for (const method_name& m : methods)
        if (option == m.option) return m.value;
    return KESTRANE_METHOD_TCPIP; // the parser admits only the four names
}

// The library treats every value past 3 as drive B:, and so does the summary.
const char* method_option(int32_t value) {
    for (const method_name& m : methods)
        if (value == m.value) return m.option;
    return "b";
}

bool over_the_line(int32_t method) {
    return method == KESTRANE_METHOD_TCPIP || method == KESTRANE_METHOD_DIALUP;
}

// Copies into a record field the way the library cuts texts: at most the
// capacity less one, always terminated.
template <std::size_t N>
void store(char (&field)[N], const std::string& value) {
    const std::size_t length = value.size() < N - 1 ? value.size() : N - 1;
    std::memcpy(field, value.data(), length);
    field[length] = '\0';
}

struct secret_error {
    std::string text;
};

// The filer's password for a transfer over the line: from standard input when
// asked, else KESTRANE_FILER_PASSWORD, else a prompt on the terminal.
std::string filer_password(const secret_sources& secrets) {
    if (secrets.password_stdin) {
        // Typed at a terminal after all: still without echo.
        std::optional<std::string> line =
            interactive() ? read_secret("Filer password: ") : read_stdin_line();
        if (!line) throw secret_error{"--password-stdin: standard input holds no password line"};
        return std::move(*line);
    }
    if (const char* env = std::getenv("KESTRANE_FILER_PASSWORD")) return env;
    if (interactive()) {
        std::optional<std::string> line = read_secret("Filer password: ");
        if (!line) throw secret_error{"no filer password was typed"};
        return std::move(*line);
    }
    throw secret_error{"the filer password is missing: give it with --password-stdin, in "
                       "KESTRANE_FILER_PASSWORD, or run on a terminal"};
}

// Hands the pass phrase of the local key to the library when it does not
// find one in KESTRANE_PASSPHRASE itself.
void give_passphrase(const secret_sources& secrets) {
    std::optional<std::string> phrase;
    if (secrets.passphrase_stdin) {
        phrase = interactive() ? read_secret("Pass phrase of the local key: ") : read_stdin_line();
        if (!phrase) throw secret_error{"--passphrase-stdin: standard input holds no pass phrase"};
    } else if (std::getenv("KESTRANE_PASSPHRASE") == nullptr && interactive()) {
        phrase = read_secret("Pass phrase of the local key: ");
    }
    if (!phrase) return;
    kestrane_set_passphrase(phrase->c_str());
    kestrane_session_set_passphrase(run_session(), phrase->c_str());
    wipe(*phrase);
}

// The filer's password for the whole run. The library forgets its copy when
// a transfer ends, so each try of --retry is handed it again.
class run_password {
  public:
    run_password() = default;
    run_password(const run_password&) = delete;
    run_password& operator=(const run_password&) = delete;
    ~run_password() { wipe(text_); }

    void take(std::string text) {
        wipe(text_);
        text_ = std::move(text);
    }
    // Puts the password, when there is one, in the record for the next try.
    void give() const {
        if (!text_.empty()) initialize_parameter(FILERPASSWD, text_.c_str());
    }

  private:
    std::string text_;
};

// Removes the secrets from the process once the transfer is over.
void forget_secrets() {
    ::explicit_bzero(INI.FilerPassword, sizeof INI.FilerPassword);
    kestrane_set_passphrase(nullptr);
    kestrane_session_set_passphrase(run_session(), nullptr);
}

// An upload whose request went out whole and whose answer proves nothing:
// the agency may have the filing. Its own outcome, apart from a failure.
bool not_confirmed(int16_t result) {
    return result == KESTRANE_FAILED && record().not_confirmed();
}

int exit_status(int16_t result) {
    return result == KESTRANE_DONE      ? exit_done
           : result == KESTRANE_STOPPED ? exit_stopped
           : not_confirmed(result)      ? exit_not_confirmed
                                        : exit_failed;
}

const char* result_name(int16_t result) {
    return result == KESTRANE_DONE      ? "done"
           : result == KESTRANE_STOPPED ? "stopped"
           : not_confirmed(result)      ? "not confirmed"
                                        : "failed";
}

// "Cancelled" only when the user asked for it (Ctrl-C, a signal, cancel at a
// prompt); every other stop is "Stopped", and the error line says why.
bool stopped_by_the_user() {
    return record().cancelled() || record().was_declined() || stop_on_signals::received() != 0;
}

// The client's words for the outcome, closing the transcript.
const char* result_word(int16_t result) {
    return result == KESTRANE_DONE      ? "Succeeded"
           : result == KESTRANE_STOPPED ? (stopped_by_the_user() ? "Cancelled" : "Stopped")
           : not_confirmed(result)      ? "Not confirmed"
                                        : "Failed";
}

// The word after "ACCEPTED" in the verdict: the service's receipt id.
std::optional<std::string> receipt_of(const std::optional<std::string>& verdict) {
    if (!verdict) return std::nullopt;
    const std::size_t at = verdict->find("ACCEPTED");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t start = verdict->find_first_not_of(' ', at + 8);
    if (start == std::string::npos) return std::nullopt;
    return verdict->substr(start, verdict->find(' ', start) - start);
}

void print_summary(const char* command, int16_t result, long bytes_sent, long bytes_received,
                   const output_mode& mode, const transfer_context& context,
                   const std::string& file) {
    transcript_line(result_word(result));
    const transfer_record& r = record();
    std::optional<std::string> error;
    if (result != KESTRANE_DONE) {
        error = failure_line(r, result, context);
        complain(*error); // also under --quiet: a failure never goes unexplained
    }
    if (!mode.json) return;
    const auto receipt = receipt_of(r.verdict());
    std::string json = "{\"command\":" + json_string(command) +
                       ",\"result\":" + json_string(result_name(result)) +
                       ",\"code\":" + std::to_string(result) +
                       ",\"method\":" + json_string(method_option(INI.Comm_Method)) +
                       ",\"verdict\":" + (r.verdict() ? json_string(*r.verdict()) : "null") +
                       ",\"bytes_sent\":" + std::to_string(bytes_sent);
    if (std::strcmp(command, "download") == 0)
        json += ",\"bytes_received\":" + std::to_string(bytes_received);
    json += ",\"file\":" + json_string(file) +
            ",\"receipt\":" + (receipt ? json_string(*receipt) : "null") +
            ",\"error\":" + (error ? json_string(*error) : "null") + "}\n";
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fflush(stdout);
}

// Stores the line options given, like the library's own settings.
void apply_line_options(const line_options& line, bool is_upload) {
    if (line.connect_timeout) LIMITS.ConnectTimeout = *line.connect_timeout;
    if (line.idle_timeout) LIMITS.IdleTimeout = *line.idle_timeout;
    if (line.com) COMstate.COMport = *line.com;
    if (line.baud) COMstate.COMbaud = *line.baud;
    if (line.phone) {
        const std::string dial = "ATDT" + *line.phone;
        if (is_upload)
            store(COMstate.COMdial, dial);
        else
            store(COMstate.COMdial_dnld, dial);
    }
}

// Runs `transfer` up to 1 + retries times while a try fails before its
// request went out, waiting 2, 4, 8... seconds between tries. Ctrl-C or
// SIGTERM cancel the running try and end the tries.
int16_t with_retries(const line_options& line, const std::function<int16_t()>& transfer) {
    const stop_on_signals stop;
    const int tries = 1 + (line.retries > 0 ? line.retries : 0);
    int16_t result = KESTRANE_FAILED;
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1) forget_record();
        result = transfer();
        if (attempt == tries || stop_on_signals::received() != 0 ||
            !worth_retrying(record(), result))
            break;
        const int wait = 2 << (attempt - 1 < 10 ? attempt - 1 : 10);
        transcript_line("Try " + std::to_string(attempt + 1) + " of " + std::to_string(tries) +
                        " in " + std::to_string(wait) + " s");
        if (!stop_on_signals::pause(wait)) break;
    }
    return result;
}

transfer_context context_of(bool is_upload, const std::string& file) {
    transfer_context c;
    c.is_upload = is_upload;
    c.method = INI.Comm_Method;
    c.file = file;
    c.connect_limit = LIMITS.ConnectTimeout;
    c.idle_limit = LIMITS.IdleTimeout;
    return c;
}

// The exit status: a signal that stopped the run wins, as shells expect.
int final_status(int16_t result) {
    if (const int signal = stop_on_signals::received(); signal != 0) return 128 + signal;
    return exit_status(result);
}

// Where the library's profile functions resolve the bare settings-file name.
std::string settings_file_path() {
    const std::string name = INI.ini_file;
    if (name.find('/') != std::string::npos) return name;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/" + name;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.config/" + name;
}

// True while dial-up was never set up: the method is the default dial-up
// and the dial command holds no number.
bool fresh_setup(const line_options& line) {
    return INI.Comm_Method == KESTRANE_METHOD_DIALUP && !line.phone &&
           (std::strcmp(COMstate.COMdial, "ATDT") == 0 || COMstate.COMdial[0] == '\0');
}

// The method a run uses: the one given, else TCP/IP when a first run names a
// host (that host's service), else the settings' own. `changes_settings` says
// whether the run stores it.
struct method_choice {
    int32_t method;
    bool changes_settings;
};

method_choice choose_method(const std::optional<std::string>& given, bool names_host,
                            const line_options& line) {
    if (given) return {method_value(*given), true};
    if (names_host && fresh_setup(line)) return {KESTRANE_METHOD_TCPIP, true};
    return {INI.Comm_Method, false};
}

void store_method(const method_choice& choice) {
    if (!choice.changes_settings) return;
    const auto method = static_cast<int16_t>(choice.method);
    initialize_comm_method(&method);
}

// A new owner-only folder in $TMPDIR (else /tmp), or nothing.
std::optional<std::filesystem::path> private_folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && tmp[0] != '\0' && std::filesystem::is_directory(tmp))
                              ? std::string(tmp)
                              : std::string("/tmp");
    pattern += "/kestrane-download-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return std::filesystem::path(pattern);
}

long file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// A usage error found once the command line was read: the line on standard
// error, or with --json the usage object, as for the parser's own.
int refuse_usage(const output_mode& mode, const std::string& text) {
    if (mode.json)
        print_usage_json(text);
    else
        complain(text);
    return exit_usage;
}

// What stops a transfer over TCP/IP before anything is stored or sent: no
// service host at all, or a stored one that is not HOST[:PORT]. Empty when fine.
std::string host_refusal(int32_t method, const std::string& host) {
    if (method != KESTRANE_METHOD_TCPIP) return {};
    if (host.empty()) return "no service host set: give --host HOST[:PORT]";
    if (const auto problem = host_problem(host))
        return "the stored service host " + printable(host) + " is not HOST[:PORT] (" + *problem +
               "): give --host HOST[:PORT]";
    return {};
}

} // namespace

void print_usage_json(const std::string& text) {
    const std::string out = "{\"result\":\"usage\",\"error\":" + json_string(text) + "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

int run_upload(const upload_request& request, const secret_sources& secrets,
               const output_mode& mode) {
    if (request.feedback && request.feedback->size() > KESTRANE_PATH_SIZE - 1) {
        // The library would cut the path and append the transcript to another file.
        return refuse_usage(mode, "--feedback: the path is longer than " +
                                      std::to_string(KESTRANE_PATH_SIZE - 1) + " characters");
    }
    // The secrets come first: a run refused for want of them changes no setting.
    const method_choice choice =
        choose_method(request.method, request.host.has_value(), request.line);
    const int32_t method = choice.method;
    if (const std::string refusal = host_refusal(method, request.host.value_or(INI.TCPHost));
        !refusal.empty()) {
        return refuse_usage(mode, refusal);
    }
    run_password password;
    if (over_the_line(method)) {
        // A diskette takes the filing as it is: no password, no key.
        try {
            password.take(filer_password(secrets));
            give_passphrase(secrets);
        } catch (const secret_error& e) {
            forget_secrets();
            return refuse_usage(mode, e.text);
        }
    }

    store_method(choice);
    apply_line_options(request.line, true);
    const std::pair<const char*, const std::optional<std::string>*> parameters[] = {
        {FILERID, &request.filer_id},     {FILERFAX, &request.fax},    {FILEREMAIL, &request.email},
        {TCPHOST, &request.host},         {AGENCYID, &request.agency}, {SUPERID, &request.amends},
        {FEEDBACKFILE, &request.feedback}};
    for (const auto& [name, value] : parameters)
        if (*value) initialize_parameter(name, (*value)->c_str());

    if (over_the_line(INI.Comm_Method)) {
        char prior[KESTRANE_TEXT_SIZE];
        const int16_t found = kestrane_session_prior_upload(
            prepared_run_session(), request.file.c_str(), prior, sizeof prior);
        if (found == KESTRANE_PRIOR_ACCEPTED && !request.again) {
            forget_secrets();
            complain(std::string(prior) + " (--again sends it)");
            return exit_failed;
        }
        if (found == KESTRANE_PRIOR_UNKNOWN) transcript_line(prior);
    }
    kestrane_session_set_require_receipt(run_session(), request.require_receipt ? 1 : 0);

    install_hooks(mode, file_size(request.file));
    const int16_t md5 = request.md5 ? 1 : 0;
    const int16_t result = with_retries(request.line, [&] {
        password.give();
        return kestrane_session_upload(prepared_run_session(), request.file.c_str(), md5);
    });
    forget_secrets();

    long sent = record().bytes_sent();
    if (!over_the_line(INI.Comm_Method) && result == KESTRANE_DONE) sent = file_size(request.file);
    print_summary("upload", result, sent, 0, mode, context_of(true, request.file), request.file);
    return final_status(result);
}

int run_download(const download_request& request, const secret_sources& secrets,
                 const output_mode& mode) {
    const method_choice choice =
        choose_method(request.method, request.host.has_value(), request.line);
    const int32_t method = choice.method;
    // The service and agency of the uploads, until downloads are given their own.
    const std::string host =
        request.host.value_or(INI.TCPHost_dnld[0] != '\0' ? INI.TCPHost_dnld : INI.TCPHost);
    const std::string agency =
        request.agency.value_or(INI.Entity_dnld[0] != '\0' ? INI.Entity_dnld : INI.Entity);
    if (const std::string refusal = host_refusal(method, host); !refusal.empty()) {
        return refuse_usage(mode, refusal);
    }
    run_password password;
    if (over_the_line(method)) {
        // A filer's own files need the filer's id and password; a public file neither.
        if (!request.public_file && !request.filer_id && INI.FilerID[0] == '\0') {
            return refuse_usage(mode,
                                "a download names the filer with --filer-id ID (or FilerID in the "
                                "settings), or asks for a public file with --public");
        }
        try {
            if (!request.public_file) {
                try {
                    password.take(filer_password(secrets));
                } catch (const secret_error& e) {
                    throw secret_error{e.text + "; --public fetches a public file without one"};
                }
            }
            give_passphrase(secrets);
        } catch (const secret_error& e) {
            forget_secrets();
            return refuse_usage(mode, e.text);
        }
    }

    store_method(choice);
    apply_line_options(request.line, false);
    store(INI.TCPHost_dnld, host);
    store(INI.Entity_dnld, agency);
    if (request.filer_id) initialize_parameter(FILERID, request.filer_id->c_str());
    store(INI.FileReq, request.remote);

    install_hooks(mode);
    // "-o -": into a private folder first, for the decryption and the
    // signature check to finish, then to standard output.
    std::optional<std::filesystem::path> staging;
    std::string local = request.local;
    if (local == "-") {
        staging = private_folder();
        if (!staging) {
            forget_secrets();
            complain("cannot make a scratch folder for the download");
            return exit_failed;
        }
        local = (*staging / "download").string();
    }
    const int16_t result = with_retries(request.line, [&] {
        password.give();
        return kestrane_session_download(prepared_run_session(), request.remote.c_str(),
                                         local.c_str());
    });
    forget_secrets();
    if (staging) {
        if (result == KESTRANE_DONE) {
            std::ifstream in(local, std::ios::binary);
            std::cout << in.rdbuf();
            std::cout.flush();
        }
        std::error_code ignored;
        std::filesystem::remove_all(*staging, ignored);
    }
    print_summary("download", result, record().bytes_sent(), record().bytes_received(), mode,
                  context_of(false, request.remote), request.local);
    return final_status(result);
}

int show_settings(const output_mode& mode) {
    const std::string one_parity(1, COMstate.COMparity);
    const std::string one_data(1, COMstate.COMdata);
    // The settings-file keys in the file's order; the password is not among them.
    const std::pair<const char*, std::string> keys[] = {
        {"Comm_Method", std::to_string(INI.Comm_Method)},
        {"FilerID", INI.FilerID},
        {"FilerFAX", INI.FilerFAX},
        {"FilerEmail", INI.FilerEmail},
        {"FileReq", INI.FileReq},
        {"Entity", INI.Entity},
        {"Entity_dnld", INI.Entity_dnld},
        {"TCPHost", INI.TCPHost},
        {"TCPHost_dnld", INI.TCPHost_dnld},
        {"PGPuser", PGPKM.PGPuser},
        {"COMport", std::to_string(COMstate.COMport)},
        {"COMbaud", std::to_string(COMstate.COMbaud)},
        {"COMparity", one_parity},
        {"COMdata", one_data},
        {"COMstop", COMstate.COMstop},
        {"COMdial", COMstate.COMdial},
        {"COMdial_dnld", COMstate.COMdial_dnld},
        {"Compression", kestrane_compression()},
        {"ConnectTimeout", std::to_string(LIMITS.ConnectTimeout)},
        {"IdleTimeout", std::to_string(LIMITS.IdleTimeout)},
    };
    const std::string path = settings_file_path();
    std::string out;
    if (mode.json) {
        out = "{\"settings_file\":" + json_string(path) +
              ",\"pubring\":" + json_string(PGPKM.pubring) +
              ",\"pvtring\":" + json_string(PGPKM.pvtring) + ",\"settings\":{";
        const char* separator = "";
        for (const auto& [key, value] : keys) {
            out += separator + json_string(key) + ":" + json_string(value);
            separator = ",";
        }
        out += "}}\n";
    } else {
        out = "Settings file: " + path + "\n";
        for (const auto& [key, value] : keys) {
            out += std::string(key) + "=" + value;
            if (std::strcmp(key, "Comm_Method") == 0)
                out += std::string(" (") + method_option(INI.Comm_Method) + ")";
            out += "\n";
        }
        out += std::string("Public keyring: ") + PGPKM.pubring + "\n";
        out += std::string("Secret keyring: ") + PGPKM.pvtring + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return exit_done;
}

} // namespace kestrane::cli
