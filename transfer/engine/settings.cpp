// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "settings.h"

#include "base/session.h"
#include "kestrane.h"
#include "platform/program_path.h"
#include "profile_file.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

namespace kestrane {

// Moves settings between the profile file and the current session's records. load_settings() first
// names the file, since settings_path() is built from that name, then fills the records, with
// defaults for absent keys and bounds on the limits; save_settings() writes the keys back. The key
// ring paths are not saved but worked out at each load. The filer's text keys come from one table
// that both directions use. copy_text() cuts a value to its field and ends it with NUL: "abcdef"
// into 4 bytes gives "abc".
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

// Takes the field as an array reference so that N is its true size; a pointer would lose it, and
// both the copy on load and the bounded read on save depend on it.
template <std::size_t N>
text_key key(const char* name, char (&field)[N], const char* fallback) {
    return {name, field, N, fallback};
}

// The keys as fields of the current session's records.
std::array<text_key, 9> filer_keys() {
    // Built at each call because the pointers lead into the session that is current now; the table
    // must not be kept beyond a change of session.
    kestrane_ini& i = ini();
    return {key("FilerID", i.FilerID, ""),
            key("FilerFAX", i.FilerFAX, ""),
            key("FilerEmail", i.FilerEmail, ""),
            key("FileReq", i.FileReq, ""),
            key("Entity", i.Entity, ""),
            key("Entity_dnld", i.Entity_dnld, ""),
            key("TCPHost", i.TCPHost, ""),
            key("TCPHost_dnld", i.TCPHost_dnld, ""),
            key("PGPuser", pgpkm().PGPuser, "UPZNMDC4")};
}

// A time limit in seconds; a negative value in the file means the default.
int32_t seconds(const profile_file& file, const char* key, int32_t fallback) {
    const long value = file.get_int(settings_section, key, fallback);
    // Both bounds are checked before narrowing to 32 bits, so a huge value is held to max_timeout
    // instead of turning into another number.
    if (value < 0) return fallback;
    return value > max_timeout ? max_timeout : static_cast<int32_t>(value);
}

// One character read from a 128-byte text, as the platform would.
char first_char(const profile_file& file, const char* key, const char* fallback) {
    // An empty value gives NUL, since index 0 of an empty std::string is its terminator.
    return file.get_text(settings_section, key, fallback, 128)[0];
}

} // namespace

const std::string& compression_setting() {
    return current_session().compression_text;
}

bool set_compression_setting(const char* text) {
    // Parsed here only to see whether the text is valid; the text itself is stored, and the line
    // it applies to is chosen at transfer time. Null or unknown text leaves the old setting.
    if (text == nullptr || !parse_compression(text, line_medium::network)) return false;
    current_session().compression_text = text;
    return true;
}

compression transfer_compression() {
    // The result can depend on the line, so the text is parsed anew at each call with the method
    // now in use. A text that passed for the network but fails here gives a default compression.
    const line_medium line =
        ini().Comm_Method == KESTRANE_METHOD_DIALUP ? line_medium::modem : line_medium::network;
    return parse_compression(compression_setting(), line).value_or(compression{});
}

std::string settings_path() {
    return profile_path(ini().ini_file);
}

void load_settings() {
    const std::string name = platform::program_name() + ".INI";
    // Must come before settings_path(), which reads this field.
    copy_text(ini().ini_file, name.c_str());

    const profile_file file = profile_file::load(settings_path());
    ini().Comm_Method = static_cast<int32_t>(file.get_int(settings_section, "Comm_Method", 1));
    for (const text_key& k : filer_keys())
        copy_text(k.field, k.capacity,
                  file.get_text(settings_section, k.key, k.fallback, k.capacity).c_str());

    const std::string rings = platform::keyring_folder();
    copy_text(pgpkm().pubring, (rings + "pubring.pgp").c_str());
    copy_text(pgpkm().pvtring, (rings + "secring.pgp").c_str());

    comstate().COMport = static_cast<int32_t>(file.get_int(settings_section, "COMport", 2));
    comstate().COMbaud = static_cast<int32_t>(file.get_int(settings_section, "COMbaud", 19200));
    comstate().COMparity = first_char(file, "COMparity", "n");
    comstate().COMdata = first_char(file, "COMdata", "8");
    copy_text(comstate().COMstop,
              file.get_text(settings_section, "COMstop", "1", sizeof comstate().COMstop).c_str());
    copy_text(
        comstate().COMdial,
        file.get_text(settings_section, "COMdial", "ATDT", sizeof comstate().COMdial).c_str());
    copy_text(comstate().COMdial_dnld, file.get_text(settings_section, "COMdial_dnld", "ATDT",
                                                     sizeof comstate().COMdial_dnld)
                                           .c_str());
    // A value the library does not know counts as the default.
    if (!set_compression_setting(
            file.get_text(settings_section, "Compression", default_compression_setting, 128)
                .c_str()))
        current_session().compression_text = default_compression_setting;
    limits().ConnectTimeout = seconds(file, "ConnectTimeout", default_connect_timeout);
    limits().IdleTimeout = seconds(file, "IdleTimeout", default_idle_timeout);
    limits().OpeningTimeout = seconds(file, "OpeningTimeout", default_opening_timeout);
    const long mb = file.get_int(settings_section, "MaxDownloadMB", default_max_download_mb);
    // Limited while still a long, since a larger count would not survive the cast to 32 bits.
    limits().MaxDownloadMB =
        mb < 0 ? default_max_download_mb : static_cast<int32_t>(std::min<long>(mb, INT32_MAX));
}

std::uint64_t download_limit_bytes() {
    // One MB is 2 to the 20th bytes, so 5 gives 5242880. The widening comes before the shift
    // because 4096 MB is already 2 to the 32nd, too much for 32 bits. Zero or a negative count
    // gives 0.
    return limits().MaxDownloadMB <= 0 ? 0
                                       : static_cast<std::uint64_t>(limits().MaxDownloadMB) << 20;
}

bool save_settings() {
    const std::string path = settings_path();
    profile_file file = profile_file::load(path);
    const auto number = [](long v) {
        char text[32];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
        return std::string(text);
    };
    file.set(settings_section, "Comm_Method", number(ini().Comm_Method));
    for (const text_key& k : filer_keys())
        file.set(settings_section, k.key, std::string(k.field, ::strnlen(k.field, k.capacity)));
    file.set(settings_section, "COMport", number(comstate().COMport));
    file.set(settings_section, "COMbaud", number(comstate().COMbaud));
    // Passing c_str() turns a NUL character into an empty value instead of a text holding a zero
    // byte.
    file.set(settings_section, "COMparity", std::string(1, comstate().COMparity).c_str());
    file.set(settings_section, "COMdata", std::string(1, comstate().COMdata).c_str());
    // strnlen stops at the field's size, so a field filled to its last byte without a NUL is not
    // read past its end.
    file.set(
        settings_section, "COMstop",
        std::string(comstate().COMstop, ::strnlen(comstate().COMstop, sizeof comstate().COMstop)));
    file.set(
        settings_section, "COMdial",
        std::string(comstate().COMdial, ::strnlen(comstate().COMdial, sizeof comstate().COMdial)));
    file.set(settings_section, "COMdial_dnld",
             std::string(comstate().COMdial_dnld,
                         ::strnlen(comstate().COMdial_dnld, sizeof comstate().COMdial_dnld)));
    file.set(settings_section, "ConnectTimeout", number(limits().ConnectTimeout));
    file.set(settings_section, "IdleTimeout", number(limits().IdleTimeout));
    file.set(settings_section, "OpeningTimeout", number(limits().OpeningTimeout));
    file.set(settings_section, "Compression", compression_setting());
    file.set(settings_section, "MaxDownloadMB", number(limits().MaxDownloadMB));
    return file.save_or_report(path);
}

} // namespace kestrane
