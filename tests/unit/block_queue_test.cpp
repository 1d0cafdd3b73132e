// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The threads that read and hash a filing beside the transfer: every block
// arrives, in order, and whoever stops early is never left waiting.
#include "block_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using namespace kestrane;

TEST(block_threads, every_block_is_worked_on_in_order_before_finish_returns) {
    std::string seen;
    std::string expected;
    block_worker worker([&](const char* data, std::size_t size) { seen.append(data, size); }, 2);
    std::string block;
    for (int i = 0; i < 1000; ++i) {
        block.assign(std::to_string(i) + ",");
        expected += block;
        block = worker.add(std::move(block));
    }
    worker.finish();
    EXPECT_EQ(seen, expected);
}

TEST(block_threads, the_blocks_made_ahead_arrive_in_order_and_end) {
    int made = 0;
    block_producer ahead(
        [&](std::string& block) {
            if (made == 500) return false;
            block.assign(std::to_string(made++));
            return true;
        },
        3);
    std::string block;
    int taken = 0;
    while (ahead.next(block)) {
        EXPECT_EQ(block, std::to_string(taken++));
        ahead.give_back(std::move(block));
    }
    EXPECT_EQ(taken, 500);
    EXPECT_FALSE(ahead.next(block)) << "the end stays the end";
}

TEST(block_threads, a_taker_that_leaves_early_stops_the_maker_waiting_for_room) {
    std::atomic<int> made{0};
    {
        // A maker that would never end, a queue of two: it waits for room
        // once the taker stops taking, and leaving must end that wait.
        block_producer ahead(
            [&](std::string& block) {
                block.assign("x");
                ++made;
                return true;
            },
            2);
        std::string block;
        ASSERT_TRUE(ahead.next(block));
    }
    const int at_the_end = made;
    EXPECT_LE(at_the_end, 5) << "the maker ran on past the queue's room";
}

} // namespace
