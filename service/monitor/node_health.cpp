// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "node_health.h"

namespace kestrane::monitor {

// Gives the first failing condition as text, testing draining, then keys, then store, so a
// stopping node with a broken store reports only the draining.
std::string node_health::reason() const {
    if (draining) return "draining: the service is stopping";
    if (!keys_loaded) return "the service keys are not loaded";
    if (!store_ok) return "store unavailable: " + store_detail;
    return "ready";
}

} // namespace kestrane::monitor
