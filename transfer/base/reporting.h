// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The library's three channels to the user: message lines (to the host's
// hook and the feedback file), progress counts, and error boxes.
#pragma once

#include <cstdint>
#include <string>

namespace kestrane {

inline constexpr int step_level = 1;   // a step of a transfer
inline constexpr int detail_level = 2; // a detail of a step

// Indents `text` ("<Unspecified message>" when null) by `level` times four
// blanks, with its control characters shown escaped (shown_text), appends it to the feedback file
// when one is set and hands it to the host's message hook. Never throws.
void report_message(const char* text, int level) noexcept;

// Hands `count` to the session's progress hook, and as decimal text cut to
// 32 bits to the records' progress hook; a negative count ends a progress
// run (-1 to the session's hook, a null pointer to the records' hook).
void report_progress(std::int64_t count) noexcept;

// Shows the platform's text for the thread's last error code followed by
// `text` in a task-modal box captioned "ERROR <code>"; returns the code.
int show_system_error(const char* text) noexcept;

// "Download stopped: larger than the limit of ..." for a bound of `bytes`:
// the same words whether the line or the decryption found the excess.
std::string download_too_large(std::uint64_t bytes);

// The Winsock table's text for a code's low 16 bits, ending with CR LF.
const char* winsock_error_text(int code) noexcept;

// Hears every message line reported on its thread while it lives, after the
// lines reported to a listener made before it on that thread (the journal
// row of the running transfer keeps its transcript this way).
class report_listener {
  public:
    virtual void add_line(const char* text) noexcept = 0;

    // The newest listener of this thread, or null.
    static report_listener* active() noexcept;

  protected:
    report_listener() noexcept;
    ~report_listener();
    report_listener(const report_listener&) = delete;
    report_listener& operator=(const report_listener&) = delete;

  private:
    report_listener* outer_;
};

} // namespace kestrane
