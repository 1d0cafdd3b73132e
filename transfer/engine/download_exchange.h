// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The download exchange: a request naming the remote file and carrying the
// local public key, the service's go-ahead, and the file it sends back.
#pragma once

#include "conversation.h"

#include <string>

namespace kestrane {

class connection;
struct transfer_state;

// 1 when the file was received, decrypted, signed by the service's key and
// installed at `local_path` (an earlier file there kept as local_path + ".~").
// The request's identifier and time are kept in `transfer`.
int download_exchange(connection& link, const char* remote_name, const char* local_path,
                      const service_key& key, transfer_state& transfer);

} // namespace kestrane
