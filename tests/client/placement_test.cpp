// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "kestrane.h"
#include "placement.h"
#include "profile_file.h"
#include "sandbox.h"
#include "select_font.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// GoogleTest builds a new fixture object for each test, so what one test writes stays in its own
// sandbox. path() joins that sandbox's config folder and the ini file name, where placement_file()
// must point too.
class placement_file_test : public ::testing::Test {
  protected:
    kestrane::test::sandbox box;
    std::string path() const { return box.config() / INI.ini_file; }
};

// Trailing blanks are dropped from the class name, so "frame_view" with two blanks after it leads
// to the same record as without them.
TEST_F(placement_file_test, records_are_named_after_the_window_class) {
    EXPECT_EQ(record_key("frame_main"), "class frame_main");
    EXPECT_EQ(record_key("frame_view  "), "class frame_view");
    EXPECT_EQ(placement_section(record_key("frame_main")), "class frame_main-UI_MFC");
    EXPECT_EQ(placement_file(), path());
}

TEST_F(placement_file_test, writes_five_keys_in_order_and_keeps_the_rest) {
    box.write(
        "config/" + std::string(INI.ini_file),
        "; filer settings\n[Settings]\nFilerID=F-1\n[class frame_view-UI_MFC]\nmaximized=1\n");
    // The braces hold left, top, right, bottom, maximized, while the file puts maximized first;
    // mixing up the two orders would store 100 as the flag.
    placement_write("class frame_main", {100, 50, 900, 650, 0});

    const std::string text = kestrane::test::read_file(path());
    // Searching for one unbroken string shows that the comment, the section and its key are still
    // together after the write.
    EXPECT_NE(text.find("; filer settings\n[Settings]\nFilerID=F-1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[class frame_main-UI_MFC]\nmaximized=0\nleft=100\ntop=50\nright=900\n"
                        "bottom=650\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(placement_read("class frame_main"), (placement{100, 50, 900, 650, 0}));
    // The other record was left alone.
    EXPECT_EQ(placement_read("class frame_view").maximized, 1);
}

TEST_F(placement_file_test, rewriting_replaces_the_values_in_place) {
    placement_write("class frame_view", {1, 2, 3, 4, 1});
    placement_write("class frame_view", {-8, -8, 1928, 1088, 0});
    const profile_file file = profile_file::load(path());
    // A write that appended instead of replacing would list the names twice. The -8 edges also
    // check that the sign survives the file.
    EXPECT_EQ(file.keys("class frame_view-UI_MFC"),
              (std::vector<std::string>{"maximized", "left", "top", "right", "bottom"}));
    EXPECT_EQ(placement_read("class frame_view"), (placement{-8, -8, 1928, 1088, 0}));
}

struct read_case {
    const char* name;
    const char* file;
    placement expected;
    bool absent;
};

class placement_read_test : public placement_file_test,
                            public ::testing::WithParamInterface<read_case> {};

TEST_P(placement_read_test, reads_missing_keys_as_zero) {
    const read_case& c = GetParam();
    box.write("config/" + std::string(INI.ini_file), c.file);
    const placement p = placement_read("class frame_main");
    EXPECT_EQ(p, c.expected);
    EXPECT_EQ(p.absent(), c.absent);
}

// Four zero edges make a record absent even with maximized=1, while Right=640 alone makes it
// present. Section and key names match in any letter case, and off-screen edges come back as
// stored, without clamping.
INSTANTIATE_TEST_SUITE_P(
    cases, placement_read_test,
    ::testing::Values(
        read_case{"no_file", "", {}, true},
        read_case{"zero_rect_maximised",
                  "[class frame_main-UI_MFC]\nmaximized=1\nleft=0\ntop=0\n"
                  "right=0\nbottom=0\n",
                  {0, 0, 0, 0, 1},
                  true},
        read_case{"one_edge", "[CLASS FRAME_MAIN-ui_mfc]\nRight=640\n", {0, 0, 640, 0, 0}, false},
        read_case{"off_screen",
                  "[class frame_main-UI_MFC]\nmaximized=0\nleft=-3000\ntop=2000\n"
                  "right=-2000\nbottom=2600\n",
                  {-3000, 2000, -2000, 2600, 0},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

struct height_case {
    int32_t points;
    int32_t dpi;
    int32_t height;
};

class font_height_test : public ::testing::TestWithParam<height_case> {};

// The conversion from points to a character height rounds halves up.
TEST_P(font_height_test, converts_points_at_the_screen_resolution) {
    EXPECT_EQ(font_height(GetParam().points, GetParam().dpi), GetParam().height);
}

// The height is points * dpi / 72, negated: 8 points at 96 dpi give 10.67, so -11. One point at 36
// dpi gives exactly 0.5 and must become -1, not 0.
INSTANTIATE_TEST_SUITE_P(cases, font_height_test,
                         ::testing::Values(height_case{8, 72, -8}, height_case{8, 96, -11},
                                           height_case{8, 120, -13}, height_case{8, 144, -16},
                                           height_case{1, 36, -1}, height_case{10, 96, -13}));

} // namespace
