// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The upload exchange: the filing with its request header, encrypted to the
// service's key straight onto the line, and the service's verdict.
#pragma once

#include "conversation.h"
#include "pgp/toolkit.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace kestrane {

class connection;
struct transfer_state;

// 1 when the service's verdict line contains "ACCEPTED", else 0. The
// request's identifier is kept in `transfer`.
int upload_exchange(connection& link, const char* file, const service_key& key,
                    transfer_state& transfer);

// What the client may rely on from this service: the features its key's
// certification announces, and what its earlier receipts showed.
service_features known_features(const service_key& key);

// The bytes of a request identifier: 128 bits.
inline constexpr std::size_t request_id_bytes = 16;

// A fresh request identifier, or empty (and the user told) when the system
// has no random numbers to give.
std::string new_request_id();

// Puts text on the line by the request rules: cut into pieces as file_lines
// cuts a file (a piece of the longest length is shown as "(Output line
// truncated.)" and sent all the same), each piece normalised, and, at
// finish, the end marker 0x1A 0x0A. Pieces are gathered into blocks, so the
// line is written a block at a time.
//
// Progress, when `read_count` is given, counts what it returns (the bytes of
// the file read into the request) as far as the request's bytes have left
// the machine: a block is counted once the transport's queue has let it go,
// the last count only once finish has seen everything leave.
class line_sender {
  public:
    explicit line_sender(connection& link, std::function<long()> read_count = {});
    line_sender(const line_sender&) = delete;
    line_sender& operator=(const line_sender&) = delete;

    void write(const char* data, std::size_t size);
    // Sends the last piece (one without a line feed still counts), the end
    // marker and whatever is gathered.
    void finish();
    // Bytes put on the line so far.
    std::int64_t sent() const noexcept { return sent_; }

  private:
    void end_piece();
    void flush();
    void report_departed(std::uint64_t departed);

    connection& link_;
    std::function<long()> read_count_;
    // Where each block sent ends on the line, with the read count when it went.
    std::deque<std::pair<std::uint64_t, long>> marks_;
    long shown_ = -1;
    std::string piece_;
    std::string block_;
    std::int64_t sent_ = 0;
};

// Encrypts the request that `reader` produces to the service's `key`
// straight onto the line through a line_sender, and sends the end marker.
// 0, with nothing more sent, when the encryption fails (part of the message
// may have gone out, but never the end marker); the connection's exceptions
// pass. `sent`, when given, receives the bytes put on the line.
// Returns once the whole request has left the machine (connection::drain),
// so that the caller may count it as delivered; progress as line_sender's
// with `read_count`. `may_end`, when given, is asked once the message is
// whole, before the last of it and the end marker go out: false aborts the
// line there (the service, never seeing the end marker, files nothing) and
// the result is 0.
int send_encrypted(connection& link, const service_key& key, const pgp::plain_reader& reader,
                   std::int64_t* sent = nullptr, std::function<long()> read_count = {},
                   const std::function<bool()>& may_end = {});

} // namespace kestrane
