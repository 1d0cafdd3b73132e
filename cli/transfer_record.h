// Reads a transfer's messages and progress counts for the summary: the
// service's verdict and the bytes of the runs that sent and received.
#pragma once

#include <optional>
#include <string>

namespace kestrane::cli {

class transfer_record {
  public:
    // One reported message, indentation included.
    void message(const std::string& line);
    // One progress text; null ends a run.
    void progress(const char* count);

    // The line after "Server response : " of the last step that reported one.
    const std::optional<std::string>& verdict() const { return verdict_; }
    // The largest count of the runs that followed "Uploading" or "Requesting ...".
    long bytes_sent() const { return bytes_sent_; }
    // The largest count of the runs that followed "Downloading".
    long bytes_received() const { return bytes_received_; }

  private:
    // What the running progress run counts; set by the step line before it.
    enum class run_kind { other, sending, receiving };
    run_kind run_ = run_kind::other;
    std::optional<std::string> verdict_;
    long bytes_sent_ = 0;
    long bytes_received_ = 0;
};

} // namespace kestrane::cli
