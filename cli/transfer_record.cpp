#include "transfer_record.h"

#include <cstdlib>

namespace kestrane::cli {

namespace {

// A step of a transfer is reported with one indentation unit, its details with two.
const std::string step_indent = "    ";
const std::string verdict_prefix = "Server response : ";

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

void transfer_record::message(const std::string& line) {
    if (!starts_with(line, step_indent) || line.size() == step_indent.size() ||
        line[step_indent.size()] == ' ')
        return;
    const std::string step = line.substr(step_indent.size());
    if (starts_with(step, verdict_prefix)) verdict_ = step.substr(verdict_prefix.size());
    if (step == "Uploading" || starts_with(step, "Requesting "))
        run_ = run_kind::sending;
    else if (step == "Downloading")
        run_ = run_kind::receiving;
    else
        run_ = run_kind::other;
}

void transfer_record::progress(const char* count) {
    if (count == nullptr) {
        run_ = run_kind::other;
        return;
    }
    const long bytes = std::strtol(count, nullptr, 10);
    if (run_ == run_kind::sending && bytes > bytes_sent_) bytes_sent_ = bytes;
    if (run_ == run_kind::receiving && bytes > bytes_received_) bytes_received_ = bytes;
}

} // namespace kestrane::cli
