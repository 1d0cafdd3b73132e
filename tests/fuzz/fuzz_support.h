// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// What every fuzz target shares: the libFuzzer entry point it defines, a
// reader that turns the fuzzer's bytes into choices, a check that stops the
// run on a broken property, and a private scratch folder for files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace kestrane::fuzz {

// Takes the input apart from the front; once it is used up every choice is 0
// and every text empty, so any input is a valid program of operations.
class input {
  public:
    input(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    bool empty() const { return rest_.empty(); }
    std::uint8_t byte();
    // A text of up to `longest` bytes, its length taken from the input first.
    std::string_view text(std::size_t longest);
    // Everything that is left.
    std::string_view remainder();

  private:
    std::string_view rest_;
};

// This process's own folder for the files a target makes (HOME, the XDG
// folders and TMPDIR point at it too). Made at start-up, removed at exit.
const std::string& scratch_folder();

// Writes `bytes` to scratch_folder()/`name` and returns the path.
std::string scratch_file(const char* name, std::string_view bytes);

[[noreturn]] void fail(const char* what, const char* file, int line);

} // namespace kestrane::fuzz

// Stops the run (a crash for libFuzzer, a failed replay for ctest) when a
// property does not hold.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) ::kestrane::fuzz::fail(#condition, __FILE__, __LINE__);                  \
    } while (0)
