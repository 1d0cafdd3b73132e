// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Scope guard for a scratch file: a fresh, owner-only file named with the
// prefix, deleted when the scope ends, however it ends.
#pragma once

#include <string>

namespace kestrane {

class temp_file {
  public:
    explicit temp_file(const char* prefix);
    ~temp_file();
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    // The file's name; empty when no file could be made.
    const char* name() const noexcept { return name_.c_str(); }
    bool valid() const noexcept { return !name_.empty(); }

  private:
    std::string name_;
    std::string prefix_;
};

} // namespace kestrane
