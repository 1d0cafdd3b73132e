// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "conversation.h"

#include "hidden_recipient.h"
#include "line_splitter.h"
#include "monitor/node_monitor.h"
#include "receipt.h"
#include "request_armour.h"
#include "request_key.h"
#include "request_sink.h"
#include "request_stream.h"
#include "service_keys.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <sstream>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace kestrane::service {

namespace {

// Verdict lines never echo a value from the request: a value holding
// "ACCEPTED" or "OK" would turn a refusal into a success at the client.
std::string refusal(const std::string& why) {
    return "REFUSED: " + why;
}

} // namespace

std::string greeting_text(const service_identity& keys, const service_config& config) {
    std::string text = "KESTRANE: " + config.service_user + "\r\n";
    for (const auto& agency : config.agencies) text += "Entity: " + agency + "\r\n";
    text += "\r\n";
    for_each_line(keys.public_key, [&](std::string_view line) {
        text.append(line);
        text += "\r\n";
    });
    return text;
}

namespace {

// The match is exact, including case, and an empty list serves no agency.
bool serves(const service_config& config, const std::string& agency) {
    for (const auto& id : config.agencies)
        if (id == agency) return true;
    return false;
}

// Builds the "Key: value" text that is committed with a filing. Empty optional fields are left
// out, but an upgrade check that was given is written even when its value is empty.
std::string filing_details(const request_header& h, const std::string& receipt, std::size_t bytes) {
    std::string text = "Receipt: " + receipt + "\nEntity: " + h.entity +
                       "\nFilerID: " + h.filer_id + "\nBytes: " + std::to_string(bytes) + "\n";
    auto optional = [&text](const char* key, const std::string& value) {
        if (!value.empty()) text += std::string(key) + ": " + value + "\n";
    };
    optional("MD5", h.md5);
    optional("FilerFAX", h.fax);
    optional("FilerEmail", h.email);
    optional("SuperID", h.super_id);
    if (h.upgrade_check) text += "UpgradeCheck: " + *h.upgrade_check + "\n";
    return text;
}

// The SHA-256 and size of what `file` holds, read to its end.
bool digest_of(outbox_reader& file, std::string& sha256, std::size_t& bytes) {
    filing_digest digest;
    char buffer[64 * 1024];
    for (;;) {
        const long n = file.read(buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) break;
        digest.update(buffer, static_cast<std::size_t>(n));
    }
    sha256 = digest.hex();
    bytes = static_cast<std::size_t>(digest.bytes());
    return true;
}

struct outcome {
    std::string kind = "-";
    std::string agency = "-";
    std::string filer = "-";
    std::string file; // a download's name
    std::string result;
    bool accepted = false; // the client was told ACCEPTED or OK
    std::string fault;     // what failed in the store, for the log
};

std::string signed_receipt(rnp_ffi_t ffi, const service_identity& keys, const std::string& body,
                           std::string& note);

std::string answer_download(channel& line, line_kind kind, const service_context& ctx,
                            const service_identity& keys, rnp_ffi_t ffi, const request_sink& sink,
                            outcome& out) {
    const request_header& h = *sink.header();
    const std::string& name = *h.file_request;
    // A password asks for the filer's own files (it was checked with the
    // header); without one the request reaches the public files only.
    const bool for_filer = !h.password.empty();
    // One answer whether no folder holds the name or only another filer's
    // does, so that other filers' files cannot be probed.
    std::unique_ptr<outbox_reader> file;
    try {
        file = ctx.store->open_outbox(for_filer ? h.filer_id : std::string(), name);
    } catch (const store_unavailable& e) {
        line.write_line(refusal(store_read_refusal));
        line.finish();
        return std::string("failed: ") + store_read_refusal + " (" + e.what() + ")";
    }
    if (!file) {
        line.write_line(refusal("no such file"));
        line.finish();
        return "refused: no such file " + log_field(name);
    }
    try {
        import_keys(ffi, sink.key_block(), false);
    } catch (const pgp_failure&) {
        line.write_line(refusal("the key block cannot be read"));
        line.finish();
        return "refused: unreadable key block";
    }
    key_ptr recipient = find_primary_by_user(ffi, h.key_user, keys.fingerprint);
    // The service never encrypts to a key of its own, not even a retired one.
    if (recipient && keys.is_own(fingerprint_of(recipient.get()))) recipient.reset();
    if (!recipient || !can_encrypt_to(recipient.get())) {
        line.write_line(refusal("the request carries no usable key for its KeyUser"));
        line.finish();
        return "refused: no usable key";
    }
    rnp_key_handle_t signer_raw = nullptr;
    rnp_locate_key(ffi, "fingerprint", keys.fingerprint.c_str(), &signer_raw);
    key_ptr signer(signer_raw);
    if (!signer) {
        line.write_line(refusal("service key unavailable"));
        line.finish();
        return "failed: service key unavailable";
    }

    // Binary only where the end of the data is the end of the stream.
    const bool armoured = !(kind == line_kind::tcp && h.binary_download);
    // A client that sent its request's identifier gets a signed download
    // receipt before the file, binding the file's digest to this request.
    std::string download_receipt;
    if (!h.request_id.empty()) {
        download_details d;
        d.file = name;
        d.service = ctx.config()->service_user;
        d.agency = h.entity;
        d.filer_id = for_filer ? h.filer_id : std::string();
        d.request_id = h.request_id;
        d.sent = utc_stamp();
        // The digest is the file's as read once before the answer; a file
        // replaced in between fails at the client, never passes unchecked.
        const std::unique_ptr<outbox_reader> first_read =
            ctx.store->open_outbox(for_filer ? h.filer_id : std::string(), name);
        if (!first_read || !digest_of(*first_read, d.sha256, d.bytes)) {
            line.write_line(refusal("the file cannot be read, try again later"));
            line.finish();
            return "failed: cannot read " + log_field(file->where());
        }
        std::string note;
        download_receipt = signed_receipt(ffi, keys, download_receipt_body(d), note);
        if (download_receipt.empty()) {
            line.write_line(refusal("service key unavailable"));
            line.finish();
            return "failed: download receipt" + note;
        }
    }
    out.accepted = true;
    line.write_line("OK");
    if (!download_receipt.empty()) send_receipt(line, download_receipt);
    std::size_t sent = 0;
    bool line_failed = false;
    const byte_reader source = [&file](char* buffer, std::size_t size) -> long {
        return file->read(buffer, size);
    };
    const byte_writer to_line = [&](const char* data, std::size_t size) {
        try {
            line.write_all(std::string_view(data, size));
            sent += size;
            return true;
        } catch (...) {
            line_failed = true;
            return false;
        }
    };
    // The bytes are the cost on a modem line, the processor's time on TCP/IP.
    const compression how =
        parse_compression(ctx.config()->compression,
                          kind == line_kind::modem ? line_medium::modem : line_medium::network)
            .value_or(compression{});
    try {
        seal_message(ffi, recipient.get(), signer.get(), armoured, how, name, source, to_line);
    } catch (const pgp_failure& e) {
        return std::string(line_failed ? "failed: client gone during " : "failed: ") +
               log_field(file->where()) + " " + e.what();
    }
    line.finish();
    return "sent " + log_field(file->where()) + (armoured ? " armoured " : " binary ") +
           std::to_string(sent) + " bytes";
}

// Signs a receipt's text with the service key; empty (and `note` says why)
// when it cannot, and the filing then stands on its verdict alone.
std::string signed_receipt(rnp_ffi_t ffi, const service_identity& keys, const std::string& body,
                           std::string& note) {
    try {
        return clear_sign(ffi, keys.fingerprint, body);
    } catch (const std::exception& e) {
        note = std::string(" (") + e.what() + ")";
        return {};
    }
}

std::string answer_upload(channel& line, const std::string& service_user,
                          const service_identity& keys, rnp_ffi_t ffi, request_sink& sink,
                          outcome& out) {
    const request_header& h = *sink.header();
    filing_upload* entry = sink.entry();
    const bool finished = entry != nullptr && sink.finish_filing();
    auto refuse = [&](const std::string& why, bool failure) {
        sink.discard_filing();
        line.write_line(refusal(why));
        line.finish();
        return (failure ? "failed: " : "refused: ") + why;
    };
    if (!finished)
        return sink.error().empty() ? refuse("the filing cannot be stored, try again later", true)
                                    : refuse(sink.error(), false);
    const filing_identity identity{h.filer_id, h.entity, sink.filing_sha256(), h.super_id};
    receipt_details details;
    details.receipt = entry->receipt();
    details.service = service_user;
    details.agency = h.entity;
    details.filer_id = h.filer_id;
    details.super_id = h.super_id;
    details.received = utc_stamp();
    details.bytes = sink.filing_bytes();
    details.sha256 = identity.sha256;
    details.stored_md5 = sink.filing_md5();
    details.claimed_md5 = h.md5;
    const known_receipt fresh{entry->receipt(), receipt_body(details)};
    commit_outcome committed;
    try {
        committed = entry->commit(identity,
                                  filing_details(h, entry->receipt(), sink.filing_bytes()), fresh);
    } catch (const std::exception& e) {
        committed.why = e.what();
    }
    std::string note;
    switch (committed.what) {
    case commit_outcome::kind::failed: {
        // Never ACCEPTED unless the store said the filing is durable.
        sink.discard_filing();
        line.write_line(refusal(store_down_refusal));
        line.finish();
        return std::string("failed: ") + store_down_refusal +
               (committed.why.empty() ? "" : " (" + committed.why + ")");
    }
    case commit_outcome::kind::duplicate: {
        // Sent again (an answer lost on the way, say): the first receipt
        // stands, signed by the key the service holds now.
        sink.discard_filing();
        out.accepted = true;
        line.write_line("ACCEPTED " + committed.earlier.receipt);
        const std::string signed_text =
            signed_receipt(ffi, keys, bound_receipt(committed.earlier.body, h.request_id), note);
        if (!signed_text.empty()) send_receipt(line, signed_text);
        line.finish();
        return "accepted duplicate of " + committed.earlier.receipt + note;
    }
    case commit_outcome::kind::stored:
        break;
    }
    out.accepted = true;
    const std::string signed_text =
        signed_receipt(ffi, keys, bound_receipt(fresh.body, h.request_id), note);
    line.write_line("ACCEPTED " + entry->receipt());
    if (!signed_text.empty()) send_receipt(line, signed_text);
    line.finish();
    return "accepted " + entry->receipt() + " " + std::to_string(sink.filing_bytes()) + " bytes" +
           note;
}

// "too many attempts, try again in 840 s": whole seconds, rounded up, so
// that a client's clock does not matter.
std::string retry_text(epoch_ms until) {
    const epoch_ms left = std::max<epoch_ms>(until - epoch_now(), 0);
    return "too many attempts, try again in " + std::to_string((left + 999) / 1000) + " s";
}

// The conversation's deadline follows its progress once the header passed.
void pace(channel& line, line_kind kind, const service_context& ctx) {
    const double rate = kind == line_kind::modem ? ctx.limits.min_modem_bytes_per_minute
                                                 : ctx.limits.min_bytes_per_minute;
    const auto per_byte =
        std::chrono::nanoseconds(static_cast<long long>(60e9 / std::max(1.0, rate)));
    line.pace_deadline(std::chrono::steady_clock::now() + ctx.limits.open_time, per_byte);
}

// The password check's answer, translated into the refusal's reason (or
// empty to go on); runs on the conversation's thread.
std::string password_verdict(const std::function<gate_answer()>& answer, channel& line,
                             line_kind kind, const service_context& ctx, const std::string& key,
                             const char* store_away, outcome& out) {
    gate_answer given;
    try {
        given = answer();
    } catch (const store_unavailable& e) {
        out.fault = e.what(); // for the operator: which file or database, and why
        return store_away;
    }
    switch (given.verdict) {
    case gate_verdict::admitted:
        break;
    case gate_verdict::refused:
        // Its replays are refused before they count again.
        try {
            ctx.store->claim_request(key);
        } catch (const std::exception&) {
        }
        // One answer for both, so that filer ids cannot be probed.
        return "unknown filer or wrong password";
    case gate_verdict::throttled:
        return retry_text(given.retry_at);
    }
    pace(line, kind, ctx);
    return {};
}

// Judges a request's header as soon as it is decrypted: the agency, and for
// an upload the filer and password, before a byte of the filing is stored.
// The password hash runs on a thread of its own while the decryption goes
// on, so that its time overlaps the upload's instead of adding to it.
admission admit(const request_header& h, channel& line, line_kind kind, const service_context& ctx,
                const service_config& config, const std::string& address, const std::string& key,
                outcome& out) {
    out.kind = h.is_download() ? "download" : "upload";
    out.agency = log_field(h.entity);
    // A download without a password is for a public file, and names no filer.
    const bool for_filer = !h.is_download() || !h.password.empty();
    out.filer = log_field(for_filer ? h.filer_id : h.key_user);
    if (h.is_download()) out.file = log_field(*h.file_request);
    // The key is made of the first encrypted bytes, which the header was
    // decrypted from: without one the request is no encrypted message.
    if (key.empty()) return std::string("the request is not encrypted");
    // The store is away: a download cannot be read, a filing not stored.
    const char* store_away = h.is_download() ? store_read_refusal : store_down_refusal;
    // A replay counts for nothing: it is refused before the password check.
    try {
        if (ctx.store->request_seen(key)) return std::string("replayed request");
    } catch (const store_unavailable&) {
        return std::string(store_away);
    }
    if (!serves(config, h.entity)) return std::string("agency not served here");
    if (!for_filer) {
        pace(line, kind, ctx);
        return {};
    }
    // The header (and its password) lives in the sink, which waits for
    // this check before it lets the header go.
    auto check = [&ctx, &h, address] {
        const monitor::timer timed(monitor::node_metrics().password_check_seconds);
        return ctx.gate->check(h.filer_id, h.password, address);
    };
    std::function<gate_answer()> answer = check;
    std::function<bool()> ready = [] { return true; };
    try {
        auto running =
            std::make_shared<std::future<gate_answer>>(std::async(std::launch::async, check));
        answer = [running] { return running->get(); };
        ready = [running] {
            return running->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
    } catch (const std::system_error&) {
        // No thread to spare: the check runs here, at the first body bytes.
    }
    return admission(
        [answer, &line, kind, &ctx, key, store_away, &out] {
            return password_verdict(answer, line, kind, ctx, key, store_away, out);
        },
        ready);
}

std::string converse(channel& line, line_kind kind, const service_context& ctx,
                     const std::string& address, bool greeted, outcome& out) {
    const std::shared_ptr<const service_config> config = ctx.config();
    const std::shared_ptr<const service_identity> keys = ctx.keys();
    if (!greeted) line.write_all(greeting_text(*keys, *config));
    ffi_ptr ffi = new_context();
    import_keys(ffi.get(), keys->public_key, false);
    import_keys(ffi.get(), keys->secret_key, true);
    for (const auto& retired : keys->retired_secret_keys) import_keys(ffi.get(), retired, true);

    request_stream request(line, ctx.limits.max_request_bytes);
    request_key key;
    request_sink sink(
        [&](const request_header& h) {
            return admit(h, line, kind, ctx, *config, address, key.key(), out);
        },
        [&ctx] { return ctx.store->begin_filing(); }, [&request] { return request.bytes_read(); },
        ctx.limits.plain);
    // The request must be armoured: the end marker 0x1A 0x0A can occur inside
    // binary ciphertext, so the end of a binary request cannot be known. The
    // armour comes off here, once.
    request_armour armour(
        [&request](char* buffer, std::size_t size) { return request.read(buffer, size); });
    // The binary packets on their way to RNP: the replay key is read from
    // them as they pass.
    const byte_reader packets = [&armour, &key](char* buffer, std::size_t size) {
        const long n = armour.read(buffer, size);
        if (n > 0) key.add(buffer, static_cast<std::size_t>(n));
        return n;
    };
    // RNP finds a secret key by the key id in a session-key packet, and none
    // for a hidden recipient's: the packet goes to it once for each key of ours.
    hidden_recipient_reader named(packets, decryption_key_ids(ffi.get()));
    const byte_reader to_rnp = [&named](char* buffer, std::size_t size) {
        return named.read(buffer, size);
    };
    const byte_writer plain = [&sink](const char* data, std::size_t size) {
        return sink.write(data, size);
    };
    bool opened = false;
    opened_message message;
    try {
        message = open_message(ffi.get(), to_rnp, plain);
        opened = true;
    } catch (const pgp_failure&) {
    }
    // The header's verdict is in before anything is judged, and whatever
    // was refused is dropped before the rest of the request is read.
    sink.settle();
    if (!sink.error().empty()) sink.discard_filing();
    if (armour.refused()) {
        // Its end cannot be found; the line is drained as it closes.
        sink.discard_filing();
        line.write_line(refusal("the request is not ASCII-armoured"));
        line.finish();
        return "refused: the request is not ASCII-armoured";
    }
    request.drain();

    // A refusal drops the staged filing before the client hears of it.
    auto refuse = [&line, &sink](const std::string& why, const char* kind = "refused: ") {
        sink.discard_filing();
        line.write_line(refusal(why));
        line.finish();
        return kind + why;
    };
    switch (request.status()) {
    case request_stream::state::complete:
        break;
    case request_stream::state::too_large:
        return refuse("request larger than " + std::to_string(ctx.limits.max_request_bytes) +
                      " bytes");
    case request_stream::state::timed_out:
        return "dropped: time limit reached during the request";
    default:
        return "dropped: client gone before the end of its request";
    }
    if (!sink.error().empty()) {
        if (sink.fault().empty()) return refuse(sink.error());
        out.fault = sink.fault(); // the service failed, not the request
        return refuse(sink.error(), "failed: ");
    }
    if (opened && !message.encrypted) return refuse("the request is not encrypted");
    if (opened && !message.integrity) return refuse("the request has no integrity protection");
    if (!opened || !sink.header()) return refuse("the request cannot be decrypted");
    if (message.cipher_has_64_bit_blocks() && !config->allow_ciphers64)
        return refuse("the request uses a cipher with 64-bit blocks");
    // The request is whole and genuine. Its key stays claimed whatever the
    // answer: a client that sends again encrypts afresh.
    bool fresh = false;
    try {
        fresh = ctx.store->claim_request(key.key());
    } catch (const store_unavailable&) {
        return refuse(sink.header()->is_download() ? store_read_refusal : store_down_refusal);
    }
    if (!fresh) return refuse("replayed request");
    const request_header& h = *sink.header();
    const bool rehashed = (!h.is_download() || !h.password.empty()) &&
                          ctx.gate->confirm(h.filer_id, h.password, address);
    return (h.is_download()
                ? answer_download(line, kind, ctx, *keys, ffi.get(), sink, out)
                : answer_upload(line, config->service_user, *keys, ffi.get(), sink, out)) +
           (rehashed ? "; password hash now Argon2id" : "");
}

} // namespace

// Returns a shared snapshot: the lock covers only the copying of the pointer, and a holder keeps
// the old settings alive after set() replaces them.
std::shared_ptr<const service_config> service_context::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::shared_ptr<const service_identity> service_context::keys() const {
    std::lock_guard lock(mutex_);
    return keys_;
}

// Both objects are built before the lock is taken, so readers wait only for two pointer moves.
void service_context::set(service_config config, service_identity keys) {
    auto fresh_config = std::make_shared<const service_config>(std::move(config));
    auto fresh_keys = std::make_shared<const service_identity>(std::move(keys));
    std::lock_guard lock(mutex_);
    config_ = std::move(fresh_config);
    keys_ = std::move(fresh_keys);
}

void load_service(service_context& ctx, const service_paths& paths, const service_limits& limits,
                  service_log& log) {
    ctx.paths = paths;
    ctx.limits = limits;
    ctx.log = &log;
    service_config config = load_config(paths);
    service_identity keys = load_identity(paths, config.service_user);
    ctx.store = open_store(paths);
    config.agencies = ctx.store->agencies();
    ctx.set(std::move(config), std::move(keys));
    ctx.throttle =
        std::make_unique<attempt_throttle>(ctx.store->attempts(), ctx.store->known_addresses());
    ctx.gate = std::make_unique<filer_gate>(*ctx.store, *ctx.throttle, &log);
}

void reload_service(service_context& ctx) {
    service_config config = load_config(ctx.paths);
    service_identity keys = load_identity(ctx.paths, config.service_user);
    config.agencies = ctx.store->agencies();
    ctx.set(std::move(config), std::move(keys));
    ctx.gate->reload();
    ctx.store->tidy();
    ctx.throttle->tidy(epoch_now());
}

void serve_conversation(channel& line, line_kind kind, const service_context& ctx,
                        const std::string& peer, const std::string& address, bool greeted) {
    const auto started = std::chrono::steady_clock::now();
    outcome out;
    try {
        out.result = converse(line, kind, ctx, address, greeted, out);
    } catch (const channel_timeout&) {
        out.result = "dropped: time limit reached";
    } catch (const channel_error& e) {
        out.result = std::string("dropped: ") + e.what();
    } catch (const std::exception& e) {
        out.result = std::string("failed: ") + e.what();
    }
    if (!out.fault.empty()) out.result += " (" + out.fault + ")";
    // A stopping service's drain ended it, not the client.
    if (line.was_cut_off() && !out.accepted) out.result = "dropped: cut by the drain";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    ctx.log->write("peer=" + log_field(peer) + " request=" + out.kind + " agency=" + out.agency +
                   " filer=" + out.filer + (out.file.empty() ? "" : " file=" + out.file) +
                   " ms=" + std::to_string(ms) + " result=" + log_quoted(out.result));
    // "accepted R 12 bytes", "refused: why": the first word is the result.
    const auto cut = out.result.find_first_of(": ");
    std::string reason = cut == std::string::npos ? "" : out.result.substr(cut + 1);
    while (!reason.empty() && reason.front() == ' ') reason.erase(0, 1);
    ctx.store->record_conversation(
        {std::time(nullptr), out.filer, address, out.result.substr(0, cut), reason, ms});
    monitor::conversation_ended(out.kind, out.result, std::chrono::milliseconds(ms));
}

} // namespace kestrane::service
