// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "block_queue.h"

#include <system_error>
#include <utility>

namespace kestrane {

// Passes byte blocks between two threads: filled blocks wait in a bounded queue, and emptied ones
// come back as spares to be filled again. One mutex and one condition variable guard both
// directions, and a side that is woken rechecks its own condition. block_worker feeds a consuming
// thread and ends by closing, so queued work is finished; block_producer takes from a making
// thread and ends by abandoning, so queued blocks are dropped. Where no thread can be made, both
// do the work in the caller.
bool block_queue::push(std::string block) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return abandoned_ || blocks_.size() < depth_; });
    if (abandoned_) return false;
    blocks_.push_back(std::move(block));
    changed_.notify_all();
    return true;
}

void block_queue::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

bool block_queue::pop(std::string& block) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return abandoned_ || closed_ || !blocks_.empty(); });
    // After the wait an empty queue can only mean that close() was called, so blocks queued before
    // closing are still delivered.
    if (abandoned_ || blocks_.empty()) return false;
    block = std::move(blocks_.front());
    blocks_.pop_front();
    changed_.notify_all();
    return true;
}

void block_queue::abandon() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    blocks_.clear();
    changed_.notify_all();
}

std::string block_queue::spare() {
    const std::lock_guard lock(mutex_);
    if (spares_.empty()) return {};
    std::string block = std::move(spares_.back());
    spares_.pop_back();
    return block;
}

void block_queue::give_back(std::string block) {
    block.clear();
    const std::lock_guard lock(mutex_);
    // More than the queue can hold plus the two in hand are never needed.
    if (spares_.size() < depth_ + 2) spares_.push_back(std::move(block));
}

block_worker::block_worker(work w, std::size_t depth) : work_(std::move(w)), queue_(depth) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: add() does the work itself.
    }
}

block_worker::~block_worker() {
    finish();
}

void block_worker::run() {
    std::string block;
    while (queue_.pop(block)) {
        work_(block.data(), block.size());
        queue_.give_back(std::move(block));
    }
}

std::string block_worker::add(std::string block) {
    if (!thread_.joinable()) {
        work_(block.data(), block.size());
        block.clear();
        return block;
    }
    // The result needs no check: a worker never abandons its queue.
    queue_.push(std::move(block));
    return queue_.spare();
}

void block_worker::finish() {
    if (finished_) return;
    finished_ = true;
    queue_.close();
    if (thread_.joinable()) thread_.join();
}

block_producer::block_producer(maker make, std::size_t depth)
    : make_(std::move(make)), queue_(depth) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: next() makes the blocks.
    }
}

block_producer::~block_producer() {
    if (!thread_.joinable()) return;
    // This has to come before the join: the thread may be waiting in push() for room and would
    // otherwise never end.
    queue_.abandon();
    thread_.join();
}

void block_producer::run() noexcept {
    try {
        std::string block;
        while (make_(block)) {
            if (!queue_.push(std::move(block))) return; // the taker left
            block = queue_.spare();
        }
    } catch (...) {
        // Out of memory: the blocks end here.
    }
    // Reached after a normal end and after an exception alike, so that next() is not left waiting.
    queue_.close();
}

bool block_producer::next(std::string& block) {
    if (ended_) return false;
    if (!thread_.joinable()) {
        if (make_(block)) return true;
        ended_ = true;
        return false;
    }
    if (queue_.pop(block)) return true;
    // pop() fails here only once run() has closed the queue; the join makes what make_ wrote
    // visible to the caller before false is returned.
    thread_.join();
    ended_ = true;
    return false;
}

} // namespace kestrane
