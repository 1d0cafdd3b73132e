// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "connection_queue.h"

#include "monitor/node_monitor.h"

#include <algorithm>

namespace kestrane::service {

// Hands queued connections to workers in fair order, with one mutex over the changing state and
// one condition variable to announce changes. push() adds at the back, next() picks by rank and
// raises the address's running count, and finished() lowers it, which may free a connection that
// next() had to pass over. Each connection taken from next() needs one finished(), or its address
// loses part of its share for good.
connection_queue::connection_queue(unsigned max_per_address, std::size_t max_waiting,
                                   std::size_t max_waiting_per_address)
    : max_per_address_(max_per_address), max_waiting_(max_waiting),
      max_waiting_per_address_(max_waiting_per_address) {}

bool connection_queue::has_room() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() < max_waiting_;
}

bool connection_queue::push(waiting_connection& c) {
    {
        std::lock_guard lock(mutex_);
        std::size_t same = 0;
        for (const auto& w : waiting_) same += w.address == c.address ? 1 : 0;
        // Checked under the same lock as the insertion, since an earlier has_room() may be out of
        // date by now.
        if (finishing_ || same >= max_waiting_per_address_ || waiting_.size() >= max_waiting_)
            return false;
        waiting_.push_back(std::move(c));
        monitor::node_metrics().connections_queued.add(1);
    }
    changed_.notify_all();
    return true;
}

std::optional<waiting_connection> connection_queue::next() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // While finishing, a worker still waits for connections held back by their address's
        // share.
        if (closed_ || (finishing_ && waiting_.empty())) return std::nullopt;
        // Among the addresses with room: the one with the fewest running,
        // then the one served longest ago, then the longest waiting.
        auto best = waiting_.end();
        auto rank = [this](const std::string& address) {
            const auto r = running_.find(address);
            const auto s = last_served_.find(address);
            return std::pair{r == running_.end() ? 0u : r->second,
                             s == last_served_.end() ? 0ull : s->second};
        };
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (rank(it->address).first >= max_per_address_) continue;
            // One running and turn 4 beats one running and turn 7, or two running; a never-served
            // address has turn 0, and the strict comparison leaves ties to the earlier arrival.
            if (best == waiting_.end() || rank(it->address) < rank(best->address)) best = it;
        }
        if (best != waiting_.end()) {
            // Both maps are updated before the move below, which may leave the address empty.
            ++running_[best->address];
            last_served_[best->address] = ++served_;
            waiting_connection c = std::move(*best);
            waiting_.erase(best);
            monitor::node_metrics().connections_queued.add(-1);
            return c;
        }
        changed_.wait(lock);
    }
}

void connection_queue::finished(const std::string& address) {
    {
        std::lock_guard lock(mutex_);
        const auto it = running_.find(address);
        if (it != running_.end() && --it->second == 0) {
            running_.erase(it);
            const bool waits = std::any_of(waiting_.begin(), waiting_.end(),
                                           [&](const auto& w) { return w.address == address; });
            // Dropped once idle, so that the map does not grow with every address served; while
            // one waits, its turn still counts.
            if (!waits) last_served_.erase(address);
        }
    }
    changed_.notify_all();
}

void connection_queue::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
}

// The caller must close the returned descriptors, as waiting_connection does not close its own.
std::vector<waiting_connection> connection_queue::close() {
    std::vector<waiting_connection> left;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        left.assign(std::make_move_iterator(waiting_.begin()),
                    std::make_move_iterator(waiting_.end()));
        waiting_.clear();
        monitor::node_metrics().connections_queued.add(-static_cast<std::int64_t>(left.size()));
    }
    changed_.notify_all();
    return left;
}

} // namespace kestrane::service
