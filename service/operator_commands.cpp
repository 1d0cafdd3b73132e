// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "operator_commands.h"

#include "filer_registry.h"
#include "password_hash.h"
#include "store.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <ostream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace kestrane::service {

namespace {

// Carries out the operator's commands on a service's store: managing filers and agencies, listing
// the inbox and fetching a filing. Each command opens the store for itself from the paths and
// shares no state with the others. Results go to the stream passed in, except for a fetched
// filing, which goes to a file or standard output. Refused input and unknown filers or receipts
// end in a std::runtime_error with the reason. The two commands that set a password check the
// filer id and hash the password before the store is changed.
void check_filer_id(const std::string& filer_id) {
    if (!is_valid_filer_id(filer_id))
        throw std::runtime_error("a filer id is one word without blanks, at most 1023 bytes");
}

// An iteration count of 0 selects Argon2id; any other value is handed to hash_password. The
// caller's string is overwritten with NUL characters, so it cannot be hashed a second time.
std::string hashed(std::string& password, unsigned iterations) {
    if (password.empty()) throw std::runtime_error("no password on standard input");
    std::string hash =
        iterations == 0 ? hash_password_argon2id(password) : hash_password(password, iterations);
    std::fill(password.begin(), password.end(), '\0');
    return hash;
}

std::string json_text(const std::string& value) {
    if (value == "-") return "null";
    std::string out = "\"";
    // Unsigned matters: where char is signed, bytes from 0x80 up would be negative, pass the test
    // for control characters and be escaped wrongly.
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
    const auto store = open_store(paths); // a service folder, or a clear error
    check_filer_id(filer_id);
    // The last argument, true, lets a filer not yet listed be added; passwd_command passes false
    // and so only changes one that exists.
    const bool known = store->store_filer(filer_id, hashed(password, iterations), true);
    out << (known ? "Replaced the password of filer " : "Added filer ") << filer_id << "\n";
}

void passwd_command(const service_paths& paths, const std::string& filer_id, std::string password,
                    unsigned iterations, std::ostream& out) {
    const auto store = open_store(paths);
    check_filer_id(filer_id);
    // Spares the slow hash for an unknown filer. The answer can be out of date once the hash is
    // done, so the store_filer call below decides.
    if (!store->filer_hash(filer_id))
        throw std::runtime_error("no filer " + filer_id + " (add it with add-filer)");
    const std::string hash = hashed(password, iterations);
    // Removed meanwhile by another command: the filer stays removed.
    if (!store->store_filer(filer_id, hash, false))
        throw std::runtime_error("no filer " + filer_id + " (add it with add-filer)");
    out << "Changed the password of filer " << filer_id << "\n";
}

void filers_command(const service_paths& paths, std::ostream& out) {
    for (const auto& id : open_store(paths)->filers()) out << id << "\n";
}

void remove_filer_command(const service_paths& paths, const std::string& filer_id,
                          std::ostream& out) {
    if (!open_store(paths)->remove_filer(filer_id))
        throw std::runtime_error("no filer " + filer_id);
    out << "Removed filer " << filer_id << "\n";
}

void agencies_command(const service_paths& paths, const std::optional<std::string>& add,
                      const std::optional<std::string>& remove, std::ostream& out) {
    load_config(paths);
    // Only an id to add is checked, before the store is opened; one to remove goes to the store as
    // given.
    if (add && (!is_token(*add) || add->find(',') != std::string::npos))
        throw std::runtime_error("agency id \"" + *add +
                                 "\" must be one word without blanks or commas");
    const auto store = open_store(paths);
    for (const auto& id : store->change_agencies(add, remove)) out << id << "\n";
}

void inbox_command(const service_paths& paths, bool json, std::ostream& out) {
    const auto rows = open_store(paths)->inbox();
    if (json) {
        out << "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            // The size is kept as text and written as a bare number only when it is all digits;
            // otherwise it becomes null. The empty test is needed because find_first_not_of finds
            // nothing in an empty text either.
            const bool numeric =
                !r.bytes.empty() && r.bytes.find_first_not_of("0123456789") == std::string::npos;
            // The separator goes before each row, so no comma trails the last one.
            out << (i ? ",\n " : "\n ") << "{\"receipt\": " << json_text(r.receipt)
                << ", \"time\": " << json_text(r.time) << ", \"filer\": " << json_text(r.filer)
                << ", \"agency\": " << json_text(r.agency)
                << ", \"bytes\": " << (numeric ? r.bytes : "null")
                << ", \"state\": " << json_text(r.state) << "}";
        }
        // With no rows the opening bracket is closed at once, giving "[]".
        out << (rows.empty() ? "]\n" : "\n]\n");
        return;
    }
    out << "RECEIPT TIME FILER AGENCY BYTES STATE\n";
    for (const auto& r : rows)
        out << r.receipt << " " << r.time << " " << r.filer << " " << r.agency << " " << r.bytes
            << " " << r.state << "\n";
}

void fetch_command(const service_paths& paths, const std::string& receipt,
                   const std::string& target) {
    const auto store = open_store(paths);
    if (target == "-") {
        const bool found = store->fetch_filing(receipt, [](const char* data, std::size_t size) {
            return std::fwrite(data, 1, size, stdout) == size;
        });
        if (!found) throw std::runtime_error("no filing with the receipt " + receipt);
        // fwrite may only have filled the stream's buffer, so a full disk or closed pipe can first
        // show here.
        if (std::fflush(stdout) != 0) throw std::runtime_error("standard output: write failed");
        return;
    }
    // Written beside the target under a hidden name and renamed at the end,
    // so that FILE never holds half a filing.
    const std::filesystem::path path(target);
    // The temporary file must be in the target's own folder, because rename cannot move a file to
    // another file system. A bare name such as "filing.bin" has no parent path and uses ".".
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temp = (folder / ".fetch-XXXXXX").string();
    // mkstemp writes the name it chose over the X characters, so `temp` holds the real path from
    // here on. The file is created for its owner alone, and the renamed file keeps that mode.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw std::runtime_error(target + ": cannot be created");
    bool written = true;
    bool found = false;
    try {
        found = store->fetch_filing(receipt, [&](const char* data, std::size_t size) {
            // write may take less than it was given: if 4096 of 10000 bytes are taken, the loop
            // goes on with the remaining 5904. A result of 0 or an error ends the copy, and
            // returning false tells the store.
            while (written && size > 0) {
                const ssize_t n = ::write(fd, data, size);
                if (n <= 0) {
                    written = false;
                    break;
                }
                data += n;
                size -= static_cast<std::size_t>(n);
            }
            return written;
        });
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    // Synced before the rename, so that the target's name does not come to stand for data that has
    // not reached the disk.
    written = written && ::fsync(fd) == 0;
    // close stands on the left so that it runs even when an earlier step has failed; its own error
    // counts as a failed write.
    written = ::close(fd) == 0 && written;
    // The tests run left to right, so the rename is tried only for a filing that was found and
    // fully written. Until it succeeds, an existing target is untouched.
    if (!found || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        // Tested first, so that an unknown receipt is not reported as a write error.
        if (!found) throw std::runtime_error("no filing with the receipt " + receipt);
        throw std::runtime_error(target + ": cannot be written");
    }
}

} // namespace kestrane::service
