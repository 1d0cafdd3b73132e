// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "service_monitor.h"

#include "conversation.h"
#include "filer_registry.h"
#include "node_monitor.h"
#include "password_hash.h"

#include <algorithm>
#include <ostream>

namespace kestrane::monitor {

// Connects a monitor server to a running service through callbacks, and keeps the file of users
// who may see the status page. start_monitor fills a monitor_sources with lambdas that read the
// context's keys, store, throttle and counters when they are called, not when the server starts.
// monitor_user_command changes the users file, and the login callbacks look names up under the
// same path, which comes from here.
std::filesystem::path monitor_users(const service::service_paths& paths) {
    return paths.private_dir() / "monitor-users";
}

// The callbacks hold `ctx` and `stopping` by reference, so both must outlive the returned server.
// The users path is a local and is therefore captured by value.
std::unique_ptr<monitor_server> start_monitor(service::service_context& ctx,
                                              const std::string& address, const std::string& node,
                                              const std::atomic<bool>& stopping) {
    const std::filesystem::path users = monitor_users(ctx.paths);
    monitor_sources s;
    s.node = node;
    s.activity = [&ctx](std::time_t now) { return read_activity(*ctx.store, now); };
    s.health = [&ctx, &stopping] {
        node_health h;
        // Fetched once into a local, so that the null test and the use below look at the same
        // keys; a null pointer or an empty secret key counts as not loaded.
        const auto keys = ctx.keys();
        h.keys_loaded = keys && !keys->secret_key.empty();
        const service::store_health store = ctx.store->health();
        h.store_ok = store.ok;
        h.store_detail = store.detail;
        h.draining = stopping;
        return h;
    };
    s.locks = [&ctx] {
        std::vector<lock_entry> out;
        const service::epoch_ms now = service::epoch_now();
        for (const auto& [key, record] : ctx.throttle->locks(now)) {
            std::string what = service::kind_name(key.what);
            if (!key.filer.empty()) what += " filer " + key.filer;
            if (!key.address.empty()) what += " address " + key.address;
            // Milliseconds are rounded up to whole seconds: 1 ms left gives (1 + 999) / 1000 = 1,
            // and 1001 ms gives 2, so a lock with time left is not shown as ending in 0 s.
            out.push_back({what, std::chrono::seconds((record.locked_until - now + 999) / 1000)});
        }
        return out;
    };
    s.auth_required = [users] { return !service::list_filers(users).empty(); };
    // An unknown user costs the same one hash as a wrong password.
    s.check_user = [users, decoy = service::hash_password_argon2id("no user has this")](
                       std::string_view user, std::string_view password) {
        const auto stored = service::find_filer_hash(users, user);
        // verify_password stands first so that the hash is computed for an unknown user too. The
        // `&& stored` after it then turns that user away even if the password given happens to
        // match the decoy, which is hashed once, when the callback is made.
        return service::verify_password(password, stored ? *stored : decoy) && stored;
    };
    // The counts the event loop, the workers and the throttle keep.
    auto service_counts = std::make_shared<registry>();
    const service::service_stats& st = ctx.stats;
    // The inner lambda refers to the atomic itself and loads it at each reading, so the figures
    // are current and `ctx.stats` must live as long as the server.
    const auto read = [](const std::atomic<std::uint64_t>& v) {
        return [&v] { return static_cast<double>(v.load()); };
    };
    service_counts->add_reading(
        "kestrane_connections_open", "Client connections open.", "gauge", [&st] {
            // The queued gauge is signed and is held at 0 or above before the cast: with no other
            // connections, a passing -1 would otherwise show as about 1.8e19. The three values are
            // loaded one after another, so a connection moving between them can be counted twice
            // or missed for one reading.
            return static_cast<double>(st.waiting_before_auth.load() + st.in_workers.load() +
                                       static_cast<std::uint64_t>(std::max<std::int64_t>(
                                           0, node_metrics().connections_queued.value())));
        });
    service_counts->add_reading(
        "kestrane_connections_waiting",
        "Client connections the event loop holds until their request is authenticated.", "gauge",
        read(st.waiting_before_auth));
    service_counts->add_reading("kestrane_connections_in_workers",
                                "Client connections a worker is serving.", "gauge",
                                read(st.in_workers));
    service_counts->add_reading("kestrane_opening_timeouts_total",
                                "Connections closed before their request came, at the opening "
                                "time limit.",
                                "counter", read(st.opening_timeouts));
    service_counts->add_reading("kestrane_throttled_attempts_total",
                                "Attempts refused by a lock, without a password check.", "counter",
                                read(st.throttled_attempts));
    service_counts->add_reading("kestrane_locks_started_total",
                                "Locks the guessing throttle started.", "counter",
                                read(st.locks_started));
    // The callback shares ownership of the registry, which keeps it alive after this function
    // returns.
    s.more_metrics = [service_counts] { return service_counts->render(); };
    return std::make_unique<monitor_server>(parse_metrics_address(address), std::move(s));
}

void monitor_user_command(const service::service_paths& paths, const std::string& name,
                          std::string password, bool remove, std::ostream& out) {
    service::load_config(paths); // a service folder, or a clear error
    // The name is the first word of a "NAME HASH" line, so a blank inside it would make the rest
    // read as the hash. Names to remove are checked too.
    if (!service::is_valid_filer_id(name))
        throw std::runtime_error("a user name is one word without blanks, at most 1023 bytes");
    // Removal comes before the password check and so needs no password. An unknown name is
    // reported on `out` and is not an error.
    if (remove) {
        const bool listed = service::remove_filer(monitor_users(paths), name);
        out << (listed ? "Removed status page user " : "No status page user ") << name << "\n";
        return;
    }
    if (password.empty()) throw std::runtime_error("no password on standard input");
    const std::string hash = service::hash_password_argon2id(password);
    std::fill(password.begin(), password.end(), '\0');
    const bool known = service::store_filer(monitor_users(paths), name, hash);
    out << (known ? "Replaced the password of status page user " : "Added status page user ")
        << name << "\n";
}

} // namespace kestrane::monitor
