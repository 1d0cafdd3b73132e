// Where the host program lives: stands in for the module file name of the
// running executable. Computed once per process and kept.
#pragma once

#include <string>

namespace kestrane::platform {

// Full path of the running executable (/proc/self/exe).
const std::string& program_path();

// The program's folder, ending with '/'.
const std::string& program_folder();

// The program's file name without folder and without its last extension.
const std::string& program_name();

// The folder that holds the keyrings, ending with '/': the program's folder
// when the user may write there, else $XDG_DATA_HOME/kestrane/ (by default
// ~/.local/share/kestrane/). The folder is not created here.
std::string keyring_folder();

// The rule of keyring_folder() for a given program folder.
std::string keyring_folder_for(const std::string& own_folder, bool own_writable);

// Pure forms of the rules above, for any path.
std::string folder_of(const std::string& path); // up to and including the last '/'
std::string name_of(const std::string& path);   // after the last '/', cut at the last '.'

} // namespace kestrane::platform
