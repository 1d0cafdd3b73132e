// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// adt_array and dynarray - the client's array interface and its exact-size
// heap array, used for the lines of a transcript. A dynarray keeps no spare
// capacity: every change of size allocates exactly the new count and copies
// what it keeps, so appending one line to n lines copies all n.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

template <typename T>
class adt_array {
  public:
    virtual ~adt_array() = default;
    // Changes the element count to n (a negative n counts as 0); with `keep`
    // the first elements keep their values, all others start default-made.
    virtual void resize(int32_t n, bool keep) = 0;
    // Element i; the caller keeps 0 <= i < the count. The reference lives
    // until the next resize or the array's end.
    virtual T& at(int32_t i) = 0;
};

template <typename T>
class dynarray : public adt_array<T> {
  public:
    // n default-made elements; callers pass 0 or a positive count.
    explicit dynarray(int32_t n = 0)
        : count(n > 0 ? n : 0), data(count > 0 ? new T[count] : nullptr) {}
    ~dynarray() override { delete[] data; }

    dynarray(const dynarray&) = delete;
    dynarray& operator=(const dynarray&) = delete;

    // The same count returns at once and leaves the very same block. The new
    // block is filled before any member changes, so a failed allocation
    // (std::bad_alloc, also from copying a kept element) leaves the array
    // exactly as it was.
    void resize(int32_t n, bool keep) override {
        if (n < 0) n = 0;
        if (n == count) return;
        std::unique_ptr<T[]> fresh(n > 0 ? new T[n] : nullptr);
        if (keep) {
            // A copying assignment: the new element owns its own storage.
            const int32_t kept = std::min(n, count);
            for (int32_t i = 0; i < kept; ++i) fresh[i] = data[i];
        }
        delete[] data;
        data = fresh.release();
        count = n;
    }

    T& at(int32_t i) override { return data[i]; }
    const T& at(int32_t i) const { return data[i]; }

    // Read directly by users: the number of elements, and the block that holds
    // them (null exactly when count is 0).
    int32_t count;
    T* data;
};
