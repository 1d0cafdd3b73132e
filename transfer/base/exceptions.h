// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The library's exception family. The exceptions carry nothing: whoever
// raises one has already told the user and closed the resource, and the type
// alone tells the catcher what ended the work.
#pragma once

namespace kestrane {

struct kstn_xcpt {};                  // common base, never raised itself
struct kstn_xcpt_conn : kstn_xcpt {}; // base of the two connection failures
struct kstn_xcpt_conn_closed : kstn_xcpt_conn {
};                                               // the line could not be opened, or closed or reset
struct kstn_xcpt_conn_error : kstn_xcpt_conn {}; // transport error, short send, modem result word
// The user stopped the transfer (kestrane_cancel): a closed line as far as
// the result goes. Raised once the line is closed and before anything is said;
// the conversation, which catches it, reports "Cancelled by the user".
struct kstn_xcpt_cancelled : kstn_xcpt_conn_closed {};
struct kstn_xcpt_PGP : kstn_xcpt {}; // a keyring operation failed

} // namespace kestrane
