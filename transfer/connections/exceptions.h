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
struct kstn_xcpt_PGP : kstn_xcpt {};             // a keyring operation failed

} // namespace kestrane
