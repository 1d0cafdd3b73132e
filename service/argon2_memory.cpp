// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "argon2_memory.h"

#include <algorithm>
#include <mutex>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace kestrane::service {

namespace {

// A mapping waiting for its next use. `bytes` is both what a request must match and the length
// munmap needs.
struct kept_area {
    std::uint8_t* memory;
    std::size_t bytes;
    std::chrono::steady_clock::time_point since;
};

struct area_pool {
    std::mutex mutex;
    std::vector<kept_area> kept; // the most recently given back last
    // hardware_concurrency() may return 0 when the count is unknown; at least one area is kept
    // even then.
    std::size_t most = std::max(1u, std::thread::hardware_concurrency());
};

area_pool& pool() {
    static area_pool* const p = new area_pool; // outlives every thread's last check
    return *p;
}

} // namespace

int take_argon2_area(std::uint8_t** memory, std::size_t bytes) {
    {
        area_pool& p = pool();
        std::lock_guard lock(p.mutex);
        // Newest first: the areas used least stay at the front, grow old there and can be
        // released.
        for (auto it = p.kept.rbegin(); it != p.kept.rend(); ++it) {
            if (it->bytes != bytes) continue;
            *memory = it->memory;
            // A reverse iterator's base() lies one element further on, hence the step. With kept
            // {a, b, c} and `it` at b, it.base() is c and std::next(it).base() is b.
            p.kept.erase(std::next(it).base());
            return 0;
        }
    }
    // Mapped after the lock is dropped, so other threads need not wait for the system call.
    void* fresh =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) return -1;
    *memory = static_cast<std::uint8_t*>(fresh);
    return 0;
}

void give_back_argon2_area(std::uint8_t* memory, std::size_t bytes) {
    area_pool& p = pool();
    {
        std::lock_guard lock(p.mutex);
        if (p.kept.size() < p.most) {
            // The time is read under the lock, so `kept` stays sorted by `since`;
            // release_idle_argon2_areas() relies on that order.
            p.kept.push_back({memory, bytes, std::chrono::steady_clock::now()});
            return;
        }
    }
    ::munmap(memory, bytes);
}

std::size_t release_idle_argon2_areas(std::chrono::steady_clock::duration idle) {
    std::vector<kept_area> idle_areas;
    {
        area_pool& p = pool();
        std::lock_guard lock(p.mutex);
        const auto before = std::chrono::steady_clock::now() - idle;
        // Given back in order of time: the idle ones come first.
        const auto first_busy = std::find_if(p.kept.begin(), p.kept.end(),
                                             [&](const kept_area& a) { return a.since > before; });
        // Taken out of the pool under the lock and unmapped after it: no thread can be handed an
        // area that is about to vanish.
        idle_areas.assign(p.kept.begin(), first_busy);
        p.kept.erase(p.kept.begin(), first_busy);
    }
    for (const kept_area& a : idle_areas) ::munmap(a.memory, a.bytes);
    return idle_areas.size();
}

std::size_t kept_argon2_areas() {
    area_pool& p = pool();
    std::lock_guard lock(p.mutex);
    return p.kept.size();
}

} // namespace kestrane::service
