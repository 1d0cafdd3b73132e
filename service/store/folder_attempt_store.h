// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// folder_attempt_store - the throttle's records in DIR/private/attempts, one
// line per change ("KIND FAILURES FIRST UNTIL LAST NEXT FILER ADDRESS", the
// last line of a key wins, "-" for an unused filer or address). Failures
// are written without waiting for the disk: a restart keeps them, a power
// cut may cost the last few.
#pragma once

#include "attempt_store.h"
#include "line_journal.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace kestrane::service {

class folder_attempt_store final : public attempt_store {
  public:
    explicit folder_attempt_store(const std::filesystem::path& file);

    std::vector<attempt_record> read(const std::vector<attempt_key>& keys) override;
    void update(const std::vector<attempt_key>& keys,
                const std::function<void(std::vector<attempt_record>&)>& change) override;
    std::vector<attempt_entry> locked(epoch_ms now) override;
    std::vector<attempt_entry> remove_matching(const std::string& filer,
                                               const std::string& address) override;
    void forget_quiet(epoch_ms quiet_since, epoch_ms now) override;

  private:
    using map_key = std::tuple<char, std::string, std::string>;
    static map_key key_of(const attempt_key& k);
    static attempt_key key_from(const map_key& k);
    static std::string line_of(const attempt_key& k, const attempt_record& r);
    void take(std::string_view line);
    std::string snapshot() const;

    std::mutex mutex_;
    std::map<map_key, attempt_record> records_;
    line_journal journal_;
};

} // namespace kestrane::service
