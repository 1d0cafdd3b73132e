// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
/*
 * A host program as a third party builds it against the installed library:
 *   upload_host FILING HOST AGENCY FILER   (the filer's password on standard input)
 * Delivers FILING over TCP/IP and prints every message. Exit status 0 when
 * delivered, 2 when the library stopped, 1 when it failed, 64 on misuse.
 */
#include <kestrane.h>

#include <stdio.h>
#include <string.h>

static void on_message(const char* text) {
    printf("%s\n", text);
}

static int on_message_box(void* context, void* owner, const char* caption, const char* text,
                          int icon, int buttons) {
    (void)context, (void)owner, (void)icon, (void)buttons;
    printf("[%s] %s\n", caption, text);
    return KESTRANE_IDOK;
}

int main(int argc, char** argv) {
    char password[256];
    if (argc != 5 || fgets(password, sizeof password, stdin) == NULL) {
        fprintf(stderr, "usage: %s FILING HOST AGENCY FILER < password\n", argv[0]);
        return 64;
    }
    password[strcspn(password, "\r\n")] = '\0';
    INI.message_callback = on_message;
    kestrane_set_message_box_handler(on_message_box, NULL);
    const int16_t method = KESTRANE_METHOD_TCPIP;
    const int16_t result =
        set_and_upload(argv[1], &method, password, argv[4], "", "", argv[3], argv[2], "", "", NULL);
    memset(password, 0, sizeof password);
    return result == KESTRANE_DONE ? 0 : result == KESTRANE_STOPPED ? 2 : 1;
}
