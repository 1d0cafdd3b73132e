# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# The Kestrane transfer library for CMake hosts:
#   find_package(kestrane REQUIRED)
#   target_link_libraries(my_host PRIVATE kestrane::kestrane)
# kestrane::kestrane brings the header kestrane.h and links libkestrane.so.
include("${CMAKE_CURRENT_LIST_DIR}/kestraneTargets.cmake")
