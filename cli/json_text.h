// JSON text for the one object that --json prints.
#pragma once

#include <string>

namespace kestrane::cli {

// `text` as a JSON string literal, quotes included. The library's texts are
// 8-bit: valid UTF-8 passes through, every other byte is read as Latin-1.
std::string json_string(const std::string& text);

} // namespace kestrane::cli
