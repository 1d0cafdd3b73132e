// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
/* Crash points for durability tests. Linked into a test program, these
 * definitions stand in front of the C library's file-system calls (the
 * program's own calls bind to them, and so do those of the shared libraries
 * it loads, RNP's among them), count every step taken on a file or a folder,
 * and on request kill the process with SIGKILL just before one of them, as a
 * power cut or the OOM killer would. Without the variables below they only
 * pass the calls on.
 *
 *   KESTRANE_CRASH_AT=N     die just before step N (1-based)
 *   KESTRANE_CRASH_TORN=1   when step N is a write, write half of it first
 *   KESTRANE_CRASH_TRACE=1  print "step N NAME" on standard error for each step
 *   KESTRANE_FULL_FOLDER=D  writes to files in folder D fail with ENOSPC, as
 *                           on a full disk (D is an absolute path)
 *
 * Calls on pipes, terminals and sockets are no steps, so the program may
 * report to its parent freely. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static long crash_at = -1;
static int torn;
static int trace;
static long steps;

static const char* full_folder;

static void read_settings_once(void) {
    const char* at = getenv("KESTRANE_CRASH_AT");
    if (at != NULL) crash_at = atol(at);
    full_folder = getenv("KESTRANE_FULL_FOLDER");
    torn = getenv("KESTRANE_CRASH_TORN") != NULL;
    trace = getenv("KESTRANE_CRASH_TRACE") != NULL;
}

static void read_settings(void) {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, read_settings_once);
}

static void* real(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (f == NULL) abort();
    return f;
}

static ssize_t real_write(int fd, const void* buffer, size_t size) {
    static ssize_t (*f)(int, const void*, size_t);
    if (f == NULL) f = (ssize_t(*)(int, const void*, size_t))real("write");
    return f(fd, buffer, size);
}

static int on_disk(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

static void die(void) {
    kill(getpid(), SIGKILL);
    for (;;) pause();
}

/* Counts one step; returns 1 when the process is to die at it. Threads of
 * the program take steps at once (a download writes on a thread of its own):
 * each step gets a number of its own. */
static int step(const char* name) {
    read_settings();
    const long number = __atomic_add_fetch(&steps, 1, __ATOMIC_SEQ_CST);
    if (trace) {
        char line[64];
        const int n = snprintf(line, sizeof line, "step %ld %s\n", number, name);
        if (n > 0) real_write(2, line, (size_t)n);
    }
    return number == crash_at;
}

/* True when `fd` is a file directly inside the full folder. */
static int in_full_folder(int fd) {
    read_settings();
    if (full_folder == NULL || full_folder[0] == '\0') return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    const size_t folder_length = strlen(full_folder);
    return strncmp(path, full_folder, folder_length) == 0 && path[folder_length] == '/' &&
           strchr(path + folder_length + 1, '/') == NULL;
}

ssize_t write(int fd, const void* buffer, size_t size) {
    if (size > 0 && on_disk(fd) && in_full_folder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    if (on_disk(fd) && step("write")) {
        if (torn && size > 1) real_write(fd, buffer, size / 2);
        die();
    }
    return real_write(fd, buffer, size);
}

#define FD_STEP(ret, name, params, args)                                                           \
    ret name params {                                                                              \
        static ret(*f) params;                                                                     \
        if (f == NULL) f = (ret(*) params)real(#name);                                             \
        if (on_disk(fd) && step(#name)) die();                                                     \
        return f args;                                                                             \
    }

#define PATH_STEP(name, params, args)                                                              \
    int name params {                                                                              \
        static int(*f) params;                                                                     \
        if (f == NULL) f = (int(*) params)real(#name);                                             \
        if (step(#name)) die();                                                                    \
        return f args;                                                                             \
    }

FD_STEP(int, ftruncate, (int fd, off_t length), (fd, length))
FD_STEP(int, fchmod, (int fd, mode_t mode), (fd, mode))
FD_STEP(int, fsync, (int fd), (fd))
FD_STEP(int, fdatasync, (int fd), (fd))
FD_STEP(int, flock, (int fd, int operation), (fd, operation))
FD_STEP(int, close, (int fd), (fd))
PATH_STEP(rename, (const char* from, const char* to), (from, to))
PATH_STEP(renameat, (int from_dir, const char* from, int to_dir, const char* to),
          (from_dir, from, to_dir, to))
PATH_STEP(link, (const char* from, const char* to), (from, to))
PATH_STEP(unlink, (const char* path), (path))
