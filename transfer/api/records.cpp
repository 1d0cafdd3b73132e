// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Defines or binds the exported records: the one place that names them.
#undef KESTRANE_SESSION_RECORDS_ONLY
// The exported records: the settings and parameters every transfer reads.
#include "engine/settings.h"
#include "kestrane.h"

extern "C" {
KESTRANE_API kestrane_ini INI = {};
KESTRANE_API kestrane_comstate COMstate = {};
KESTRANE_API kestrane_pgpkm PGPKM = {};
KESTRANE_API kestrane_limits LIMITS = {kestrane::default_connect_timeout,
                                       kestrane::default_idle_timeout,
                                       kestrane::default_max_download_mb,
                                       kestrane::default_opening_timeout};
}
