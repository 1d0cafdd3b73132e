// Fresh scratch-file names, created atomically with owner-only permissions.
#pragma once

#include <string>

namespace kestrane::platform {

// Creates an empty file named <folder>/<prefix><digits> with mode 0600, where
// the folder is $TMPDIR when that names an existing folder and "." otherwise,
// and returns its name; an empty name when no file could be made.
std::string make_temp_file(const char* prefix);

} // namespace kestrane::platform
