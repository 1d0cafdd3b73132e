# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# Compares the symbols libkestrane.so defines for others with the list of the
# public header's exports, and with the Debian package's symbols file.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    # The toolchain's own markers and sanitizer runtime hooks are not ours.
    if(NOT name MATCHES "^(_init|_fini|__bss_start|_edata|_end|__asan.*|__ubsan.*|__odr_asan.*|__tsan.*)$")
      list(APPEND found "${name}")
    endif()
  endif()
endforeach()
list(SORT found)
file(STRINGS ${EXPECTED} expected)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ\n found:    ${found}\n expected: ${expected}")
endif()

# The symbols file tells dependent packages which library version they need:
# an export missing there would be taken for one every version has.
file(STRINGS ${SYMBOLS_FILE} lines REGEX "^ ")
set(listed "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ ([^@ ]+)@")
    list(APPEND listed "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT listed)
if(NOT found STREQUAL listed)
  message(FATAL_ERROR "debian/libkestrane0.symbols differs from the exports\n found:  ${found}\n listed: ${listed}\n"
    "A new export goes there as ' NAME@Base VERSION', with the version that first has it.")
endif()
