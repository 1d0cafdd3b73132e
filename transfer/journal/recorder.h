// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The journal row of the transfer that is running: written when the transfer
// starts, brought up to date at the steps that change what the agency may
// hold, and completed when it ends. Nothing here ever fails a transfer: a
// journal that cannot be written only loses its row.
#pragma once

#include "base/reporting.h"
#include "journal.h"

#include <memory>
#include <string>

namespace kestrane::journal {

class recorder final : public report_listener {
  public:
    // Opens the journal in `folder` and writes the row `start` describes.
    // `notice` receives what the user should hear about the journal (a
    // damaged database moved aside, a journal that cannot be opened).
    recorder(const std::string& folder, entry start, std::string& notice);
    // Completes the row with `ended` set, unless finish() already did.
    ~recorder();
    recorder(const recorder&) = delete;
    recorder& operator=(const recorder&) = delete;

    // The recorder of the transfer running on this thread, or null.
    static recorder* active() noexcept;

    entry& row() noexcept { return row_; }
    // Writes the row as it stands now.
    void save() noexcept;
    // Sets the result and the state, stamps the end time and saves.
    void finish(int result, const char* state) noexcept;

    // A reported message line, indentation included.
    void add_line(const char* text) noexcept override;

    // Rows of the journal in `folder`, for the queries of the hosts.
    static std::unique_ptr<database> open_for_reading(const std::string& folder,
                                                      std::string& notice);

  private:
    std::unique_ptr<database> db_;
    entry row_;
    bool finished_ = false;
};

} // namespace kestrane::journal
