// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Test fixture for the library's internals: a sandbox, the records reset to
// their loaded defaults, and every message, progress count and message box
// captured. Boxes are answered with `captured::box_answer`.
#pragma once

#include "kestrane.h"
#include "sandbox.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kestrane::test {

struct shown_box {
    void* owner;
    std::string caption;
    std::string text;
    int icon;
    int buttons;
};

struct captured {
    static std::vector<std::string> messages;
    static std::vector<std::string> progress; // "<end>" stands for a null pointer
    static std::vector<shown_box> boxes;
    static int box_answer;
    static void clear();
};

// As a new run of the host would: the default session prepares its keyrings
// again at its next key handle (they are prepared once for its life).
void prepare_keyrings_again();

class library_test : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    sandbox& sb() { return *sandbox_; }

  private:
    std::unique_ptr<sandbox> sandbox_;
};

} // namespace kestrane::test
