#include "conversation.h"

namespace kestrane {

// The service conversation is not built yet: every transfer over TCP/IP or a
// modem line fails after its "Using " line.
int run_conversation(const char* /*host*/, const char* /*file*/, const char* /*local_path*/,
                     bool /*is_upload*/) {
    return 0;
}

} // namespace kestrane
