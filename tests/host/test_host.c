// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
/*
 * A host program for tests, written in C against the public header alone and
 * linked with libkestrane.so, so that the library's load and unload hooks run
 * as they do in any real host. Built as "tool.beta.exe", whose settings file is "tool.beta.INI".
 *
 *   tool.beta.exe show                 print ini_file and the keyring paths
 *   tool.beta.exe secrets PW ID        set the password, SuperID and FilerID, then exit
 *   tool.beta.exe diskette FILE        set_and_upload onto drive A:, print messages
 */
#include <kestrane.h>

#include <stdio.h>
#include <string.h>

static void on_message(const char* text) {
    printf("message:%s\n", text);
}
static void on_progress(const char* text) {
    printf("progress:%s\n", text ? text : "<end>");
}
static int on_box(void* context, void* owner, const char* caption, const char* text, int icon,
                  int buttons) {
    (void)context, (void)owner, (void)icon, (void)buttons;
    printf("box:%s:%s\n", caption, text);
    return KESTRANE_IDOK;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "show") == 0) {
        printf("ini_file=%s\npubring=%s\npvtring=%s\nPGPuser=%s\nFilerID=%s\n", INI.ini_file,
               PGPKM.pubring, PGPKM.pvtring, PGPKM.PGPuser, INI.FilerID);
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "secrets") == 0) {
        initialize_parameter(FILERPASSWD, argv[2]);
        initialize_parameter(SUPERID, argv[2]);
        strcpy(INI.FilerPassword, argv[2]);
        return initialize_parameter(FILERID, argv[3]) == 1 ? 0 : 1;
    }
    if (argc == 3 && strcmp(argv[1], "diskette") == 0) {
        INI.message_callback = on_message;
        INI.progress_callback = on_progress;
        kestrane_set_message_box_handler(on_box, NULL);
        const int16_t method = KESTRANE_METHOD_DRIVE_A;
        const int16_t md5 = 1;
        const int16_t result =
            set_and_upload(argv[2], &method, "pw", "FILER-1", "", "", "AG", "", "", "", &md5);
        printf("md5:%s\nresult:%d\n", INI.md5_digest, result);
        return 0;
    }
    fprintf(stderr, "usage: tool.beta.exe show | secrets PW ID | diskette FILE\n");
    return 64;
}
