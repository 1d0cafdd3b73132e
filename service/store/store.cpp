// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "store.h"

#include "folder_store.h"
#include "postgres_store.h"
#include "service_config.h"

namespace kestrane::service {

// Loads the service configuration and turns its store text into one of two store objects, tested
// in order; the caller owns the result. The comparison is exact, so "Folder" goes on to the URI
// test.
std::unique_ptr<service_store> open_store(const service_paths& paths) {
    const service_config config = load_config(paths);
    if (config.store.empty() || config.store == "folder")
        return std::make_unique<folder_store>(paths);
    if (is_postgres_uri(config.store)) return std::make_unique<postgres_store>(config.store);
    throw std::runtime_error(paths.settings().string() + ": Store \"" + config.store +
                             "\" is neither folder nor a postgresql:// connection URI");
}

} // namespace kestrane::service
