// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "lock_commands.h"

#include "attempt_throttle.h"
#include "filer_gate.h"
#include "service_log.h"
#include "store.h"

#include <ostream>

namespace kestrane::service {

// An empty filer or address is printed as "-", so each line keeps four tab-separated columns for
// scripts that split it.
void locks_command(const service_paths& paths, std::ostream& out) {
    const auto store = open_store(paths);
    for (const auto& [key, record] : store->attempts().locked(epoch_now()))
        out << kind_name(key.what) << "\t" << (key.filer.empty() ? "-" : key.filer) << "\t"
            << (key.address.empty() ? "-" : key.address) << "\t"
            << lock_end_text(record.locked_until) << "\n";
}

// Builds a throttle on the store's own records, so the unlock changes the shared state and not a
// copy in this process.
void unlock_command(const service_paths& paths, const std::string& filer_id,
                    const std::string& address, std::ostream& out) {
    const auto store = open_store(paths);
    attempt_throttle throttle(store->attempts(), store->known_addresses());
    const auto lifted = throttle.unlock(filer_id, address, epoch_now());
    if (lifted.empty()) {
        out << "No lock to lift\n";
        return;
    }
    // The log is opened only once something was lifted. If that fails the pointer stays null, and
    // the loop below still prints each lock.
    std::unique_ptr<service_log> log;
    try {
        log = std::make_unique<service_log>(paths.log().string());
    } catch (const std::exception&) {
        // Without the log the operator still sees what was lifted.
    }
    for (const auto& lock : lifted) {
        const std::string text = describe_lock(lock);
        out << "Unlocked " << text << "\n";
        // The prefix is joined without a blank, so the description has to open with a word that
        // can take it.
        if (log) log->write("un" + text + " result=\"lifted by the operator\"");
    }
}

} // namespace kestrane::service
