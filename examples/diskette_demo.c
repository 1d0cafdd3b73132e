// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
/*
 * kestrane-diskette-demo FILING
 *
 * Files FILING onto the removable medium of drive A: (the folder named by
 * KESTRANE_DRIVE_A, which must be a mount point or hold a file named
 * .kestrane-medium) with set_and_upload, printing every message the library
 * reports and the progress it counts. Exit status 0 when the filing was
 * delivered, 2 when the library stopped, 1 when it failed.
 */
#include <kestrane.h>

#include <stdio.h>
#include <string.h>

static void on_message(const char* text) {
    printf("%s\n", text);
}

static void on_progress(const char* count) {
    if (count != NULL) fprintf(stderr, "progress: %s bytes\n", count);
}

static int on_message_box(void* context, void* owner, const char* caption, const char* text,
                          int icon, int buttons) {
    (void)context;
    (void)owner;
    (void)icon;
    printf("[%s] %s\n", caption, text);
    /* A demo answers every prompt with OK. */
    (void)buttons;
    return KESTRANE_IDOK;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILING\n", argv[0]);
        return 64;
    }
    INI.message_callback = on_message;
    INI.progress_callback = on_progress;
    kestrane_set_message_box_handler(on_message_box, NULL);

    printf("settings file: %s\n", INI.ini_file);
    const int16_t method = KESTRANE_METHOD_DRIVE_A;
    const int16_t md5 = 1;
    const int16_t result =
        set_and_upload(argv[1], &method, "", "DEMO-FILER", "", "", "DEMO", "", "", "", &md5);
    printf("MD5 of the filing: %s\n", INI.md5_digest);
    printf("result: %d (%s)\n", result,
           result == KESTRANE_DONE      ? "Succeeded"
           : result == KESTRANE_STOPPED ? "Cancelled"
                                        : "Failed");
    return result == KESTRANE_DONE ? 0 : result == KESTRANE_STOPPED ? 2 : 1;
}
