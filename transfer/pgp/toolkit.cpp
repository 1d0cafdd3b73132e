// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "toolkit.h"

#include "hidden_recipient.h"
#include "platform/files.h"
#include "request_armour.h"
#include "rnp_handles.h"
#include "rnp_quiet.h"
#include "utc_time.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>

namespace kestrane::pgp {

namespace {

// Wraps RNP in plain calls that take file names, buffers and callbacks and answer with pgp_ codes.
// A call that works on a keyring loads it from its file into a fresh ffi, changes it in memory
// and, when it has to keep the change, writes the whole ring back, so an early return leaves that
// file as it was. Only the key scan keeps state between calls, and it must be opened, read and
// closed in that order. The encrypting calls meet in encrypt_into and the receiving ones in
// receive_into. Data flows through RNP by callbacks, whose contexts live on the caller's stack and
// must outlast the RNP handles.
constexpr uint32_t public_keys = RNP_LOAD_SAVE_PUBLIC_KEYS;
constexpr uint32_t secret_keys = RNP_LOAD_SAVE_SECRET_KEYS;

bool empty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// Cuts by bytes and ends the buffer with a zero whenever there is room for one: size 4 with
// "abcdef" gives "abc". A null buffer or a size of 0 is skipped, which lets callers leave out a
// result they do not want. A 300-byte user id in a 256-byte buffer keeps 255 bytes, so it no
// longer equals the full id in a later comparison.
void copy_cut(char* buffer, std::size_t size, const std::string& text) {
    if (buffer == nullptr || size == 0) return;
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Null when RNP cannot create the ffi, which callers must test before use. The log is silenced
// here, ahead of the first load, so that ring reading is covered too.
ffi_ptr new_ffi() {
    rnp_ffi_t ffi = nullptr;
    if (rnp_ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS) return nullptr;
    silence_rnp_log(ffi);
    return ffi_ptr(ffi);
}

// A keyring file that does not exist yet is an empty ring; one that exists
// but cannot be read is an error, never replaced by an empty ring.
bool load_ring(rnp_ffi_t ffi, const char* path, uint32_t kind) {
    if (!platform::file_exists(path)) return true;
    rnp_input_t raw = nullptr;
    if (rnp_input_from_path(&raw, path) != RNP_SUCCESS) return false;
    input_ptr in(raw);
    return rnp_load_keys(ffi, "GPG", in.get(), kind) == RNP_SUCCESS;
}

// RNP's own file output renames into place but never flushes; the ring is
// written to memory and replaced through the platform's atomic write instead.
bool save_ring(rnp_ffi_t ffi, const char* path, uint32_t kind) {
    rnp_output_t raw = nullptr;
    if (rnp_output_to_memory(&raw, 0) != RNP_SUCCESS) return false;
    output_ptr out(raw);
    if (rnp_save_keys(ffi, "GPG", out.get(), kind) != RNP_SUCCESS) return false;
    uint8_t* data = nullptr;
    size_t size = 0;
    // The last argument asks for no copy: `data` points into the memory of `out`, so `out` has to
    // stay alive until the write below is done.
    if (rnp_output_memory_get_buf(out.get(), &data, &size, false) != RNP_SUCCESS) return false;
    return platform::write_file_atomically(path, data, size);
}

// A ring loaded into a fresh ffi; null when the file exists but cannot be read.
ffi_ptr open_ring(const char* pubring, const char* pvtring = nullptr) {
    ffi_ptr ffi = new_ffi();
    if (!ffi) return nullptr;
    if (!load_ring(ffi.get(), pubring, public_keys)) return nullptr;
    // The secret ring is loaded just for callers that name one. Those that encrypt, scan or check
    // certifications pass none and work with public keys alone.
    if (pvtring != nullptr && !load_ring(ffi.get(), pvtring, secret_keys)) return nullptr;
    return ffi;
}

// RNP may name no primary user id for a key; the first user id on the key then stands in. A key
// without user ids gives an empty string, which matches no lookup here, since the callers refuse
// an empty user id.
std::string primary_user_id(rnp_key_handle_t key) {
    char* uid = nullptr;
    if (rnp_key_get_primary_uid(key, &uid) == RNP_SUCCESS) return take_string(uid);
    if (rnp_key_get_uid_at(key, 0, &uid) == RNP_SUCCESS) return take_string(uid);
    return {};
}

// The result code is not needed: a failed call leaves `fpr` null, and take_string turns that into
// an empty string.
std::string fingerprint_of(rnp_key_handle_t key) {
    char* fpr = nullptr;
    rnp_key_get_fprint(key, &fpr);
    return take_string(fpr);
}

// Every primary key of the ring, in ring order.
std::vector<key_ptr> primary_keys(rnp_ffi_t ffi) {
    std::vector<key_ptr> keys;
    // value_or hands back a vector of its own, which the loop keeps alive, so the handles can be
    // moved out of it. When all_keys gives nothing, the ring counts as having no keys. Subkeys are
    // dropped here, since user ids belong to primary keys.
    for (key_ptr& key : all_keys(ffi).value_or(std::vector<key_ptr>{})) {
        bool primary = false;
        if (rnp_key_is_primary(key.get(), &primary) == RNP_SUCCESS && primary)
            keys.push_back(std::move(key));
    }
    return keys;
}

// The first key in ring order whose primary user id equals `user_id` byte for byte. Other user ids
// on a key are not searched, and a second key with the same name is not reported, so a caller that
// cares about duplicates must go through primary_keys itself.
key_ptr find_key(rnp_ffi_t ffi, const char* user_id) {
    for (auto& key : primary_keys(ffi))
        if (primary_user_id(key.get()) == user_id) return std::move(key);
    return nullptr;
}

// Subkeys go along with the primary key, because the encryption subkey is what a sender needs. The
// bytes are copied with their size, since the binary form may hold zeros and the buffer dies with
// `out`. Nullopt means the export failed.
std::optional<std::string> export_public(rnp_key_handle_t key, bool armored) {
    rnp_output_t raw = nullptr;
    if (rnp_output_to_memory(&raw, 0) != RNP_SUCCESS) return std::nullopt;
    output_ptr out(raw);
    uint32_t flags = RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS;
    if (armored) flags |= RNP_KEY_EXPORT_ARMORED;
    if (rnp_key_export(key, out.get(), flags) != RNP_SUCCESS) return std::nullopt;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (rnp_output_memory_get_buf(out.get(), &data, &size, false) != RNP_SUCCESS)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data), size);
}

key_info describe(rnp_key_handle_t key) {
    key_info info;
    info.fingerprint = fingerprint_of(key);
    // The short key id is the tail of the fingerprint: with 40 digits, substr(32) gives the last
    // 8. A fingerprint shorter than 8 digits, such as the empty one of a failed read, is taken
    // whole so that substr is not asked for a negative start.
    info.key_id = info.fingerprint.size() >= 8
                      ? info.fingerprint.substr(info.fingerprint.size() - 8)
                      : info.fingerprint;
    info.user_id = primary_user_id(key);
    size_t count = 0;
    rnp_key_get_uid_count(key, &count);
    for (size_t i = 0; i < count; ++i) {
        char* uid = nullptr;
        if (rnp_key_get_uid_at(key, i, &uid) == RNP_SUCCESS)
            info.user_ids.push_back(take_string(uid));
    }
    // This is the form in which add_key and replace_keys later put the key on a ring, so it is
    // made from the key as RNP understood it and not from the text of the key file.
    info.armored = export_public(key, true).value_or(std::string());
    info.valid_now = key_valid_now(key);
    rnp_key_allows_usage(key, "certify", &info.can_certify);
    return info;
}

// The process's one key scan: a snapshot of the user ids taken at open.
struct scan_state {
    bool open = false;
    std::vector<std::string> user_ids;
    std::size_t next = 0;
};
scan_state scan;

// Parses the counted, line-feed separated recipient list.
std::optional<std::vector<std::string>> parse_recipients(const char* list) {
    if (empty(list)) return std::nullopt;
    // The count is a raw byte, not a digit, and is read unsigned so that counts from 128 to 255 do
    // not turn negative. The byte 2 followed by "alice\nbob\n" gives "alice" and "bob".
    const auto count = static_cast<unsigned char>(list[0]);
    std::vector<std::string> ids;
    const char* p = list + 1;
    for (unsigned i = 0; i < count; ++i) {
        const char* end = std::strchr(p, '\n');
        // Each counted entry needs its own line feed, the last one included, and at least one
        // character; otherwise the whole list is refused instead of being encrypted to fewer
        // recipients. Text after the counted entries is not looked at.
        if (end == nullptr || end == p) return std::nullopt;
        ids.emplace_back(p, end);
        p = end + 1;
    }
    if (ids.empty()) return std::nullopt;
    return ids;
}

bool write_to_atomic_file(void* app_ctx, const void* buf, size_t len) {
    return static_cast<platform::atomic_file*>(app_ctx)->write(buf, len);
}

// Encrypts `in` into `out` for the recipients; the shared body of every
// encryption. The caller finishes `out`.
int encrypt_into(rnp_input_t in, rnp_output_t out, const char* recipients, const char* pubring,
                 const char* fingerprint, const compression& how) {
    const auto ids = parse_recipients(recipients);
    if (!ids || empty(pubring)) return pgp_bad_argument;
    // A fingerprint names one key, so it cannot be combined with a list of several recipients.
    if (!empty(fingerprint) && ids->size() != 1) return pgp_bad_argument;
    ffi_ptr ffi = open_ring(pubring);
    if (!ffi) return pgp_keyring_error;
    rnp_op_encrypt_t raw_op = nullptr;
    if (rnp_op_encrypt_create(&raw_op, ffi.get(), in, out) != RNP_SUCCESS) return pgp_failed;
    encrypt_ptr op(raw_op);
    for (const auto& id : *ids) {
        key_ptr key;
        if (!empty(fingerprint)) {
            rnp_key_handle_t raw = nullptr;
            // A failed lookup leaves `raw` null and ends in pgp_key_not_found below, so the result
            // code is not read.
            rnp_locate_key(ffi.get(), "fingerprint", fingerprint, &raw);
            key.reset(raw);
            // The fingerprint finds the key and the user id must still agree: a key that now
            // carries another primary user id is dropped, not used under the old name.
            if (key && primary_user_id(key.get()) != id) key.reset();
        } else {
            key = find_key(ffi.get(), id.c_str());
        }
        // One missing recipient ends the call before execute has run, so no message goes out that
        // some of the named recipients could not open.
        if (!key) return pgp_key_not_found;
        if (rnp_op_encrypt_add_recipient(op.get(), key.get()) != RNP_SUCCESS) return pgp_failed;
    }
    // The settings have to be in place before execute, which pulls `in` to its end and pushes the
    // message into `out`. The calls are chained so that the first refusal stops the rest and
    // nothing is encrypted with a setting left at RNP's default.
    if (rnp_op_encrypt_set_armor(op.get(), true) != RNP_SUCCESS ||
        rnp_op_encrypt_set_cipher(op.get(), RNP_ALGNAME_AES_256) != RNP_SUCCESS ||
        rnp_op_encrypt_set_compression(op.get(), how.algorithm, how.level) != RNP_SUCCESS ||
        rnp_op_encrypt_execute(op.get()) != RNP_SUCCESS)
        return pgp_failed;
    return pgp_ok;
}

// Encrypts `in` into the file `output`, replaced only when the whole message was written.
int encrypt_input(rnp_input_t in, const char* output, const char* recipients, const char* pubring,
                  const char* fingerprint, const compression& how) {
    if (empty(output)) return pgp_bad_argument;
    // Declared before the RNP output that writes into it, so that on an early return the output is
    // destroyed while the file object still exists.
    platform::atomic_file file(output);
    if (!file.valid()) return pgp_failed;
    rnp_output_t raw_out = nullptr;
    if (rnp_output_to_callback(&raw_out, write_to_atomic_file, nullptr, &file) != RNP_SUCCESS)
        return pgp_failed;
    output_ptr out(raw_out);
    const int encrypted = encrypt_into(in, out.get(), recipients, pubring, fingerprint, how);
    if (encrypted != pgp_ok) return encrypted;
    // Finishing pushes the bytes RNP still holds through the callback, so a failure here means an
    // incomplete message. The output is then destroyed before the commit, so that no late write
    // can reach a file already put in place.
    if (rnp_output_finish(out.get()) != RNP_SUCCESS) return pgp_failed;
    out.reset();
    return file.commit() ? pgp_ok : pgp_failed;
}

// A caller's sink under an RNP output: what the sink throws is kept, to be
// thrown again once RNP has let go, and nothing more reaches the sink.
struct sink_context {
    const byte_sink* sink;
    std::exception_ptr failure;
};

bool write_to_sink(void* app_ctx, const void* buf, size_t len) {
    auto* context = static_cast<sink_context*>(app_ctx);
    if (context->failure) return false;
    // A C++ exception must not unwind through RNP's C interface, so it is caught here and reported
    // as a failed write. A sink that returns false also stops RNP, but leaves no exception to
    // raise later.
    try {
        return (*context->sink)(static_cast<const char*>(buf), len);
    } catch (...) {
        context->failure = std::current_exception();
        return false;
    }
}

// A caller's reader under an RNP input. With `keep_failure`, what the reader
// throws is kept to be thrown again once RNP has let go; otherwise it only
// fails the operation.
struct reader_context {
    const plain_reader* reader;
    // The encrypting calls leave this false, so a reader that throws gives them pgp_failed.
    // receive_stream sets it, so that what its source threw reaches its caller.
    bool keep_failure = false;
    std::exception_ptr failure{};
};

bool read_from_reader(void* app_ctx, void* buf, size_t len, size_t* read) {
    auto* context = static_cast<reader_context*>(app_ctx);
    if (context->failure) return false;
    try {
        *read = (*context->reader)(static_cast<char*>(buf), len);
        // A reader that claims more bytes than there was room for fails the operation, since RNP
        // would otherwise take bytes beyond the buffer as input. A count of 0 tells RNP that the
        // input has ended.
        return *read <= len;
    } catch (...) {
        if (context->keep_failure) context->failure = std::current_exception();
        return false;
    }
}

// Borrows the caller's text without a copy: both the pointer and this object must stay valid while
// the ffi may still ask for the pass phrase.
struct passphrase_context {
    const char* passphrase;
};

bool provide_passphrase(rnp_ffi_t, void* app_ctx, rnp_key_handle_t, const char*, char buf[],
                        size_t buf_len) {
    const char* pass = static_cast<passphrase_context*>(app_ctx)->passphrase;
    const std::size_t n = std::strlen(pass);
    // The closing zero has to fit as well: a 256-byte buffer takes 255 characters, and 256 are
    // refused. A cut pass phrase would just be a wrong one, so the answer is then no pass phrase
    // at all.
    if (n + 1 > buf_len) return false;
    std::memcpy(buf, pass, n + 1);
    return true;
}

// The primary key a signing (sub)key belongs to.
key_ptr primary_of(rnp_ffi_t ffi, rnp_key_handle_t key) {
    bool primary = false;
    if (rnp_key_is_primary(key, &primary) == RNP_SUCCESS && primary) {
        // The caller keeps owning `key`, so a second handle to the same key is fetched; returning
        // the first one would have it destroyed twice.
        rnp_key_handle_t same = nullptr;
        rnp_locate_key(ffi, "fingerprint", fingerprint_of(key).c_str(), &same);
        return key_ptr(same);
    }
    char* fpr = nullptr;
    // For a subkey the owner is looked up by fingerprint among the loaded keys. The result is null
    // when the primary key is not there, and the caller then treats the signer as unknown.
    if (rnp_key_get_primary_fprint(key, &fpr) != RNP_SUCCESS) return nullptr;
    const std::string primary_fpr = take_string(fpr);
    rnp_key_handle_t found = nullptr;
    rnp_locate_key(ffi, "fingerprint", primary_fpr.c_str(), &found);
    return key_ptr(found);
}

// Calls `visit(signature)` for every certification on the key's user ids that
// verifies cryptographically and was made by another key; stops when it returns true.
// `visit` gets the signer's fingerprint and the certification.
template <typename Visit>
bool any_third_party_certification_of(rnp_key_handle_t key, const std::string* only_user_id,
                                      Visit visit) {
    // A key normally certifies its own user ids. Its own fingerprint is kept to leave those
    // signatures out; otherwise a freshly made key would already count as certified by somebody.
    const std::string own = fingerprint_of(key);
    size_t uids = 0;
    rnp_key_get_uid_count(key, &uids);
    return any_handle<uid_ptr>(
        uids,
        [&](size_t u, rnp_uid_handle_t* raw) { return rnp_key_get_uid_handle_at(key, u, raw); },
        [&](size_t u, uid_ptr& uid) {
            // certified_by limits the search to one user id, since a certification vouches for the
            // name it was made on and not for other names on the same key. receive_into passes
            // null and accepts a certification on whichever user id has one.
            if (only_user_id != nullptr) {
                char* text = nullptr;
                if (rnp_key_get_uid_at(key, u, &text) != RNP_SUCCESS) return false;
                if (take_string(text) != *only_user_id) return false;
            }
            bool revoked = false;
            // A certification on a revoked user id is ignored even when its signature still
            // verifies, because the name itself has been withdrawn.
            if (rnp_uid_is_revoked(uid.get(), &revoked) == RNP_SUCCESS && revoked) return false;
            return any_valid_certifier(uid.get(),
                                       [&](rnp_key_handle_t signer, rnp_signature_handle_t sig) {
                                           const std::string signer_fpr = fingerprint_of(signer);
                                           return signer_fpr != own && visit(signer_fpr, sig);
                                       });
        });
}

// The same, for a `visit` that needs only the signer's fingerprint.
template <typename Visit>
bool any_third_party_certification(rnp_key_handle_t key, const std::string* only_user_id,
                                   Visit visit) {
    return any_third_party_certification_of(
        key, only_user_id,
        [&](const std::string& signer, rnp_signature_handle_t) { return visit(signer); });
}

// The value of the hashed notation `name` on a signature, read from RNP's
// dump of the packet (RNP 0.16 has no call for notations); nullopt without one.
std::optional<std::string> hashed_notation(rnp_signature_handle_t sig, const std::string& name) {
    char* json_raw = nullptr;
    if (rnp_signature_packet_to_json(sig, RNP_JSON_DUMP_RAW, &json_raw) != RNP_SUCCESS)
        return std::nullopt;
    // The dump is searched as text and not parsed, so the patterns rely on RNP writing the fields
    // without spaces. The comma after the type keeps a type such as 200 from being taken for 20.
    const std::string json = take_string(json_raw);
    // Each subpacket's dump lists "type", ..., "hashed", ..., "raw" in this order.
    for (std::size_t at = json.find("\"type\":20,"); at != std::string::npos;
         at = json.find("\"type\":20,", at + 1)) {
        const std::size_t end = json.find('}', at);
        const std::string item = json.substr(at, end == std::string::npos ? end : end - at);
        // The signature covers the hashed subpackets alone. An unhashed one can be added to a
        // finished signature without breaking it, so its value proves nothing about the signer.
        if (item.find("\"hashed\":true") == std::string::npos) continue;
        const std::size_t raw_at = item.find("\"raw\":\"");
        if (raw_at == std::string::npos) continue;
        const std::size_t from = raw_at + 7;
        // The pattern is 7 characters long, so the hex digits begin 7 after its start and run to
        // the next quote. They are turned into bytes in pairs: "4b65" becomes "Ke", and a lone
        // last digit is dropped.
        const std::string hex = item.substr(from, item.find('"', from) - from);
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        // flags (4), name length (2), value length (2), name, value: RFC 4880 5.2.3.16
        if (bytes.size() < 8) continue;
        // Read as unsigned, since a byte of 0x80 or more could otherwise turn negative and spoil
        // the sizes. Both are big-endian: the bytes 01 02 give 1 * 256 + 2 = 258.
        const auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        const std::size_t name_size = (u(4) << 8) | u(5);
        const std::size_t value_size = (u(6) << 8) | u(7);
        // The two sizes must account for the whole subpacket. A name of 5 bytes and a value of 3
        // need exactly 8 + 5 + 3 = 16 bytes, and the value is then the 3 bytes from offset 13. The
        // check also keeps the compare and substr below within the data. The first notation that
        // fits is the answer.
        if (8 + name_size + value_size != bytes.size()) continue;
        if (bytes.compare(8, name_size, name) != 0 || name.size() != name_size) continue;
        return bytes.substr(8 + name_size, value_size);
    }
    return std::nullopt;
}

std::string format_time(uint32_t seconds) {
    return utc_text(seconds, "%Y-%m-%d %H:%M:%S");
}

} // namespace

int get_version(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return pgp_bad_argument;
    copy_cut(buffer, size, std::string("RNP ") + rnp_version_string());
    return pgp_ok;
}

int open_public_keyring(const char* pubring) {
    // A second open is refused and leaves the running scan where it was; it has to be closed
    // first.
    if (scan.open) return pgp_scan_state;
    if (empty(pubring)) return pgp_bad_argument;
    ffi_ptr ffi = open_ring(pubring);
    if (!ffi) return pgp_keyring_error;
    // The names are copied and the ffi goes away on return, so the ring file may be rewritten
    // while the scan goes on. `open` is set last, so a ring that cannot be read leaves the scan
    // closed.
    scan.user_ids.clear();
    for (const auto& key : primary_keys(ffi.get()))
        scan.user_ids.push_back(primary_user_id(key.get()));
    scan.next = 0;
    scan.open = true;
    return pgp_ok;
}

int get_next_public_key(char* user_id, std::size_t size) {
    if (!scan.open) return pgp_scan_state;
    // Reaching the end does not close the scan: further calls give the same answer until
    // close_public_keyring is called.
    if (scan.next >= scan.user_ids.size()) return pgp_end_of_scan;
    copy_cut(user_id, size, scan.user_ids[scan.next++]);
    return pgp_ok;
}

int close_public_keyring() {
    if (!scan.open) return pgp_scan_state;
    scan = scan_state{};
    return pgp_ok;
}

int remove_key(const char* user_id, const char* pubring) {
    if (empty(user_id) || empty(pubring)) return pgp_bad_argument;
    ffi_ptr ffi = open_ring(pubring);
    if (!ffi) return pgp_keyring_error;
    // Takes one key per call, the first of that name. With two keys of the same user id the second
    // stays, and a further call removes it; pgp_key_not_found says that none is left.
    key_ptr key = find_key(ffi.get(), user_id);
    if (!key) return pgp_key_not_found;
    if (rnp_key_remove(key.get(), RNP_KEY_REMOVE_PUBLIC | RNP_KEY_REMOVE_SUBKEYS) != RNP_SUCCESS)
        return pgp_failed;
    // The handle stands for a key that is no longer on the ring, so it is let go before the ring
    // is written.
    key.reset();
    return save_ring(ffi.get(), pubring, public_keys) ? pgp_ok : pgp_keyring_error;
}

int read_keys(const char* key_file, std::vector<key_info>& keys) {
    keys.clear();
    if (empty(key_file)) return pgp_bad_argument;
    // The file is read into a ring of its own, so its keys can be described and judged before they
    // come near a real keyring.
    ffi_ptr ffi = new_ffi();
    if (!ffi) return pgp_failed;
    rnp_input_t raw = nullptr;
    if (rnp_input_from_path(&raw, key_file) != RNP_SUCCESS) return pgp_failed;
    input_ptr in(raw);
    // Import, unlike load, takes several concatenated armoured blocks.
    if (rnp_import_keys(ffi.get(), in.get(), public_keys | RNP_LOAD_SAVE_PERMISSIVE, nullptr) !=
        RNP_SUCCESS)
        return pgp_failed;
    for (const auto& key : primary_keys(ffi.get())) keys.push_back(describe(key.get()));
    // A file that yields no primary key is a failure, not an empty success, so the callers stop
    // before they change a ring on the strength of it.
    return keys.empty() ? pgp_failed : pgp_ok;
}

int add_key(const char* key_file, const char* pubring, const key_filter& accept) {
    if (empty(key_file) || empty(pubring)) return pgp_bad_argument;
    std::vector<key_info> offered;
    if (const int r = read_keys(key_file, offered); r != pgp_ok) return r;
    ffi_ptr ring = open_ring(pubring);
    if (!ring) return pgp_keyring_error;
    int added = 0;
    for (const auto& key : offered) {
        // An empty filter accepts the whole file. Refused keys are passed over without an error;
        // pgp_key_not_found comes back only when none was taken.
        if (accept && !accept(key)) continue;
        rnp_input_t raw = nullptr;
        if (rnp_input_from_memory(&raw, reinterpret_cast<const uint8_t*>(key.armored.data()),
                                  key.armored.size(), false) != RNP_SUCCESS)
            return pgp_failed;
        // The input reads straight from the string in `offered` without a copy, which works
        // because `offered` outlives the loop. A failed import returns before save_ring, so keys
        // already added in memory are dropped and the file keeps its old content.
        input_ptr in(raw);
        if (rnp_import_keys(ring.get(), in.get(), public_keys, nullptr) != RNP_SUCCESS)
            return pgp_failed;
        ++added;
    }
    if (added == 0) return pgp_key_not_found;
    return save_ring(ring.get(), pubring, public_keys) ? pgp_ok : pgp_keyring_error;
}

int extract_key(const char* user_id, const char* output, const char* pubring, const char* pvtring) {
    if (empty(user_id) || empty(output) || empty(pubring)) return pgp_bad_argument;
    ffi_ptr ffi = open_ring(pubring, pvtring);
    if (!ffi) return pgp_keyring_error;
    key_ptr key;
    for (auto& candidate : primary_keys(ffi.get())) {
        if (primary_user_id(candidate.get()) != user_id) continue;
        bool secret = false;
        // With a null `pvtring` the first key of that name is taken. With a secret ring, a key
        // that merely shares the user id is passed over and the search goes on to the next one.
        if (pvtring != nullptr &&
            (rnp_key_have_secret(candidate.get(), &secret) != RNP_SUCCESS || !secret))
            continue;
        key = std::move(candidate);
        break;
    }
    if (!key) return pgp_key_not_found;
    const auto block = export_public(key.get(), true);
    if (!block) return pgp_failed;
    return platform::write_file_atomically(output, block->data(), block->size()) ? pgp_ok
                                                                                 : pgp_failed;
}

int secret_fingerprints(const char* pvtring, std::vector<std::string>& fingerprints) {
    fingerprints.clear();
    if (empty(pvtring)) return pgp_bad_argument;
    ffi_ptr ffi = new_ffi();
    // A secret ring that does not exist yet gives an empty list and pgp_ok, while one that cannot
    // be read is an error. Callers can therefore tell "no local key" from "not known".
    if (!ffi || !load_ring(ffi.get(), pvtring, secret_keys)) return pgp_keyring_error;
    for (const auto& key : primary_keys(ffi.get()))
        fingerprints.push_back(fingerprint_of(key.get()));
    return pgp_ok;
}

namespace {

// Keys by fingerprint with their public export, sorted: equal lists, equal keys.
using key_exports = std::vector<std::pair<std::string, std::string>>;

// The primary keys of `ffi` whose primary user id is one of `user_ids` (every
// key when null), exported armoured or not.
key_exports exports_of(rnp_ffi_t ffi, const std::vector<std::string>* user_ids, bool armored) {
    key_exports found;
    for (const auto& key : primary_keys(ffi)) {
        if (user_ids != nullptr && std::find(user_ids->begin(), user_ids->end(),
                                             primary_user_id(key.get())) == user_ids->end())
            continue;
        found.emplace_back(fingerprint_of(key.get()),
                           export_public(key.get(), armored).value_or(""));
    }
    // Ring order and file order may differ for the same keys, so both sides are sorted before
    // swap_keys compares them. They must also be exported in the same form, both armoured or both
    // binary, or equal keys would look different.
    std::sort(found.begin(), found.end());
    return found;
}

// Puts the `wanted` keys in the place of the `old` ones on `ring` and saves
// it as `pubring`. When they are the same keys, byte for byte, the file is
// left as it is: a service that sends the key it sent last time costs no write.
int swap_keys(rnp_ffi_t ring, const key_exports& old, const key_exports& wanted,
              const char* pubring) {
    if (old == wanted) return pgp_ok;
    // The old keys go first because an import merges into a key already on the ring: a new copy of
    // the same key would otherwise keep signatures and user ids that it no longer carries. With
    // old {A} and wanted {A changed, B}, A is removed, then A and B are imported, and the ring is
    // saved once.
    for (const auto& [fpr, block] : old) {
        rnp_key_handle_t raw = nullptr;
        if (rnp_locate_key(ring, "fingerprint", fpr.c_str(), &raw) != RNP_SUCCESS || raw == nullptr)
            return pgp_keyring_error;
        key_ptr key(raw);
        if (rnp_key_remove(key.get(), RNP_KEY_REMOVE_PUBLIC | RNP_KEY_REMOVE_SUBKEYS) !=
            RNP_SUCCESS)
            return pgp_keyring_error;
    }
    for (const auto& [fpr, block] : wanted) {
        rnp_input_t raw = nullptr;
        if (rnp_input_from_memory(&raw, reinterpret_cast<const uint8_t*>(block.data()),
                                  block.size(), false) != RNP_SUCCESS)
            return pgp_failed;
        input_ptr in(raw);
        if (rnp_import_keys(ring, in.get(), public_keys, nullptr) != RNP_SUCCESS) return pgp_failed;
    }
    // The one write to disk comes after all removals and imports. A failure on the way returns
    // before it, so the file still holds the old keys and not a ring with some of them gone.
    return save_ring(ring, pubring, public_keys) ? pgp_ok : pgp_keyring_error;
}

} // namespace

int refresh_keys(const std::vector<std::string>& user_ids, const char* key_file,
                 const char* pubring) {
    if (empty(key_file) || empty(pubring)) return pgp_bad_argument;
    ffi_ptr offered = new_ffi();
    if (!offered) return pgp_failed;
    {
        rnp_input_t raw = nullptr;
        if (rnp_input_from_path(&raw, key_file) != RNP_SUCCESS) return pgp_failed;
        input_ptr in(raw);
        if (rnp_import_keys(offered.get(), in.get(), public_keys | RNP_LOAD_SAVE_PERMISSIVE,
                            nullptr) != RNP_SUCCESS)
            return pgp_failed;
    }
    ffi_ptr ring = open_ring(pubring);
    if (!ring) return pgp_keyring_error;
    const key_exports wanted = exports_of(offered.get(), nullptr, false);
    // Tested before anything is removed: a key file without usable keys must not cost the ring the
    // keys it has.
    if (wanted.empty()) return pgp_failed;
    // `user_ids` chooses what leaves the ring, while everything in the key file comes in, even a
    // key under a user id not on that list.
    return swap_keys(ring.get(), exports_of(ring.get(), &user_ids, false), wanted, pubring);
}

int replace_keys(const char* user_id, const char* key_file, const char* pubring,
                 const key_filter& accept) {
    if (empty(user_id) || empty(key_file) || empty(pubring)) return pgp_bad_argument;
    std::vector<key_info> offered;
    if (const int r = read_keys(key_file, offered); r != pgp_ok) return r;
    ffi_ptr ring = open_ring(pubring);
    if (!ring) return pgp_keyring_error;
    key_exports taken;
    for (const auto& key : offered)
        if (!accept || accept(key)) taken.emplace_back(key.fingerprint, key.armored);
    // When the filter turns down all that was offered, the ring keeps its present keys: removing
    // without a replacement is left to remove_key.
    if (taken.empty()) return pgp_key_not_found;
    std::sort(taken.begin(), taken.end());
    const std::vector<std::string> named{user_id};
    // Both lists are armoured here, since read_keys described the offered keys in that form;
    // refresh_keys compares binary exports on both sides.
    return swap_keys(ring.get(), exports_of(ring.get(), &named, true), taken, pubring);
}

int generate_key(const char* user_id, const char* passphrase, const char* pubring,
                 const char* pvtring) {
    if (empty(user_id) || empty(pubring) || empty(pvtring)) return pgp_bad_argument;
    // Without a pass phrase no key is made at all, so the secret ring does not receive an
    // unprotected one from here.
    if (empty(passphrase)) return pgp_no_passphrase;
    // Both rings are loaded before the new pair is made, because saving writes a ring as a whole:
    // keys already in the files are written back together with the new ones.
    ffi_ptr ffi = open_ring(pubring, pvtring);
    if (!ffi) return pgp_keyring_error;
    // The subkey is bound by a signature of the primary key, already protected.
    passphrase_context pass{passphrase};
    if (rnp_ffi_set_pass_provider(ffi.get(), provide_passphrase, &pass) != RNP_SUCCESS)
        return pgp_failed;

    rnp_op_generate_t raw = nullptr;
    if (rnp_op_generate_create(&raw, ffi.get(), RNP_ALGNAME_EDDSA) != RNP_SUCCESS)
        return pgp_failed;
    generate_ptr primary(raw);
    // The primary key signs and certifies, and the subkey made further down encrypts. An
    // expiration of 0 means that the key does not expire.
    if (rnp_op_generate_set_userid(primary.get(), user_id) != RNP_SUCCESS ||
        rnp_op_generate_add_usage(primary.get(), "sign") != RNP_SUCCESS ||
        rnp_op_generate_add_usage(primary.get(), "certify") != RNP_SUCCESS ||
        rnp_op_generate_set_expiration(primary.get(), 0) != RNP_SUCCESS ||
        rnp_op_generate_set_protection_password(primary.get(), passphrase) != RNP_SUCCESS ||
        rnp_op_generate_execute(primary.get()) != RNP_SUCCESS)
        return pgp_failed;
    rnp_key_handle_t raw_key = nullptr;
    if (rnp_op_generate_get_key(primary.get(), &raw_key) != RNP_SUCCESS) return pgp_failed;
    key_ptr key(raw_key);

    // `primary` owns the first operation by now, so the variable can be used again for the second
    // without losing it.
    raw = nullptr;
    if (rnp_op_generate_subkey_create(&raw, ffi.get(), key.get(), RNP_ALGNAME_ECDH) != RNP_SUCCESS)
        return pgp_failed;
    generate_ptr sub(raw);
    if (rnp_op_generate_set_curve(sub.get(), "Curve25519") != RNP_SUCCESS ||
        rnp_op_generate_add_usage(sub.get(), "encrypt") != RNP_SUCCESS ||
        rnp_op_generate_set_expiration(sub.get(), 0) != RNP_SUCCESS ||
        rnp_op_generate_set_protection_password(sub.get(), passphrase) != RNP_SUCCESS ||
        rnp_op_generate_execute(sub.get()) != RNP_SUCCESS)
        return pgp_failed;
    sub.reset();
    primary.reset();
    key.reset();
    // Secret ring first: an interruption between the two saves then leaves a
    // spare secret key, never a public key whose secret half is lost.
    if (!save_ring(ffi.get(), pvtring, secret_keys)) return pgp_keyring_error;
    return save_ring(ffi.get(), pubring, public_keys) ? pgp_ok : pgp_keyring_error;
}

std::string recipient_list(const std::string& user_id) {
    // Builds the form parse_recipients reads, for one recipient: "alice" becomes the byte 1, the
    // name and a line feed, 7 bytes in all. The user id must hold no line feed, since the parser
    // ends the entry at the first one.
    std::string list(1, '\x01');
    list += user_id;
    list += '\n';
    return list;
}

int encrypt_file(const char* input, const char* output, const char* recipients, const char* pubring,
                 const char* fingerprint, const compression& how) {
    if (empty(input)) return pgp_bad_argument;
    rnp_input_t raw = nullptr;
    if (rnp_input_from_path(&raw, input) != RNP_SUCCESS) return pgp_failed;
    input_ptr in(raw);
    return encrypt_input(in.get(), output, recipients, pubring, fingerprint, how);
}

int encrypt_stream(const plain_reader& reader, const char* output, const char* recipients,
                   const char* pubring, const char* fingerprint, const compression& how) {
    if (!reader) return pgp_bad_argument;
    // Declared before `in`, which holds its address, so that it outlives the input. The false lets
    // a throwing reader end in pgp_failed.
    reader_context context{&reader, false, nullptr};
    rnp_input_t raw = nullptr;
    if (rnp_input_from_callback(&raw, read_from_reader, nullptr, &context) != RNP_SUCCESS)
        return pgp_failed;
    input_ptr in(raw);
    return encrypt_input(in.get(), output, recipients, pubring, fingerprint, how);
}

namespace {

// Runs `work` between an RNP input that pulls from `from` and an output that
// pushes into `to`. A failure either callback kept is raised again once both
// handles are gone, so that the caller sees the reader's or the sink's own
// exception instead of RNP's bare error.
template <typename Work>
int through_callbacks(reader_context& from, sink_context& to, Work work) {
    int result = pgp_failed;
    {
        rnp_input_t raw_in = nullptr;
        if (rnp_input_from_callback(&raw_in, read_from_reader, nullptr, &from) != RNP_SUCCESS)
            return pgp_failed;
        input_ptr in(raw_in);
        rnp_output_t raw_out = nullptr;
        if (rnp_output_to_callback(&raw_out, write_to_sink, nullptr, &to) != RNP_SUCCESS)
            return pgp_failed;
        output_ptr out(raw_out);
        result = work(in.get(), out.get());
    }
    // A kept exception wins over the result code, whatever `work` returned. When both sides
    // failed, the reader's is the one raised.
    if (from.failure) std::rethrow_exception(from.failure);
    if (to.failure) std::rethrow_exception(to.failure);
    return result;
}

} // namespace

int encrypt_to(const plain_reader& reader, const byte_sink& sink, const char* recipients,
               const char* pubring, const char* fingerprint, const compression& how) {
    if (!reader || !sink) return pgp_bad_argument;
    reader_context source{&reader, false, nullptr};
    sink_context target{&sink, nullptr};
    return through_callbacks(source, target, [&](rnp_input_t in, rnp_output_t out) {
        int result = encrypt_into(in, out, recipients, pubring, fingerprint, how);
        // The last bytes of the message reach the sink during the finish, so a failure there fails
        // the whole encryption. The sink has by then received part of the message and cannot give
        // it back, so its owner must discard it unless the result is pgp_ok.
        if (result == pgp_ok && rnp_output_finish(out) != RNP_SUCCESS) result = pgp_failed;
        return result;
    });
}

namespace {

// The binary packets of the message `source` gives, armoured or not, with
// each hidden recipient named for every key id of `ids` (see
// hidden_recipient.h), so that RNP opens a message whose sender hid whom it
// is for. `ids` is read at the first read, once the ring is open. A broken
// armour ends the message there, for RNP to refuse as cut short; what the
// source throws is thrown again.
class download_packets {
  public:
    // Keeps references to both arguments, so they must outlive the object. `ids` may still be
    // empty at this point; it has to be filled by the first read.
    download_packets(const plain_reader& source, const std::vector<key_id>& ids)
        : source_(source), ids_(ids) {}

    std::size_t read(char* buffer, std::size_t size) {
        // The readers are built as late as this because receive_into fills the key ids after the
        // input exists but before RNP pulls from it.
        if (!named_) start();
        const long n = named_->read(buffer, size);
        // The readers in between pass on a plain negative count, which would look like a message
        // cut short. The source's own exception is therefore looked for first and raised to the
        // caller of read, which is read_from_reader.
        if (failure_) std::rethrow_exception(failure_);
        return n < 0 ? 0 : static_cast<std::size_t>(n);
    }

  private:
    long from_source(char* buffer, std::size_t size) {
        if (failure_) return -1;
        // Bytes that start() has already taken from the source are handed out before new ones are
        // fetched. A request for 4096 bytes with 1 of them left returns 1, a short read and not
        // the end.
        if (head_at_ < head_.size()) {
            const std::size_t n = std::min(size, head_.size() - head_at_);
            std::memcpy(buffer, head_.data() + head_at_, n);
            head_at_ += n;
            return static_cast<long>(n);
        }
        try {
            return static_cast<long>(source_(buffer, size));
        } catch (...) {
            failure_ = std::current_exception();
            return -1;
        }
    }

    void start() {
        // The first byte that is no blank tells a packet tag from armour.
        char c = 0;
        while (from_source(&c, 1) == 1) {
            head_ += c;
            if (c != '\r' && c != '\n' && c != ' ' && c != '\t') break;
        }
        // Goes back to the beginning of the bytes looked at, because they belong to the message
        // and the readers below must see them too.
        head_at_ = 0;
        auto raw = [this](char* buffer, std::size_t size) { return from_source(buffer, size); };
        // The first byte of an OpenPGP packet has its top bit set, while armour is ASCII text:
        // 0xC1 & 0x80 is 0x80, so binary, and '-' (0x2D) gives 0, so armour. An empty source takes
        // the armour way.
        const bool binary = !head_.empty() && (static_cast<unsigned char>(head_.back()) & 0x80);
        if (binary) {
            named_.emplace(raw, ids_);
            return;
        }
        // The armour reader has to exist first, since the next reader pulls through it. Bytes then
        // pass from the source through from_source, the armour reader and the hidden recipient
        // reader to RNP.
        armour_.emplace(raw);
        named_.emplace(
            [this](char* buffer, std::size_t size) { return armour_->read(buffer, size); }, ids_);
    }

    const plain_reader& source_;
    const std::vector<key_id>& ids_;
    std::string head_;
    std::size_t head_at_ = 0;
    std::exception_ptr failure_;
    std::optional<request_armour> armour_;
    std::optional<hidden_recipient_reader> named_;
};

// Opens the message from `in` into `out` and checks its signatures; the
// shared body of receive_file and receive_stream. The caller finishes `out`.
// The key ids of the secret keys go to `decryption_ids`, when given, once
// the rings are open and before RNP reads a byte of `in`.
int receive_into(rnp_input_t in, rnp_output_t out, const char* passphrase, int* signature_status,
                 char* signer, std::size_t signer_size, char* date, std::size_t date_size,
                 const char* pubring, const char* pvtring, message_details* details,
                 std::vector<key_id>* decryption_ids = nullptr) {
    // Emptied before the first way out, so that a caller with uninitialised buffers can read them
    // whatever happens. The signature status is different: an early return leaves it as the caller
    // set it.
    copy_cut(signer, signer_size, {});
    copy_cut(date, date_size, {});
    if (empty(pubring) || empty(pvtring)) return pgp_bad_argument;
    if (empty(passphrase)) return pgp_no_passphrase;
    ffi_ptr ffi = open_ring(pubring, pvtring);
    if (!ffi) return pgp_keyring_error;
    // download_packets holds a reference to this vector and looks at it on its first read, so it
    // must be filled before execute starts to pull.
    if (decryption_ids != nullptr) *decryption_ids = decryption_key_ids(ffi.get());
    passphrase_context pass{passphrase};
    if (rnp_ffi_set_pass_provider(ffi.get(), provide_passphrase, &pass) != RNP_SUCCESS)
        return pgp_failed;
    rnp_op_verify_t raw_op = nullptr;
    if (rnp_op_verify_create(&raw_op, ffi.get(), in, out) != RNP_SUCCESS) return pgp_failed;
    verify_ptr op(raw_op);
    // The result is kept and not acted on yet, so that the status, signer and date are gathered
    // even from a message that failed; it decides the return value further down.
    const rnp_result_t executed = rnp_op_verify_execute(op.get());

    size_t count = 0;
    rnp_op_verify_get_signature_count(op.get(), &count);
    // Stays as it is for an unsigned message. A good first signature followed by an expired one
    // gives expired; a good one followed by a good but uncertified one stays good; and a failing
    // first one is not mended by a good second.
    int status = pgp_sig_none;
    for (size_t i = 0; i < count; ++i) {
        rnp_op_verify_signature_t sig = nullptr;
        if (rnp_op_verify_get_signature_at(op.get(), i, &sig) != RNP_SUCCESS) {
            status = pgp_sig_bad;
            break;
        }
        const rnp_result_t checked = rnp_op_verify_signature_get_status(sig);
        // Bad unless shown otherwise: a check result not named below counts as a bad signature.
        int this_status = pgp_sig_bad;
        if (checked == RNP_ERROR_KEY_NOT_FOUND)
            this_status = pgp_sig_unknown_signer;
        else if (checked == RNP_ERROR_SIGNATURE_EXPIRED)
            this_status = pgp_sig_expired;
        else if (checked == RNP_SUCCESS)
            this_status = pgp_sig_good_uncertified;
        rnp_key_handle_t raw_key = nullptr;
        if (this_status == pgp_sig_good_uncertified &&
            rnp_op_verify_signature_get_key(sig, &raw_key) == RNP_SUCCESS && raw_key != nullptr) {
            key_ptr signing(raw_key);
            // The signature may come from a subkey, which has no user ids, so the signer's name
            // and certifications are taken from the primary key it belongs to.
            key_ptr owner = primary_of(ffi.get(), signing.get());
            if (owner) {
                // One certification by another key on the ring is enough here, whichever key made
                // it. This does not show that a trusted authority vouches for the signer;
                // certified_by answers that question.
                if (any_third_party_certification(owner.get(), nullptr,
                                                  [](const std::string&) { return true; }))
                    this_status = pgp_sig_good;
                if (i == 0) copy_cut(signer, signer_size, primary_user_id(owner.get()));
            } else {
                this_status = pgp_sig_unknown_signer;
            }
            uint32_t created = 0, expires = 0;
            // Date and signing time describe the first signature alone, the same one that names
            // the signer, so the two belong together.
            if (i == 0 &&
                rnp_op_verify_signature_get_times(sig, &created, &expires) == RNP_SUCCESS) {
                copy_cut(date, date_size, format_time(created));
                if (details != nullptr) details->signed_at = created;
            }
        }
        // The first signature names the signer; any failing one decides the status.
        if (i == 0 || (this_status != pgp_sig_good && this_status != pgp_sig_good_uncertified))
            status = this_status;
    }
    if (signature_status != nullptr) *signature_status = status;
    if (details != nullptr) {
        char* name = nullptr;
        if (rnp_op_verify_get_file_info(op.get(), &name, nullptr) == RNP_SUCCESS)
            details->file_name = take_string(name);
    }

    // The operation works on `out`, so it is ended before the output is finished.
    op.reset();
    if (executed == RNP_ERROR_BAD_PASSWORD) return pgp_bad_passphrase;
    if (executed != RNP_SUCCESS) return pgp_failed;
    // pgp_ok says that the message opened and was written in full, not who signed it: the caller
    // has to read the signature status and the signer as well.
    return rnp_output_finish(out) == RNP_SUCCESS ? pgp_ok : pgp_failed;
}

} // namespace

int receive_file(const char* input, const char* output, const char* passphrase,
                 int* signature_status, char* signer, std::size_t signer_size, char* date,
                 std::size_t date_size, const char* pubring, const char* pvtring,
                 message_details* details) {
    // Emptied here too, since the returns below come before receive_into would do it.
    copy_cut(signer, signer_size, {});
    copy_cut(date, date_size, {});
    if (empty(input) || empty(output)) return pgp_bad_argument;
    rnp_input_t raw_in = nullptr;
    if (rnp_input_from_path(&raw_in, input) != RNP_SUCCESS) return pgp_failed;
    input_ptr in(raw_in);
    // Plain text arrives before the integrity check: it goes to a scratch file
    // that replaces `output` only after the whole message checked out.
    platform::atomic_file file(output);
    if (!file.valid()) return pgp_failed;
    rnp_output_t raw_out = nullptr;
    if (rnp_output_to_callback(&raw_out, write_to_atomic_file, nullptr, &file) != RNP_SUCCESS)
        return pgp_failed;
    output_ptr out(raw_out);
    const int opened = receive_into(in.get(), out.get(), passphrase, signature_status, signer,
                                    signer_size, date, date_size, pubring, pvtring, details);
    if (opened != pgp_ok) return opened;
    out.reset();
    // The commit depends on the message having opened, not on its signature being acceptable. A
    // caller that needs a certain signer must give a scratch file as `output` and check the status
    // before using it, as pgp_km::receive_file does.
    return file.commit() ? pgp_ok : pgp_failed;
}

int receive_stream(const plain_reader& source, const byte_sink& sink, const char* passphrase,
                   int* signature_status, char* signer, std::size_t signer_size, char* date,
                   std::size_t date_size, const char* pubring, const char* pvtring,
                   message_details* details) {
    copy_cut(signer, signer_size, {});
    copy_cut(date, date_size, {});
    if (!source || !sink) return pgp_bad_argument;
    // The order of these objects matters: `packets` refers to `ids`, the reader to `packets` and
    // `from` to the reader, so each is declared before what uses it and outlives it.
    std::vector<key_id> ids;
    download_packets packets(source, ids);
    const plain_reader to_rnp = [&packets](char* buffer, std::size_t size) {
        return packets.read(buffer, size);
    };
    reader_context from{&to_rnp, true, nullptr};
    sink_context to{&sink, nullptr};
    // The sink receives plain text while the message is still being read, before its end has been
    // checked. Its owner must hold the content back until this returns pgp_ok and the signature
    // has been judged.
    return through_callbacks(from, to, [&](rnp_input_t in, rnp_output_t out) {
        return receive_into(in, out, passphrase, signature_status, signer, signer_size, date,
                            date_size, pubring, pvtring, details, &ids);
    });
}

bool certified_by(const char* user_id, const std::string& certifier, const char* pubring,
                  std::string* fingerprint, std::string* features) {
    if (empty(user_id) || certifier.empty() || empty(pubring)) return false;
    ffi_ptr ffi = open_ring(pubring);
    if (!ffi) return false;
    const std::string wanted(user_id);
    // Counts the keys of that name, and all of them must pass: with one certified key and one
    // without certification the answer is false, because a lookup by user id could pick either.
    int keys = 0;
    for (const auto& key : primary_keys(ffi.get())) {
        if (primary_user_id(key.get()) != wanted) continue;
        ++keys;
        // Every valid certification by the authority is looked at: the newest
        // one's notation says what the service announces.
        bool certified = false;
        uint32_t newest = 0;
        std::string announced;
        any_third_party_certification_of(
            key.get(), &wanted, [&](const std::string& signer, rnp_signature_handle_t sig) {
                if (signer != certifier) return false;
                const uint32_t created = signature_creation(sig);
                // The first certification is taken whatever its time, and with equal times the
                // later in order wins. Made at 100 with "a", at 200 without a notation and at 150
                // with "b", they leave an empty string: the newest one decides, even when it
                // announces nothing.
                if (!certified || created >= newest) {
                    newest = created;
                    announced = hashed_notation(sig, features_notation).value_or("");
                }
                certified = true;
                // Returning false keeps the search going to the remaining certifications; true
                // would stop at the first one, which need not be the newest.
                return false;
            });
        if (!key_valid_now(key.get()) || !certified) return false;
        // Filled from the first key of that name, possibly before a later key makes the answer
        // false, so callers may use both results only when true is returned.
        if (fingerprint != nullptr && keys == 1) *fingerprint = fingerprint_of(key.get());
        if (features != nullptr && keys == 1) *features = announced;
    }
    // With no key of that name on the ring nothing failed, but nothing was proven either, so the
    // answer is false.
    return keys > 0;
}

} // namespace kestrane::pgp
