// A conversation with the filing service: over TCP/IP to `host`, or dialled
// on the modem line when `host` is null.
#pragma once

namespace kestrane {

// Runs one upload (`local_path` null) or download conversation. Returns 1, 2 or 0.
int run_conversation(const char* host, const char* file, const char* local_path, bool is_upload);

} // namespace kestrane
