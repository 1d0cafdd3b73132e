// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A private folder per test, with HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// TMPDIR pointing into it, so that no test sees another's files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kestrane::test {

class sandbox {
  public:
    sandbox();
    ~sandbox();
    sandbox(const sandbox&) = delete;
    sandbox& operator=(const sandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path tmp() const { return root_ / "tmp"; }

    // Writes `content` to root()/relative (folders created) and returns the path.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;

    // Sets an environment variable for the life of the sandbox.
    void setenv(const char* name, const char* value);
    void unsetenv(const char* name);

  private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string read_file(const std::filesystem::path& path);

} // namespace kestrane::test
