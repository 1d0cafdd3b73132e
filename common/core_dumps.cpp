// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace kestrane {

// Sets both the soft and hard core limits to 0, and clears the dumpable flag even if that failed.
bool disable_core_dumps() noexcept {
    const rlimit none{0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}

} // namespace kestrane
