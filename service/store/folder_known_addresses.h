// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// folder_known_addresses - the addresses each filer filed from, in
// DIR/private/known-addresses as "UNIXMS FILER ADDRESS" lines (the last line
// of a filer and address wins). A success is written when the pair is new or
// was last written more than a day before, so that a busy filer costs no
// write per filing.
#pragma once

#include "known_address_store.h"
#include "line_journal.h"

#include <map>
#include <mutex>

namespace kestrane::service {

class folder_known_addresses final : public known_address_store {
  public:
    explicit folder_known_addresses(const std::filesystem::path& file);

    epoch_ms last_success(const std::string& filer_id, const std::string& address) override;
    void remember(const std::string& filer_id, const std::string& address, epoch_ms when) override;
    void forget_before(epoch_ms before) override;

  private:
    void take(std::string_view line);
    std::string snapshot() const;

    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, epoch_ms> last_;
    line_journal journal_;
};

} // namespace kestrane::service
