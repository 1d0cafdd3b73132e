// Fresh scratch-file names, created atomically with owner-only permissions.
#pragma once

#include <string>

namespace kestrane::platform {

// The folder of scratch files, ending with '/': $TMPDIR when that names an
// existing folder, else /tmp/. Never the current folder, which may be / or a
// folder the user cannot write.
std::string scratch_folder();

// Creates an empty file named <scratch_folder()><prefix><digits> with mode
// 0600 and returns its name; an empty name when no file could be made.
std::string make_temp_file(const char* prefix);

} // namespace kestrane::platform
