// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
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

    // One message box the library showed.
    void box(const std::string& caption, const std::string& text);

    // What the error line is made from: the host of "Connecting to ...", the
    // agency of "Identifying agency ...", the last message (without its
    // indentation) and the last box.
    const std::string& host() const { return host_; }
    const std::string& agency() const { return agency_; }
    const std::string& last_message() const { return last_message_; }
    const std::string& box_caption() const { return box_caption_; }
    const std::string& box_text() const { return box_text_; }
    // The code of the last "ERROR <code>" box, 0 when there was none.
    long error_code() const;
    // True once the request went out ("Uploading", "Requesting ...").
    bool request_sent() const { return request_sent_; }
    // True once the whole request had left the machine ("Waiting for server
    // response..."): from then on the service may have it.
    bool request_left() const { return request_left_; }
    // True once the connection stood (or the modem reported CONNECT).
    bool line_open() const { return line_open_; }
    bool cancelled() const { return cancelled_; }
    // True when the library said the filing is not confirmed, and why.
    bool not_confirmed() const { return !not_confirmed_.empty(); }
    const std::string& not_confirmed_reason() const { return not_confirmed_; }
    // The local key's pass phrase did not open the key (a download's decryption).
    bool wrong_passphrase() const { return wrong_passphrase_; }
    // The user answered a prompt of the transfer with cancel.
    void declined() { declined_ = true; }
    bool was_declined() const { return declined_; }
    // A modem result word the line reported ("BUSY", "NO CARRIER", ...), or empty.
    const std::string& modem_word() const { return modem_word_; }

  private:
    // What the running progress run counts; set by the step line before it.
    enum class run_kind { other, sending, receiving };
    run_kind run_ = run_kind::other;
    std::optional<std::string> verdict_;
    long bytes_sent_ = 0;
    long bytes_received_ = 0;
    std::string host_, agency_, last_message_, box_caption_, box_text_, modem_word_;
    std::string not_confirmed_;
    bool request_sent_ = false;
    bool request_left_ = false;
    bool line_open_ = false;
    bool cancelled_ = false;
    bool wrong_passphrase_ = false;
    bool declined_ = false;
};

} // namespace kestrane::cli
