// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "node_monitor.h"

#include "conversation_outcome.h"

namespace kestrane::monitor {

// Holds the process's one set of metrics and turns each ended conversation into counts. The
// constructor fixes the label values and registers each metric in `all` under its published name,
// and node_metrics() hands the same set to its callers. conversation_ended passes the log's texts
// through classify and picks the counters from the outcome, so the label values set in the
// constructor have to cover what classify can return.
const char* const build_version = KESTRANE_SERVICE_VERSION;

namespace {

// From a quick refusal on loopback to a large filing on a slow line.
const std::vector<double> conversation_bounds{0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1,
                                              2.5,  5,     10,   30,  60,   120, 300};
// Around the cost of one slow password hash.
const std::vector<double> password_bounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2, 5};

} // namespace

node_metrics_set::node_metrics_set()
    : filings("result", {"accepted", "duplicate", "refused", "failed"}),
      downloads("result", {"sent", "refused", "failed"}), refusals("reason", refusal_reasons()),
      conversation_seconds("request", {"upload", "download", "unknown"}, conversation_bounds),
      password_check_seconds(password_bounds) {
    all.add_info("kestrane_build_info",
                 "The service's version and the filing protocol version it speaks.",
                 {{"version", build_version}, {"protocol", protocol_version}});
    all.add("kestrane_filings_total",
            "Filings answered, by result (a duplicate is a filing sent again and answered "
            "with its first receipt).",
            filings);
    all.add("kestrane_downloads_total", "Download requests answered, by result.", downloads);
    all.add("kestrane_conversations_dropped_total",
            "Conversations that ended without a verdict (client gone, time limit).", dropped);
    all.add("kestrane_refusals_total", "Refused requests, by reason.", refusals);
    all.add("kestrane_received_bytes_total", "Bytes received from clients.", received_bytes);
    all.add("kestrane_conversation_duration_seconds",
            "Time from a client's connection being served to its end.", conversation_seconds);
    all.add("kestrane_password_check_duration_seconds", "Time of one filer password check.",
            password_check_seconds);
    all.add("kestrane_connections_queued",
            "Client connections whose request has come, waiting for a worker.", connections_queued);
    all.add("kestrane_locks_active", "Filer ids and addresses locked out for guessing.",
            locks_active);
    all.add("kestrane_store_errors_total",
            "Requests the store could not serve: a filing not taken, a file not read.",
            store_errors);
    all.add("kestrane_ready", "1 while the node can accept a filing, else 0.", ready);
}

// Built on the first call; C++ lets one thread run the construction while others wait for it. The
// bucket bounds above are vectors filled during static initialisation, so a first call from
// another file's static initialiser could find them still empty.
node_metrics_set& node_metrics() {
    static node_metrics_set metrics;
    return metrics;
}

void conversation_ended(std::string_view request, std::string_view result,
                        std::chrono::milliseconds duration) noexcept {
    try {
        const conversation_outcome o = classify(request, result);
        node_metrics_set& m = node_metrics();
        // The bounds are in seconds, so 1500 ms is observed as 1.5, between the bounds 1 and 2.5.
        // A dropped conversation is timed as well.
        m.conversation_seconds.at(request_label(o.request))
            .observe(std::chrono::duration<double>(duration).count());
        // Dropped is tested first because neither label set has a "dropped" value: a dropped
        // download counts here and not among the downloads. A request that is not a download, even
        // an unknown one, counts with the filings.
        if (o.result == "dropped")
            m.dropped.add();
        else if (o.request == request_kind::download)
            m.downloads.at(o.result).add();
        else
            m.filings.at(o.result).add();
        // These two come on top of the result, so one conversation can raise three counters.
        if (o.result == "refused") m.refusals.at(o.reason).add();
        if (o.store_error) m.store_errors.add();
    } catch (...) {
        // Out of memory while counting: the conversation is over anyway.
    }
}

} // namespace kestrane::monitor
