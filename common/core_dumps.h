// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Keeping the process's memory out of core files: a program that holds the
// filer's password or the local pass phrase turns core dumps off first thing.
#pragma once

namespace kestrane {

// Makes the process not dumpable and its core-file limit 0, so that a crash
// leaves no copy of its memory on the disk (and no other process of the user
// may read it through /proc). False when either could not be set.
bool disable_core_dumps() noexcept;

} // namespace kestrane
