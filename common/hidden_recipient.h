// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// hidden_recipient - names the recipient of session-key packets that hide it.
// A sender may write the key id 0 into a public-key encrypted session key
// packet ("gpg -R" does) so that the message does not say whom it is for.
// RNP looks its secret keys up by that id and finds none; with the wildcard
// packet copied once for each key id of ours, it tries each of our keys as
// it would for any message with several recipients.
#pragma once

#include <rnp/rnp.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

using key_id = std::array<unsigned char, 8>;

// Walks the packets that open the binary OpenPGP message `head` for as long
// as they are session-key packets (public-key or symmetric) or marker
// packets, and returns `head` with each version 3 public-key packet whose key
// id is the wildcard replaced by one copy for each of `ids`, in their order;
// every other byte, the rest of the message included, stays as it was.
// Returns nothing while `head` ends before the first packet past them has
// begun. Bytes that are no such packets (a bad tag, a partial or an
// indeterminate length where none may be) end the walk there, unchanged, for
// the OpenPGP library to judge.
std::optional<std::string> name_hidden_recipients(std::string_view head,
                                                  std::span<const key_id> ids);

// The key id of a key's hex text ("0123456789ABCDEF", as RNP gives it);
// nothing when the text is not sixteen hex digits.
std::optional<key_id> key_id_of(std::string_view hex);

// The key ids of the keys in `ffi` that may encrypt and whose secret part is
// there: the keys a message to a hidden recipient may be for.
std::vector<key_id> decryption_key_ids(rnp_ffi_t ffi);

// A binary OpenPGP message from `source` (a reader that returns the count, 0
// at the end or -1 on failure) with its hidden recipients named as above.
// The opening packets are held back until they are whole, never more than
// `held_limit` bytes (beyond that, or at the end of the source, they pass as
// they came).
class hidden_recipient_reader {
  public:
    using reader = std::function<long(char* buffer, std::size_t size)>;
    hidden_recipient_reader(reader source, std::vector<key_id> ids,
                            std::size_t held_limit = 64 * 1024);
    long read(char* buffer, std::size_t size);

  private:
    reader source_;
    std::vector<key_id> ids_;
    std::size_t held_limit_;
    std::string held_;
    std::size_t held_at_ = 0;
    bool passing_ = false; // the head is settled: held_ goes out, then the source
};

} // namespace kestrane
