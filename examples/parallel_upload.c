/* SPDX-License-Identifier: Apache-2.0 */
/* SPDX-FileCopyrightText: 2026 Kestrane developers */
/*
 * parallel_upload - files many filings at once, one session per thread: how
 * a host that files for many clients uses the library.
 *
 *   KESTRANE_FILER_PASSWORD=... kestrane-parallel-upload HOST AGENCY FILER THREADS FILING...
 *
 * Filing i goes to thread i % THREADS. Each thread makes its own session,
 * fills the session's records in place, and hears its own transcript through
 * the session's message hook; nothing is shared between the threads but the
 * library, which guards the keyrings, the journal and the pinned services
 * itself. The password comes from the environment, not the command line,
 * where any user could read it. Prints "filed FILE" or "not filed FILE
 * (result N)" for each filing, and with -v every line each thread heard.
 * Exits 0 when every filing was filed.
 */
#include "kestrane.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct worker {
    int index;
    int threads;
    int verbose;
    const char* host;
    const char* agency;
    const char* filer;
    const char* password;
    char** filings;
    int count;
    int failed;
};

static pthread_mutex_t output = PTHREAD_MUTEX_INITIALIZER;

static void heard(void* user, const char* text) {
    const struct worker* w = user;
    if (!w->verbose) return;
    pthread_mutex_lock(&output);
    printf("[%d] %s\n", w->index, text);
    pthread_mutex_unlock(&output);
}

static void* run(void* arg) {
    struct worker* w = arg;
    kestrane_session* session = kestrane_session_new();
    if (session == NULL) {
        w->failed = 1;
        return NULL;
    }
    kestrane_session_ini(session)->Comm_Method = KESTRANE_METHOD_TCPIP;
    kestrane_session_set_parameter(session, TCPHOST, w->host);
    kestrane_session_set_parameter(session, AGENCYID, w->agency);
    kestrane_session_set_parameter(session, FILERID, w->filer);
    kestrane_session_set_message_hook(session, heard, w);
    for (int i = w->index; i < w->count; i += w->threads) {
        /* The password is a parameter of one transfer: the library wipes it. */
        kestrane_session_set_parameter(session, FILERPASSWD, w->password);
        const int16_t result = kestrane_session_upload(session, w->filings[i], 1);
        pthread_mutex_lock(&output);
        if (result == KESTRANE_DONE)
            printf("filed %s\n", w->filings[i]);
        else
            printf("not filed %s (result %d)\n", w->filings[i], result);
        fflush(stdout);
        pthread_mutex_unlock(&output);
        if (result != KESTRANE_DONE) w->failed = 1;
    }
    kestrane_session_free(session);
    return NULL;
}

int main(int argc, char** argv) {
    int verbose = 0;
    if (argc > 1 && strcmp(argv[1], "-v") == 0) {
        verbose = 1;
        ++argv;
        --argc;
    }
    const char* password = getenv("KESTRANE_FILER_PASSWORD");
    const int threads = argc > 4 ? atoi(argv[4]) : 0;
    if (argc < 6 || threads < 1 || threads > 256 || password == NULL) {
        fprintf(stderr,
                "usage: KESTRANE_FILER_PASSWORD=... %s [-v] HOST AGENCY FILER THREADS "
                "FILING...\n",
                argv[0]);
        return 64;
    }
    struct worker* workers = calloc((size_t)threads, sizeof *workers);
    pthread_t* ids = calloc((size_t)threads, sizeof *ids);
    if (workers == NULL || ids == NULL) return 70;
    int started = 0;
    for (int t = 0; t < threads; ++t) {
        workers[t] = (struct worker){t,       threads,  verbose,  argv[1],  argv[2],
                                     argv[3], password, argv + 5, argc - 5, 0};
        if (pthread_create(&ids[t], NULL, run, &workers[t]) != 0) break;
        ++started;
    }
    int status = started == threads ? 0 : 1;
    for (int t = 0; t < started; ++t) {
        pthread_join(ids[t], NULL);
        if (workers[t].failed) status = 1;
    }
    free(ids);
    free(workers);
    return status;
}
