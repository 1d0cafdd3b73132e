// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kestrane::fuzz {

std::uint8_t input::byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
}

std::string_view input::text(std::size_t longest) {
    std::size_t n = byte();
    // Above 255 a second byte joins as the low half; the modulo then keeps the length in 0 to
    // `longest`: with 12, a byte of 200 gives 200 % 13 = 5, cut to what is left.
    if (longest > 255) n = n << 8 | byte();
    n = std::min(n % (longest + 1), rest_.size());
    const auto t = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return t;
}

std::string_view input::remainder() {
    const auto t = rest_;
    rest_ = {};
    return t;
}

namespace {
std::string folder;

void remove_scratch() {
    // The error_code overload keeps a failed removal from throwing out of an exit handler, which
    // would end in std::terminate.
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}
} // namespace

const std::string& scratch_folder() {
    return folder;
}

std::string scratch_file(const char* name, std::string_view bytes) {
    const std::string path = folder + "/" + name;
    // The temporary stream closes at the end of this statement, so the bytes are flushed before a
    // caller opens the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    // abort skips the atexit handlers, so the scratch folder survives a broken property.
    std::abort();
}

} // namespace kestrane::fuzz

// Gives the run a home of its own, so that nothing a target touches (settings
// files, temporaries) lies outside it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using kestrane::fuzz::folder;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/kestrane-fuzz-XXXXXX";
    // mkdtemp overwrites the X's in place, so `pattern` then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"})
        ::setenv(name, folder.c_str(), 1);
    // Registered after `folder` was constructed, so it runs before that string is destroyed.
    std::atexit(kestrane::fuzz::remove_scratch);
    return 0;
}
