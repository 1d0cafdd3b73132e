// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "temp_file.h"

#include "platform/temp_name.h"

#include <unistd.h>

namespace kestrane {

// The file is created at once (empty, mode 0600) rather than left for the
// holder: a name chosen but not yet taken could be taken by someone else.
temp_file::temp_file(const char* prefix)
    : name_(platform::make_temp_file(prefix)), prefix_(prefix) {}

temp_file::~temp_file() {
    if (!name_.empty()) platform::remove_temp_file(name_, prefix_.c_str());
}

} // namespace kestrane
