// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "settings.h"

#include "kestrane.h"
#include "platform/program_path.h"
#include "profile_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace kestrane {

void copy_text(char* field, std::size_t capacity, const char* value) noexcept {
    if (capacity == 0) return;
    if (value == nullptr) value = "";
    const std::size_t n = ::strnlen(value, capacity - 1);
    std::memmove(field, value, n);
    field[n] = '\0';
}

namespace {

// The text settings in file order, with the field each fills; "PGPuser" sits
// between "TCPHost_dnld" and the serial keys.
struct text_key {
    const char* key;
    char* field;
    std::size_t capacity;
    const char* fallback;
};

text_key filer_keys[] = {
    {"FilerID", INI.FilerID, sizeof INI.FilerID, ""},
    {"FilerFAX", INI.FilerFAX, sizeof INI.FilerFAX, ""},
    {"FilerEmail", INI.FilerEmail, sizeof INI.FilerEmail, ""},
    {"FileReq", INI.FileReq, sizeof INI.FileReq, ""},
    {"Entity", INI.Entity, sizeof INI.Entity, ""},
    {"Entity_dnld", INI.Entity_dnld, sizeof INI.Entity_dnld, ""},
    {"TCPHost", INI.TCPHost, sizeof INI.TCPHost, ""},
    {"TCPHost_dnld", INI.TCPHost_dnld, sizeof INI.TCPHost_dnld, ""},
    {"PGPuser", PGPKM.PGPuser, sizeof PGPKM.PGPuser, "UPZNMDC4"},
};

std::string compression_text = default_compression_setting;

// A time limit in seconds; a negative value in the file means the default.
int32_t seconds(const profile_file& file, const char* key, int32_t fallback) {
    const long value = file.get_int(settings_section, key, fallback);
    if (value < 0) return fallback;
    return value > max_timeout ? max_timeout : static_cast<int32_t>(value);
}

// One character read from a 128-byte text, as the platform would.
char first_char(const profile_file& file, const char* key, const char* fallback) {
    return file.get_text(settings_section, key, fallback, 128)[0];
}

} // namespace

const std::string& compression_setting() {
    return compression_text;
}

bool set_compression_setting(const char* text) {
    if (text == nullptr || !parse_compression(text, line_medium::network)) return false;
    compression_text = text;
    return true;
}

compression transfer_compression() {
    const line_medium line =
        INI.Comm_Method == KESTRANE_METHOD_DIALUP ? line_medium::modem : line_medium::network;
    return parse_compression(compression_text, line).value_or(compression{});
}

std::string settings_path() {
    return profile_path(INI.ini_file);
}

void load_settings() {
    const std::string name = platform::program_name() + ".INI";
    copy_text(INI.ini_file, name.c_str());

    const profile_file file = profile_file::load(settings_path());
    INI.Comm_Method = static_cast<int32_t>(file.get_int(settings_section, "Comm_Method", 1));
    for (const text_key& k : filer_keys)
        copy_text(k.field, k.capacity,
                  file.get_text(settings_section, k.key, k.fallback, k.capacity).c_str());

    const std::string rings = platform::keyring_folder();
    copy_text(PGPKM.pubring, (rings + "pubring.pgp").c_str());
    copy_text(PGPKM.pvtring, (rings + "secring.pgp").c_str());

    COMstate.COMport = static_cast<int32_t>(file.get_int(settings_section, "COMport", 2));
    COMstate.COMbaud = static_cast<int32_t>(file.get_int(settings_section, "COMbaud", 19200));
    COMstate.COMparity = first_char(file, "COMparity", "n");
    COMstate.COMdata = first_char(file, "COMdata", "8");
    copy_text(COMstate.COMstop,
              file.get_text(settings_section, "COMstop", "1", sizeof COMstate.COMstop).c_str());
    copy_text(COMstate.COMdial,
              file.get_text(settings_section, "COMdial", "ATDT", sizeof COMstate.COMdial).c_str());
    copy_text(COMstate.COMdial_dnld,
              file.get_text(settings_section, "COMdial_dnld", "ATDT", sizeof COMstate.COMdial_dnld)
                  .c_str());
    // A value the library does not know counts as the default.
    if (!set_compression_setting(
            file.get_text(settings_section, "Compression", default_compression_setting, 128)
                .c_str()))
        compression_text = default_compression_setting;
    LIMITS.ConnectTimeout = seconds(file, "ConnectTimeout", default_connect_timeout);
    LIMITS.IdleTimeout = seconds(file, "IdleTimeout", default_idle_timeout);
    LIMITS.OpeningTimeout = seconds(file, "OpeningTimeout", default_opening_timeout);
    const long mb = file.get_int(settings_section, "MaxDownloadMB", default_max_download_mb);
    LIMITS.MaxDownloadMB =
        mb < 0 ? default_max_download_mb : static_cast<int32_t>(std::min<long>(mb, INT32_MAX));
}

std::uint64_t download_limit_bytes() {
    return LIMITS.MaxDownloadMB <= 0 ? 0 : static_cast<std::uint64_t>(LIMITS.MaxDownloadMB) << 20;
}

bool save_settings() {
    const std::string path = settings_path();
    profile_file file = profile_file::load(path);
    const auto number = [](long v) {
        char text[32];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
        return std::string(text);
    };
    file.set(settings_section, "Comm_Method", number(INI.Comm_Method));
    for (const text_key& k : filer_keys)
        file.set(settings_section, k.key, std::string(k.field, ::strnlen(k.field, k.capacity)));
    file.set(settings_section, "COMport", number(COMstate.COMport));
    file.set(settings_section, "COMbaud", number(COMstate.COMbaud));
    file.set(settings_section, "COMparity", std::string(1, COMstate.COMparity).c_str());
    file.set(settings_section, "COMdata", std::string(1, COMstate.COMdata).c_str());
    file.set(settings_section, "COMstop",
             std::string(COMstate.COMstop, ::strnlen(COMstate.COMstop, sizeof COMstate.COMstop)));
    file.set(settings_section, "COMdial",
             std::string(COMstate.COMdial, ::strnlen(COMstate.COMdial, sizeof COMstate.COMdial)));
    file.set(settings_section, "COMdial_dnld",
             std::string(COMstate.COMdial_dnld,
                         ::strnlen(COMstate.COMdial_dnld, sizeof COMstate.COMdial_dnld)));
    file.set(settings_section, "ConnectTimeout", number(LIMITS.ConnectTimeout));
    file.set(settings_section, "IdleTimeout", number(LIMITS.IdleTimeout));
    file.set(settings_section, "OpeningTimeout", number(LIMITS.OpeningTimeout));
    file.set(settings_section, "Compression", compression_text);
    file.set(settings_section, "MaxDownloadMB", number(LIMITS.MaxDownloadMB));
    return file.save_or_report(path);
}

} // namespace kestrane
