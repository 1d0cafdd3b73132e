// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "last_error.h"

#include <cerrno>
#include <netdb.h>

namespace kestrane::platform {

namespace {
// Keeps one error number per thread and translates errno values and getaddrinfo results into
// Winsock numbers. The translators only return a number; nothing is stored until it is passed to
// set_last_error, so reporting a socket failure takes two steps. The resolver's translator hands
// over to the errno one when the lookup failed for a system reason.
thread_local int current = 0;
}

void set_last_error(int code) noexcept {
    current = code;
}
int last_error() noexcept {
    return current;
}

int winsock_code(int e) noexcept {
    switch (e) {
    case EINTR:
        return 10004;
    case EACCES:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
        return 10024;
    case EWOULDBLOCK:
        return 10035;
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045;
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
        return 10054;
    case EPIPE:
        return 10054; // writing to a peer that reset is reported as a reset
    case ENOBUFS:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ESHUTDOWN:
        return 10058;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    default:
        // A code without a counterpart keeps its errno value, so ENOENT stays 2. The translated
        // numbers all lie above 10000, which keeps the two ranges apart.
        return e;
    }
}

int winsock_code_for_resolver(int gai) noexcept {
    switch (gai) {
    case EAI_NONAME:
        return 11001;
    case EAI_AGAIN:
        return 11002;
    case EAI_FAIL:
        return 11003;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return 11004;
#endif
    case EAI_SYSTEM:
        // The real cause is in errno here, so the translation must run before another call
        // overwrites it.
        return winsock_code(errno);
    case EAI_MEMORY:
        return 10055;
    case EAI_FAMILY:
        return 10047;
    default:
        // The raw value is not passed on, since EAI codes are a numbering of their own and would
        // be mistaken for errno values.
        return 11003;
    }
}

} // namespace kestrane::platform
