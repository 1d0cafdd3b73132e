// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "keyring_lock.h"

#include "base/exceptions.h"
#include "base/reporting.h"
#include "file_lock.h"
#include "platform/files.h"
#include "platform/interruption.h"
#include "platform/program_path.h"

namespace kestrane {

namespace {

// How often a waiting run looks whether the other one is done.
constexpr int retry_ms = 50;

file_lock held;
int turns = 0; // the library runs one transfer at a time

void take() {
    const std::string folder = platform::keyring_folder();
    if (!platform::create_folders(folder)) return;
    const std::string path = folder + "keyrings.lock";
    bool told = false;
    for (;;) {
        switch (held.try_lock(path)) {
        case file_lock::attempt::taken:
        case file_lock::attempt::failed:
            return;
        case file_lock::attempt::held_elsewhere:
            break;
        }
        if (!told) {
            report_message("Waiting for another Kestrane run to finish with the keyrings",
                           detail_level);
            told = true;
        }
        if (!platform::pause_unless_cancelled(retry_ms)) throw kstn_xcpt_cancelled();
    }
}

} // namespace

keyring_turn::keyring_turn() {
    if (turns == 0) take();
    ++turns;
}

keyring_turn::~keyring_turn() {
    if (--turns == 0) held.unlock();
}

} // namespace kestrane
