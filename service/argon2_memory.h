// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// argon2_memory - the work areas of Argon2id password checks, kept for the
// next check instead of mapped afresh each time: a fresh 19 MiB mapping
// costs a page fault per page, zeroing by the kernel and, when many checks
// run at once, waits on the process's memory map, which together took about
// as long as the hash itself. At most one area per processor is kept, each
// wiped by libargon2 before it comes back (its internal memory is cleared by
// default), and areas unused for a while are given back to the system whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kestrane::service {

// libargon2's allocator and deallocator (allocate_cbk, free_cbk).
int take_argon2_area(std::uint8_t** memory, std::size_t bytes);
void give_back_argon2_area(std::uint8_t* memory, std::size_t bytes);

// Unmaps the kept areas that no check has used for `idle`; returns how many.
std::size_t release_idle_argon2_areas(std::chrono::steady_clock::duration idle);

// How many areas are kept now.
std::size_t kept_argon2_areas();

} // namespace kestrane::service
