// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "dynarray.h"
#include "sstring.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace {

// Checks how dynarray resizes, builds and destroys its elements. The string tests load an array
// with fill, resize it, and read it back through texts_of as a plain vector, so one comparison
// covers both the count and the order. The tracked tests look at element lifetimes instead: its
// counters are static and shared by all instances, so both tests that use it reset them before the
// first array is built.
void fill(dynarray<sstring>& a, const std::vector<std::string>& texts) {
    a.resize(static_cast<int32_t>(texts.size()), false);
    for (int32_t i = 0; i < a.count; ++i) a.at(i) = texts[i].c_str();
}

std::vector<std::string> texts_of(dynarray<sstring>& a) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < a.count; ++i) out.emplace_back(a.at(i).c_str());
    return out;
}

struct resize_case {
    int32_t n;
    bool keep;
    std::vector<std::string> expected;
};

class dynarray_resize : public ::testing::TestWithParam<resize_case> {};

TEST_P(dynarray_resize, from_a_b_c) {
    const resize_case& c = GetParam();
    dynarray<sstring> a;
    fill(a, {"a", "b", "c"});
    a.resize(c.n, c.keep);
    EXPECT_EQ(texts_of(a), c.expected);
    EXPECT_EQ(a.count, static_cast<int32_t>(c.expected.size()));
    // Compares two conditions, so it fails both for an empty array that still holds a block and
    // for a filled one without any.
    EXPECT_EQ(a.data == nullptr, a.count == 0);
}

// With keep, growth to 4 pads with an empty string; without it, even the elements that would fit
// come back empty. A count of -5 ends like 0.
INSTANTIATE_TEST_SUITE_P(cases, dynarray_resize,
                         ::testing::Values(resize_case{2, true, {"a", "b"}},
                                           resize_case{4, true, {"a", "b", "c", ""}},
                                           resize_case{2, false, {"", ""}},
                                           resize_case{4, false, {"", "", "", ""}},
                                           resize_case{-5, true, {}}, resize_case{0, false, {}}));

TEST(dynarray, same_count_keeps_the_very_block) {
    dynarray<sstring> a;
    fill(a, {"a", "b", "c"});
    sstring* const block = a.data;
    // The text pointer is compared as well as the block, to notice an element given another buffer
    // in place.
    const char* const text = a.at(1).c_str();
    for (const bool keep : {true, false}) {
        a.resize(3, keep);
        EXPECT_EQ(a.data, block);
        EXPECT_EQ(a.at(1).c_str(), text);
    }
    EXPECT_EQ(texts_of(a), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(dynarray, a_new_array_holds_empty_strings_or_nothing) {
    dynarray<sstring> none(0);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.data, nullptr);
    dynarray<sstring> two(2);
    EXPECT_EQ(texts_of(two), (std::vector<std::string>{"", ""}));
}

// Counts constructions and destructions, and can refuse to be copied.
struct tracked {
    static inline int alive = 0;
    static inline int copies_left = -1; // -1: unlimited
    int value = 0;
    tracked() { ++alive; }
    tracked(const tracked&) = delete;
    ~tracked() { --alive; }
    // The copy constructor is deleted, so an array can carry a value over only by assigning to an
    // element that already exists. A throw leaves value untouched.
    tracked& operator=(const tracked& other) {
        if (copies_left == 0) throw std::bad_alloc();
        if (copies_left > 0) --copies_left;
        value = other.value;
        return *this;
    }
};

TEST(dynarray, every_element_is_destroyed_exactly_once) {
    tracked::alive = 0;
    tracked::copies_left = -1;
    {
        dynarray<tracked> a(3);
        EXPECT_EQ(tracked::alive, 3);
        // Three old and five new elements make eight if the old block is not destroyed; five shows
        // that it was.
        a.resize(5, true);
        EXPECT_EQ(tracked::alive, 5);
        a.resize(2, false);
        EXPECT_EQ(tracked::alive, 2);
    }
    EXPECT_EQ(tracked::alive, 0);
}

TEST(dynarray, a_failed_growth_leaves_the_array_as_it_was) {
    tracked::alive = 0;
    tracked::copies_left = -1;
    dynarray<tracked> a(3);
    for (int32_t i = 0; i < 3; ++i) a.at(i).value = 10 + i;
    tracked* const block = a.data;
    tracked::copies_left = 1; // the second kept element cannot be copied
    EXPECT_THROW(a.resize(6, true), std::bad_alloc);
    // The limit is static and would outlive this test, so it is lifted as soon as the throw has
    // been seen.
    tracked::copies_left = -1;
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.data, block);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(a.at(i).value, 10 + i);
    // Three alive shows that whatever the failed growth had built was destroyed again.
    EXPECT_EQ(tracked::alive, 3);
}

} // namespace
