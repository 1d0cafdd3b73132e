#include "connection_queue.h"

namespace kestrane::service {

connection_queue::connection_queue(unsigned max_per_address, std::size_t max_waiting)
    : max_per_address_(max_per_address), max_waiting_(max_waiting) {}

bool connection_queue::has_room() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() < max_waiting_;
}

bool connection_queue::push(waiting_connection& c) {
    {
        std::lock_guard lock(mutex_);
        std::size_t same = 0;
        for (const auto& w : waiting_) same += w.address == c.address ? 1 : 0;
        if (same >= std::size_t{4} * max_per_address_) return false;
        waiting_.push_back(std::move(c));
    }
    changed_.notify_all();
    return true;
}

std::optional<waiting_connection> connection_queue::next() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (closed_) return std::nullopt;
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            unsigned& running = running_[it->address];
            if (running >= max_per_address_) continue;
            ++running;
            waiting_connection c = std::move(*it);
            waiting_.erase(it);
            return c;
        }
        changed_.wait(lock);
    }
}

void connection_queue::finished(const std::string& address) {
    {
        std::lock_guard lock(mutex_);
        const auto it = running_.find(address);
        if (it != running_.end() && --it->second == 0) running_.erase(it);
    }
    changed_.notify_all();
}

std::vector<waiting_connection> connection_queue::close() {
    std::vector<waiting_connection> left;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        left.assign(std::make_move_iterator(waiting_.begin()),
                    std::make_move_iterator(waiting_.end()));
        waiting_.clear();
    }
    changed_.notify_all();
    return left;
}

} // namespace kestrane::service
