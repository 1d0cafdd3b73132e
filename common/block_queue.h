// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Blocks of bytes handed from one thread to another through a bounded queue,
// and a thread that works on each block as it comes (a digest of data that
// streams past), so that the thread which reads or sends the data does not
// wait for that work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrane {

// At most `depth` blocks wait between the two sides: the producer waits for
// room beyond that, so memory stays bounded whatever either side's speed.
// Emptied blocks go back to the producer to be filled again, keeping their
// capacity, so a long stream allocates only a few blocks.
class block_queue {
  public:
    explicit block_queue(std::size_t depth) : depth_(depth == 0 ? 1 : depth) {}
    block_queue(const block_queue&) = delete;
    block_queue& operator=(const block_queue&) = delete;

    // Producer: hands over a block, waiting for room. False, with the block
    // dropped, once the consumer has abandoned the queue.
    bool push(std::string block);
    // Producer: nothing more comes.
    void close();
    // Consumer: the next block, waiting for one; false once the queue is
    // closed and empty, or abandoned.
    bool pop(std::string& block);
    // Consumer: takes nothing more; a waiting or later push returns false.
    void abandon();

    // An empty block to fill, from those given back when there are any.
    std::string spare();
    // A block the consumer is done with.
    void give_back(std::string block);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> blocks_;
    std::vector<std::string> spares_;
    std::size_t depth_;
    bool closed_ = false;
    bool abandoned_ = false;
};

// Runs `work` on every block added, in order, on a thread of its own. When
// no thread can be made the work is done at once in add(), so the result is
// the same, only slower. The work must not throw.
class block_worker {
  public:
    using work = std::function<void(const char* data, std::size_t size)>;
    explicit block_worker(work w, std::size_t depth = 4);
    // Waits for the work still queued.
    ~block_worker();
    block_worker(const block_worker&) = delete;
    block_worker& operator=(const block_worker&) = delete;

    // Hands `block` over and returns an empty one to fill next.
    std::string add(std::string block);
    // Returns once the work on every block added is done; add() may not be
    // called after it.
    void finish();

  private:
    void run();

    work work_;
    block_queue queue_;
    std::thread thread_;
    bool finished_ = false;
};

// Makes blocks with `make` on a thread of its own, ahead of the thread that
// takes them with next(). When no thread can be made, next() makes each
// block itself. `make` fills its block (any earlier content is to be
// replaced) and returns false once there is no more; it is never called
// again after that, and nothing it throws leaves its thread (the blocks
// simply end there).
class block_producer {
  public:
    using maker = std::function<bool(std::string& block)>;
    explicit block_producer(maker make, std::size_t depth = 4);
    // Stops the making where it is.
    ~block_producer();
    block_producer(const block_producer&) = delete;
    block_producer& operator=(const block_producer&) = delete;

    // Replaces `block` with the next one; false at the end, once the making
    // is over (what it left behind may then be read).
    bool next(std::string& block);
    // A block taken and done with, to be filled again.
    void give_back(std::string block) { queue_.give_back(std::move(block)); }

  private:
    void run() noexcept;

    maker make_;
    block_queue queue_;
    std::thread thread_;
    bool ended_ = false;
};

} // namespace kestrane
