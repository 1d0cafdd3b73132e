// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrane::test {

// Points the process environment at a fresh temporary folder and puts it back on destruction. The
// constructor creates the folder, then redirects four variables through the member setenv, which
// notes in saved_ what each held before. The destructor replays saved_ and deletes the tree, so
// sandboxes whose lives overlap must go in reverse order of creation.
sandbox::sandbox() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrane-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so root_ can be taken from pattern only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(config());
    std::filesystem::create_directories(tmp());
    setenv("HOME", root_.c_str());
    setenv("XDG_CONFIG_HOME", config().c_str());
    setenv("XDG_DATA_HOME", (root_ / "data").c_str());
    setenv("TMPDIR", tmp().c_str());
}

sandbox::~sandbox() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    // A test may have taken away its own rights on the root, without which the entries below could
    // not be removed.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
}

void sandbox::setenv(const char* name, const char* value) {
    // Only the first change of a name is recorded, so setting it twice still restores the value
    // from before the sandbox.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name, value, 1);
}

void sandbox::unsetenv(const char* name) {
    if (!saved_.count(name)) {
        const char* old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::unsetenv(name);
}

std::filesystem::path sandbox::write(const std::string& relative,
                                     const std::string& content) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace kestrane::test
