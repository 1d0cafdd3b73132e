// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "operator_commands.h"

#include "file_lock.h"
#include "filer_registry.h"
#include "password_hash.h"
#include "utc_time.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrane::service {

namespace {

void check_filer_id(const std::string& filer_id) {
    if (!is_valid_filer_id(filer_id))
        throw std::runtime_error("a filer id is one word without blanks, at most 1023 bytes");
}

std::string hashed(std::string& password, unsigned iterations) {
    if (password.empty()) throw std::runtime_error("no password on standard input");
    std::string hash =
        iterations == 0 ? hash_password_argon2id(password) : hash_password(password, iterations);
    std::fill(password.begin(), password.end(), '\0');
    return hash;
}

struct inbox_row {
    std::string receipt, time, filer, agency, bytes, state;
};

// The value of "Key: value" in a filing's details, or "-".
std::string detail(const std::string& text, const std::string& key) {
    const std::string start = key + ": ";
    std::size_t at = text.rfind(start, 0) == 0 ? 0 : text.find("\n" + start);
    if (at == std::string::npos) return "-";
    if (at != 0) ++at;
    const auto end = text.find('\n', at);
    return text.substr(at + start.size(), end == std::string::npos ? end : end - at - start.size());
}

std::vector<inbox_row> inbox_rows(const service_paths& paths) {
    std::vector<inbox_row> rows;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(paths.inbox(), ec)) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::string receipt = entry.path().stem().string();
        const auto filing = paths.inbox() / (receipt + ".pdp");
        struct stat st {};
        const bool stored = ::stat(filing.c_str(), &st) == 0;
        rows.push_back({receipt, stored ? utc_text(st.st_mtime) : "-", detail(text, "FilerID"),
                        detail(text, "Entity"), detail(text, "Bytes"),
                        stored ? "stored" : "incomplete"});
    }
    for (const auto& entry : std::filesystem::directory_iterator(paths.staging(), ec)) {
        if (entry.path().extension() != ".part") continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        ::fstat(fd, &st);
        // A conversation holds the lock of the file it is receiving.
        const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
        ::close(fd);
        rows.push_back({entry.path().stem().string(), utc_text(st.st_mtime), "-", "-",
                        std::to_string(st.st_size), held ? "receiving" : "left over"});
    }
    std::sort(rows.begin(), rows.end(),
              [](const inbox_row& a, const inbox_row& b) { return a.receipt < b.receipt; });
    return rows;
}

std::string json_text(const std::string& value) {
    if (value == "-") return "null";
    std::string out = "\"";
    for (const unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

void add_filer_command(const service_paths& paths, const std::string& filer_id,
                       std::string password, unsigned iterations, std::ostream& out) {
    load_config(paths); // a service folder, or a clear error
    check_filer_id(filer_id);
    const bool known = store_filer(paths.filers(), filer_id, hashed(password, iterations));
    out << (known ? "Replaced the password of filer " : "Added filer ") << filer_id << "\n";
}

void passwd_command(const service_paths& paths, const std::string& filer_id, std::string password,
                    unsigned iterations, std::ostream& out) {
    load_config(paths);
    check_filer_id(filer_id);
    if (!find_filer_hash(paths.filers(), filer_id))
        throw std::runtime_error("no filer " + filer_id + " (add it with add-filer)");
    const std::string hash = hashed(password, iterations);
    // Removed meanwhile by another command: the filer stays removed.
    if (!store_filer(paths.filers(), filer_id, hash, false))
        throw std::runtime_error("no filer " + filer_id + " (add it with add-filer)");
    out << "Changed the password of filer " << filer_id << "\n";
}

void filers_command(const service_paths& paths, std::ostream& out) {
    load_config(paths);
    for (const auto& id : list_filers(paths.filers())) out << id << "\n";
}

void remove_filer_command(const service_paths& paths, const std::string& filer_id,
                          std::ostream& out) {
    load_config(paths);
    if (!remove_filer(paths.filers(), filer_id)) throw std::runtime_error("no filer " + filer_id);
    out << "Removed filer " << filer_id << "\n";
}

void agencies_command(const service_paths& paths, const std::optional<std::string>& add,
                      const std::optional<std::string>& remove, std::ostream& out) {
    load_config(paths);
    if (add && (!is_token(*add) || add->find(',') != std::string::npos))
        throw std::runtime_error("agency id \"" + *add +
                                 "\" must be one word without blanks or commas");
    service_config config;
    {
        file_lock lock(paths.settings());
        config = load_config(paths);
        auto& list = config.agencies;
        if (remove) {
            const auto it = std::find(list.begin(), list.end(), *remove);
            if (it == list.end()) throw std::runtime_error("agency " + *remove + " is not served");
            list.erase(it);
        }
        if (add && std::find(list.begin(), list.end(), *add) == list.end()) list.push_back(*add);
        if (list.empty()) throw std::runtime_error("a service serves at least one agency");
        if ((add || remove) && !save_config(paths, config))
            throw std::runtime_error(paths.settings().string() + ": cannot be written");
    }
    for (const auto& id : config.agencies) out << id << "\n";
}

void inbox_command(const service_paths& paths, bool json, std::ostream& out) {
    load_config(paths);
    const auto rows = inbox_rows(paths);
    if (json) {
        out << "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            const bool numeric =
                !r.bytes.empty() && r.bytes.find_first_not_of("0123456789") == std::string::npos;
            out << (i ? ",\n " : "\n ") << "{\"receipt\": " << json_text(r.receipt)
                << ", \"time\": " << json_text(r.time) << ", \"filer\": " << json_text(r.filer)
                << ", \"agency\": " << json_text(r.agency)
                << ", \"bytes\": " << (numeric ? r.bytes : "null")
                << ", \"state\": " << json_text(r.state) << "}";
        }
        out << (rows.empty() ? "]\n" : "\n]\n");
        return;
    }
    out << "RECEIPT TIME FILER AGENCY BYTES STATE\n";
    for (const auto& r : rows)
        out << r.receipt << " " << r.time << " " << r.filer << " " << r.agency << " " << r.bytes
            << " " << r.state << "\n";
}

} // namespace kestrane::service
