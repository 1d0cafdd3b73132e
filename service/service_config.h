// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// service_config - the layout of a service folder and its settings file
// DIR/service.ini (section "Service": User, Agencies, Compression, Store).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrane::service {

inline constexpr const char* default_authority_user = "KAMO-ID Certification Authority";
inline constexpr const char* default_service_user = "KESTRANE-SERVICE";

struct service_paths {
    std::filesystem::path dir;

    std::filesystem::path settings() const { return dir / "service.ini"; }
    std::filesystem::path trusted_keys() const { return dir / "trusted-keys.asc"; }
    std::filesystem::path service_public_key() const { return dir / "service-key.asc"; }
    std::filesystem::path private_dir() const { return dir / "private"; }
    std::filesystem::path service_secret_key() const {
        return private_dir() / "service-secret.asc";
    }
    std::filesystem::path authority_secret_key() const {
        return private_dir() / "authority-secret.asc";
    }
    std::filesystem::path filers() const { return private_dir() / "filers"; }
    std::filesystem::path replays() const { return private_dir() / "replays"; }
    std::filesystem::path attempts() const { return private_dir() / "attempts"; }
    std::filesystem::path known_addresses() const { return private_dir() / "known-addresses"; }
    std::filesystem::path retired_keys() const { return private_dir() / "retired"; }
    std::filesystem::path inbox() const { return dir / "inbox"; }
    std::filesystem::path outbox() const { return dir / "outbox"; }
    std::filesystem::path staging() const { return dir / "staging"; }
    std::filesystem::path log() const { return dir / "service.log"; }
};

struct service_config {
    std::string service_user;          // user id of the service key, one token
    std::vector<std::string> agencies; // served agency ids, in greeting order
    // How downloads are compressed, by the line they go out on: "auto" (ZLIB
    // level 1 over TCP/IP, BZip2 level 9 over the modem), "zlib1" to "zlib9",
    // "bzip2" or "none".
    std::string compression = "auto";
    // Where the filers, the inbox and the rest are kept: empty for the
    // service folder itself, else a PostgreSQL connection URI
    // ("postgresql://..."), which never holds a password.
    std::string store;
    // Requests in ciphers with 64-bit blocks (IDEA, TripleDES, CAST5,
    // Blowfish) are refused unless "AllowCiphers64 = yes", for old clients.
    bool allow_ciphers64 = false;
};

// Reads DIR/service.ini. Throws std::runtime_error naming what is wrong when
// the folder was not set up by `init`, the file lacks a user id or agency, or
// its Compression is none of the known values.
service_config load_config(const service_paths& paths);

// Writes DIR/service.ini atomically. Returns false when it cannot.
bool save_config(const service_paths& paths, const service_config& config);

// True when `text` can stand as one token of a protocol line: not empty, no
// blank or control character (the client splits lines at blanks).
bool is_token(const std::string& text);

} // namespace kestrane::service
