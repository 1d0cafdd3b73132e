// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "library_fixture.h"

#include "base/session.h"
#include "engine/settings.h"

#include <cstring>
#include <mutex>

namespace kestrane::test {

// Records what the library reports during a test and puts its global records into a known
// condition around each one. SetUp installs the three handlers further down, which append to these
// static members for the test to read afterwards. Being static, they outlive each fixture object,
// so SetUp clears them or one test would see the captures of the one before.
std::vector<std::string> captured::messages;
std::vector<std::string> captured::progress;
std::vector<shown_box> captured::boxes;
int captured::box_answer = KESTRANE_IDOK;

void prepare_keyrings_again() {
    session_state& session = default_session();
    const std::lock_guard<std::mutex> hold(session.keyrings_guard);
    session.keyrings_ready.reset();
}

void captured::clear() {
    messages.clear();
    progress.clear();
    boxes.clear();
    box_answer = KESTRANE_IDOK;
}

namespace {
void on_message(const char* text) {
    captured::messages.emplace_back(text);
}
void on_progress(const char* text) {
    captured::progress.emplace_back(text ? text : "<end>");
}
int on_box(void*, void* owner, const char* caption, const char* text, int icon, int buttons) {
    captured::boxes.push_back({owner, caption, text, icon, buttons});
    return captured::box_answer;
}
} // namespace

void library_test::SetUp() {
    sandbox_ = std::make_unique<sandbox>();
    captured::clear();
    // Zeroing comes before load_settings and before the callbacks are set, because a later memset
    // of INI would wipe both.
    std::memset(&INI, 0, sizeof INI);
    std::memset(&COMstate, 0, sizeof COMstate);
    std::memset(&PGPKM, 0, sizeof PGPKM);
    load_settings();
    INI.message_callback = on_message;
    INI.progress_callback = on_progress;
    kestrane_set_message_box_handler(on_box, nullptr);
}

void library_test::TearDown() {
    kestrane_set_message_box_handler(nullptr, nullptr);
    std::memset(&INI, 0, sizeof INI);
    sandbox_.reset();
}

} // namespace kestrane::test
