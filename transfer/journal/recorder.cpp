// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "recorder.h"

#include <cerrno>
#include <unistd.h>

namespace kestrane::journal {

recorder::recorder(const std::string& folder, entry start, std::string& notice)
    : row_(std::move(start)) {
    try {
        db_ = database::open(path_in(folder), notice);
        if (row_.started.empty()) row_.started = utc_now();
        if (db_) row_.id = db_->insert(row_);
    } catch (...) {
        db_.reset();
    }
}

recorder::~recorder() {
    if (!finished_) {
        try {
            if (row_.ended.empty()) row_.ended = utc_now();
        } catch (...) {
        }
        save();
    }
}

recorder* recorder::active() noexcept {
    // Only a recorder is ever made a listener of a transfer's thread.
    return dynamic_cast<recorder*>(report_listener::active());
}

void recorder::save() noexcept {
    try {
        if (db_ && row_.id != 0) db_->update(row_);
    } catch (...) {
        // The journal never stops a transfer.
    }
}

void recorder::finish(int result, const char* state) noexcept {
    try {
        row_.result = result;
        row_.state = state;
        row_.ended = utc_now();
    } catch (...) {
    }
    finished_ = true;
    save();
}

// Extends the transcript in memory only; the next save stores it.
void recorder::add_line(const char* text) noexcept {
    try {
        row_.transcript += text;
        row_.transcript += '\n';
    } catch (...) {
    }
}

std::unique_ptr<database> recorder::open_for_reading(const std::string& folder,
                                                     std::string& notice) {
    try {
        // Reading makes nothing: before the first transfer there is no journal,
        // and an empty one stands for it.
        if (::access(path_in(folder).c_str(), F_OK) != 0 && errno == ENOENT)
            return database::open(":memory:", notice);
        return database::open(path_in(folder), notice);
    } catch (...) {
        return nullptr;
    }
}

} // namespace kestrane::journal
