// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "library_strings.h"

namespace kestrane {

// Gives the fixed text for numbers 1 to 3; for others, zero and negatives included, returns the
// digits, so 42 gives "42".
std::string load_resource_text(long number) {
    switch (number) {
    case 1:
        return "Please insert a formatted, blank diskette into drive ";
    case 2:
        return "Drive not found !";
    case 3:
        return "Diskette is not blank !";
    default:
        return std::to_string(number);
    }
}

} // namespace kestrane
