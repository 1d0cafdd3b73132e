// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
/*
 * kestrane.h - the public interface of the Kestrane transfer library.
 *
 * This is the only header a host program includes. It declares the three
 * records the library owns (INI, COMstate, PGPKM), the parameter-name texts
 * and the exported functions. The records are statically allocated inside
 * the library, filled from the settings file when the library is loaded and
 * written back when it is unloaded; a host reads and writes their fields in
 * place. Every text field is a fixed-capacity, NUL-terminated 8-bit text;
 * longer values are cut, never rejected.
 *
 * Every function runs synchronously on the caller's thread and never lets an
 * exception escape. The functions of the records (upload_file and the
 * others before the sessions below) are not re-entrant: call them from one
 * thread, one at a time, and never from inside one of the library's
 * callbacks. The one exception is kestrane_cancel, made to be called from
 * anywhere. A host that runs transfers on several threads gives each thread
 * a session of its own (kestrane_session_new, at the end of this header).
 */
#ifndef KESTRANE_H
#define KESTRANE_H

#include <stddef.h>
#include <stdint.h>

#if defined(KESTRANE_BUILDING_LIBRARY)
#define KESTRANE_API __attribute__((visibility("default")))
#else
#define KESTRANE_API
#endif

#ifdef __cplusplus
#define KESTRANE_NOEXCEPT noexcept
extern "C" {
#else
#define KESTRANE_NOEXCEPT
#endif

/* Capacities of the text fields, terminating NUL included. */
#define KESTRANE_TEXT_SIZE 1024
#define KESTRANE_PATH_SIZE 261
#define KESTRANE_MD5_SIZE 33
#define KESTRANE_STOP_SIZE 4

/* Transfer results of upload_file, download_file and set_and_upload. */
#define KESTRANE_FAILED 0
#define KESTRANE_DONE 1
#define KESTRANE_STOPPED 2

/* Filing methods (INI.Comm_Method). */
#define KESTRANE_METHOD_TCPIP 0
#define KESTRANE_METHOD_DIALUP 1
#define KESTRANE_METHOD_DRIVE_A 2
#define KESTRANE_METHOD_DRIVE_B 3

/* A host hook: receives one text that is valid only during the call. */
typedef void (*kestrane_text_hook)(const char* text);

typedef struct kestrane_ini {
    char FilerPassword[KESTRANE_TEXT_SIZE]; /* never read from or written to the settings file */
    char SuperID[KESTRANE_TEXT_SIZE];       /* filing this upload amends; sent when not empty */
    char FileReq[KESTRANE_PATH_SIZE];       /* remote file to download */
    int32_t Comm_Method;                    /* 0 TCP/IP, 1 dial-up, 2 drive A:, 3 drive B: */
    char FilerID[KESTRANE_TEXT_SIZE];
    char FilerFAX[KESTRANE_TEXT_SIZE];   /* sent when not empty */
    char FilerEmail[KESTRANE_TEXT_SIZE]; /* sent when not empty */
    char md5_digest[KESTRANE_MD5_SIZE];  /* 32 hex digits of the filing being uploaded, or empty */
    char Entity[KESTRANE_TEXT_SIZE];     /* agency id for uploads */
    char Entity_dnld[KESTRANE_TEXT_SIZE];
    char TCPHost[KESTRANE_TEXT_SIZE]; /* host of the filing service for uploads */
    char TCPHost_dnld[KESTRANE_TEXT_SIZE];
    char ini_file[KESTRANE_PATH_SIZE]; /* bare name of the settings file, set at load */
    char
        FeedbackFile[KESTRANE_PATH_SIZE]; /* every reported message is appended here; empty: none */
    void* host_window;                    /* opaque owner handed to the message-box handler */
    kestrane_text_hook message_callback;  /* every reported message */
    kestrane_text_hook progress_callback; /* byte counts as text; NULL ends a progress run */
    const char* UpgradeCheck;             /* sent as the "UpgradeCheck" line when not NULL */
} kestrane_ini;

typedef struct kestrane_comstate {
    int32_t COMport; /* the modem line is "COM<COMport>" */
    int32_t COMbaud;
    char COMparity;                   /* 'n', 'e', 'o', 'm' or 's' */
    char COMdata;                     /* a digit, for example '8' */
    char COMstop[KESTRANE_STOP_SIZE]; /* "1", "1.5" or "2" */
    char COMdial[KESTRANE_TEXT_SIZE]; /* whole dial command without the carriage return */
    char COMdial_dnld[KESTRANE_TEXT_SIZE];
} kestrane_comstate;

typedef struct kestrane_pgpkm {
    char PGPuser[KESTRANE_TEXT_SIZE]; /* user id of the local key pair */
    char pubring[KESTRANE_PATH_SIZE]; /* path of the public keyring */
    char pvtring[KESTRANE_PATH_SIZE]; /* path of the secret keyring */
} kestrane_pgpkm;

/*
 * Limits of a transfer over the line. Time limits in seconds; settings keys
 * "ConnectTimeout", "IdleTimeout" and "OpeningTimeout". 0 means no limit of
 * the library's own. A connect or idle limit that passes ends the transfer
 * with KESTRANE_STOPPED after an "ERROR 10060" box; the opening limit, and
 * the whole conversation's limit derived from the two others and the
 * transfer's size (doc/protocol.md), end it with KESTRANE_STOPPED and a line
 * saying which. "MaxDownloadMB" bounds a download, in MiB, both as sent
 * over the line and as unpacked: a larger one is stopped, nothing installed,
 * with KESTRANE_FAILED; 0 means no bound, a negative value the default.
 */
typedef struct kestrane_limits {
    int32_t ConnectTimeout; /* opening the line: the TCP connect, or dialing up to CONNECT; 30 */
    int32_t IdleTimeout;    /* the longest silence of the service once the line is open; 120 */
    int32_t MaxDownloadMB;  /* the largest download, in MiB; 4096 (4 GiB) */
    int32_t OpeningTimeout; /* the service's greeting to its proven key; 60 */
} kestrane_limits;

/* The library's own code reaches the records through the session of the
   running transfer, never by these names; KESTRANE_SESSION_RECORDS_ONLY is
   set only while it is compiled. */
#if !defined(KESTRANE_SESSION_RECORDS_ONLY)
KESTRANE_API extern kestrane_ini INI;
KESTRANE_API extern kestrane_comstate COMstate;
KESTRANE_API extern kestrane_pgpkm PGPKM;
KESTRANE_API extern kestrane_limits LIMITS;
#endif

/* The names initialize_parameter accepts; also the settings and request keys. */
KESTRANE_API extern const char FILERID[];      /* "FilerID" */
KESTRANE_API extern const char FILERPASSWD[];  /* "FilerPassword" */
KESTRANE_API extern const char FILERFAX[];     /* "FilerFAX" */
KESTRANE_API extern const char FILEREMAIL[];   /* "FilerEmail" */
KESTRANE_API extern const char TCPHOST[];      /* "TCPHost" */
KESTRANE_API extern const char AGENCYID[];     /* "Entity" */
KESTRANE_API extern const char SUPERID[];      /* "SuperID" */
KESTRANE_API extern const char FEEDBACKFILE[]; /* "FeedbackFile" */

/*
 * Uploads the filing in `file` by the method in INI.Comm_Method. `compute_md5`
 * (NULL counts as 0) asks for the filing's MD5 digest to travel with the
 * request; `verify_spubkey` is accepted for compatibility and never weakens the
 * service key check. Returns KESTRANE_DONE, KESTRANE_STOPPED or KESTRANE_FAILED;
 * an empty or NULL path fails at once without calling any hook. INI.FilerPassword
 * is a parameter of one call: it is wiped (all zero bytes) when the call returns.
 */
KESTRANE_API int16_t upload_file(const char* file, const int16_t* verify_spubkey,
                                 const int16_t* compute_md5) KESTRANE_NOEXCEPT;

/*
 * Fetches `remote_name` from the filing service and installs it, decrypted and
 * signature-checked, at `local_path`, keeping an earlier file there as
 * `local_path` + ".~". Both texts must be non-empty. A diskette method fails.
 * With INI.FilerPassword set, the request carries INI.FilerID and the password
 * and the service may also hand out that filer's own files; with it empty the
 * request names no filer and reaches the service's public files only. The
 * password is wiped when the call returns, as by upload_file.
 */
KESTRANE_API int16_t download_file(const char* remote_name,
                                   const char* local_path) KESTRANE_NOEXCEPT;

/*
 * Stores `value` in the INI field named exactly (case-sensitively) by `name`,
 * one of the eight parameter-name texts above; a longer value is cut to the
 * field. Returns 1 when the name was known, 0 (nothing changed) otherwise.
 */
KESTRANE_API int16_t initialize_parameter(const char* name, const char* value) KESTRANE_NOEXCEPT;

/* Sets INI.Comm_Method to *comm_method, or to 0 (TCP/IP) when it is NULL. Any value is kept. */
KESTRANE_API void initialize_comm_method(const int16_t* comm_method) KESTRANE_NOEXCEPT;

/*
 * Sets the method and the eight parameters (NULL texts count as empty), then
 * uploads `file` as upload_file does. The parameters stay set for later calls,
 * except the password, which upload_file wipes.
 */
KESTRANE_API int16_t set_and_upload(const char* file, const int16_t* comm_method,
                                    const char* filer_password, const char* filer_id,
                                    const char* filer_email, const char* filer_fax,
                                    const char* entity, const char* tcp_host, const char* super_id,
                                    const char* feedback_file,
                                    const int16_t* compute_md5) KESTRANE_NOEXCEPT;

/* ---- Additions for hosts on this platform ---- */

/* Buttons, icons and answers of a message box (the values of the classic message-box flags). */
#define KESTRANE_MB_OK 0x00
#define KESTRANE_MB_OKCANCEL 0x01
#define KESTRANE_MB_ICONERROR 0x10
#define KESTRANE_MB_ICONWARNING 0x30
#define KESTRANE_MB_ICONINFORMATION 0x40
#define KESTRANE_IDOK 1
#define KESTRANE_IDCANCEL 2

/*
 * Shows a modal message box and returns the button chosen (KESTRANE_IDOK or
 * KESTRANE_IDCANCEL). `owner` is INI.host_window or NULL; `icon` and `buttons`
 * are the values above.
 */
typedef int (*kestrane_message_box_handler)(void* context, void* owner, const char* caption,
                                            const char* text, int icon, int buttons);

/* Hooks of a session (below); each receives the user pointer given with it. */
typedef void (*kestrane_session_message_hook)(void* user, const char* text);
typedef void (*kestrane_session_progress_hook)(void* user, int64_t count);
typedef int (*kestrane_session_passphrase_hook)(void* user, char* buffer, size_t size);

/*
 * Installs the handler through which the library shows every message box;
 * NULL restores the default, which writes caption and text to standard error
 * and answers OK. `context` is handed back to the handler unchanged.
 */
KESTRANE_API void kestrane_set_message_box_handler(kestrane_message_box_handler handler,
                                                   void* context) KESTRANE_NOEXCEPT;

/*
 * Gives the library the pass phrase of the local secret key, copied into
 * memory it wipes when replaced; NULL forgets it. Without one the library
 * reads the environment variable KESTRANE_PASSPHRASE. Nothing stores it.
 */
KESTRANE_API void kestrane_set_passphrase(const char* passphrase) KESTRANE_NOEXCEPT;

/*
 * The "Compression" setting (settings key "Compression", default "auto"):
 * how the library compresses what it encrypts for the service. "auto" is
 * ZLIB level 1 over TCP/IP and BZip2 level 9 over a modem line; "zlib1" to
 * "zlib9", "bzip2" and "none" name one choice for every line (letter case
 * ignored). kestrane_set_compression returns 1 when it knew the value, 0
 * (nothing changed) otherwise; kestrane_compression returns the value in use,
 * valid until the next call that sets it.
 */
KESTRANE_API int16_t kestrane_set_compression(const char* value) KESTRANE_NOEXCEPT;
KESTRANE_API const char* kestrane_compression(void) KESTRANE_NOEXCEPT;

/*
 * Asks the running upload or download to stop. Safe to call from any thread
 * and from a signal handler; returns at once. The transfer ends at its next
 * read or write on the line (or while it waits for the keyrings): it reports
 * "Cancelled by the user", closes the connection or hangs the modem up,
 * removes its scratch files, installs nothing and returns KESTRANE_STOPPED;
 * the settings stay as after any other transfer. A call while no transfer
 * runs does nothing: each transfer starts with the request forgotten.
 */
KESTRANE_API void kestrane_cancel(void) KESTRANE_NOEXCEPT;

/* Called once for each key of an imported trust file. */
typedef void (*kestrane_trusted_key_callback)(void* context, const char* user_id,
                                              const char* fingerprint);

/*
 * Installs `file`, the agency's published trust file, as this user's trust
 * file ($XDG_CONFIG_HOME/kestrane/trusted-keys.asc), replacing the old one in
 * one step. The file must be ASCII-armoured public keys only, each able to
 * certify and valid now (not revoked, not expired); nothing else is installed. On
 * success `each` (when not NULL) is called for every key with its primary
 * user id and 40-digit fingerprint, for the user to compare with what the
 * agency published, and `text` receives the installed path. Returns 1 when
 * installed, else 0 with the reason in `text`. `text` is `size` bytes and
 * always terminated. The keyrings are never touched.
 */
KESTRANE_API int16_t kestrane_import_trusted_keys(const char* file,
                                                  kestrane_trusted_key_callback each, void* context,
                                                  char* text, size_t size) KESTRANE_NOEXCEPT;

/*
 * Looks for the trust file a transfer over a line would read, in the places
 * of the import's description and the README ($KESTRANE_TRUSTED_KEYS alone
 * when set, then the user's, the machine's and a portable tree's). Returns 1
 * with the file's path in `text` when there is one, else 0 with "Trusted key
 * file not found (looked in ...)" naming every place. Reads no file and
 * touches no keyring, so a host may ask before a pass phrase or a key pair.
 * `text` is `size` bytes and always terminated.
 */
KESTRANE_API int16_t kestrane_find_trusted_keys(char* text, size_t size) KESTRANE_NOEXCEPT;

/*
 * The services this filer has met, kept in the file "known-services" in the
 * keyring folder: each agency is pinned to the service user id and key
 * fingerprint first proven for it, with one entry for each endpoint (host
 * and port in one spelling, or "modem:" and the dial command) it was met
 * at, and the first and last time seen there (UTC, "YYYY-MM-DDTHH:MM:SSZ").
 * A conversation for a pinned agency that finds another user id, at any
 * endpoint, ends before anything is sent.
 *
 * kestrane_known_services calls `each` once per entry, in file order, and
 * returns how many there are, or -1 when the file cannot be read.
 * kestrane_forget_service removes the pins of the agency `host` names, or of
 * every agency met at the endpoint `host` (in any spelling), and returns how
 * many agencies it removed, or -1 when the file cannot be read or written
 * (nothing changed then).
 */
typedef void (*kestrane_pin_hook)(const char* host, const char* agency, const char* user_id,
                                  const char* fingerprint, const char* first_seen,
                                  const char* last_seen, void* context);
KESTRANE_API int32_t kestrane_known_services(kestrane_pin_hook each,
                                             void* context) KESTRANE_NOEXCEPT;
KESTRANE_API int32_t kestrane_forget_service(const char* host) KESTRANE_NOEXCEPT;

/* ---- The filing journal and signed receipts ---- */

/*
 * One transfer as the journal (journal.db beside the keyrings) recorded it.
 * The library writes a row for every transfer when it starts and completes it
 * when it ends; it never holds the filer's password or the pass phrase. Texts
 * are never NULL (empty when not known) and valid only during the visit.
 * `state` is "accepted", "refused", "failed", "cancelled" or "unknown" (the
 * request went out whole and the answer was lost); `result` is the transfer
 * result, -1 for a run that never ended.
 */
typedef struct kestrane_journal_entry {
    int64_t id;
    const char* started; /* UTC, ISO 8601 */
    const char* ended;   /* empty for a run that never ended */
    const char* program;
    const char* direction; /* "upload" or "download" */
    const char* file;      /* the filing, or the remote name of a download */
    const char* local_path;
    int64_t size; /* bytes of the filing as delivered (-1 unknown) */
    const char* sha256;
    const char* md5;
    const char* method;       /* "TCP/IP", "dialup", "A:", "B:" */
    const char* service_host; /* host, or the dial command */
    int32_t service_port;     /* TCP port, or the COM port number */
    const char* agency;
    const char* filer_id;
    const char* super_id;
    const char* service_user;
    const char* service_fingerprint;
    const char* verdict;
    const char* receipt_id;
    const char* receipt; /* the service's signed receipt, as sent */
    int32_t result;
    int64_t bytes_sent;
    int64_t bytes_received;
    const char* transcript; /* the reported lines, each ended by a line feed */
    const char* state;
} kestrane_journal_entry;

/* Called once per row; a nonzero return ends the listing. */
typedef int (*kestrane_journal_visitor)(void* context, const kestrane_journal_entry* entry);

/*
 * Visits the journal's rows newest first. `agency`, `state` and `receipt_id`
 * (NULL or empty: any) select rows; `limit` > 0 visits at most that many.
 * Returns the number of rows visited, or -1 when the journal cannot be read.
 */
KESTRANE_API int32_t kestrane_journal_list(const char* agency, const char* state,
                                           const char* receipt_id, int32_t limit,
                                           kestrane_journal_visitor visit,
                                           void* context) KESTRANE_NOEXCEPT;

/* What kestrane_prior_upload found. */
#define KESTRANE_PRIOR_NONE 0
#define KESTRANE_PRIOR_ACCEPTED 1 /* the same filing was accepted before */
#define KESTRANE_PRIOR_UNKNOWN 2  /* the answer to its last upload was lost */

/*
 * Looks in the journal for an earlier upload of the filing in `file` (same
 * content, filer, agency, amended filing and service, as INI names them
 * now) and writes what a host should tell the user into `text` (`size`
 * bytes, cut to fit): the question "This filing was accepted on <date> as
 * <receipt>. Send it again?" or the notice about a lost answer. Returns one
 * of the KESTRANE_PRIOR_ values; NONE when nothing applies or on any failure.
 */
KESTRANE_API int16_t kestrane_prior_upload(const char* file, char* text,
                                           int32_t size) KESTRANE_NOEXCEPT;

/*
 * With a nonzero `require`, an upload that the service accepts without a
 * signed receipt returns KESTRANE_FAILED. Off by default.
 */
KESTRANE_API void kestrane_set_require_receipt(int32_t require) KESTRANE_NOEXCEPT;

/*
 * Checks the signed receipt saved in `path` against the keys of the services
 * this user met (those pinned in known-services, and those whose receipts
 * the journal holds), reporting what it finds through the message hook.
 * Returns 1 when it verifies, 0 otherwise.
 */
KESTRANE_API int16_t kestrane_verify_receipt(const char* path) KESTRANE_NOEXCEPT;

/*
 * The settings are not written back when the library leaves the process: for
 * a host run that only showed something (help, the settings, the journal)
 * and must leave the settings file as it found it, or not make it at all.
 * Cannot be undone within the process.
 */
KESTRANE_API void kestrane_discard_settings(void) KESTRANE_NOEXCEPT;

/* ---- Sessions: transfers on several threads at once ---- */

/*
 * A session holds everything a transfer runs with: its own copies of the
 * four records (settings and parameters, the modem line, the keyring paths,
 * the limits), the Compression setting, the receipt requirement, the pass
 * phrase and the host's hooks, each with its user pointer, and its own
 * cancel request. The host makes and frees it. Distinct sessions may run
 * transfers at the same time on distinct threads; one session runs one call
 * at a time (kestrane_session_cancel excepted). What sessions share, the
 * keyrings, the journal and the pinned services, the library guards, within
 * the process and against other processes using the same keyring folder.
 *
 * The functions of the records above act on the default session, whose
 * records are INI, COMstate, PGPKM and LIMITS themselves. Every function
 * below that takes a session takes NULL for the default session. From
 * inside a session's hooks call no function of that session but
 * kestrane_session_cancel; other sessions may be used there.
 */
typedef struct kestrane_session kestrane_session;

/*
 * Makes a session whose records are read from the settings file, as the
 * default session's are when the library is loaded, with no parameters, no
 * hooks and no pass phrase. Returns NULL when out of memory. A session never
 * writes the settings file. Its first transfer prepares the keyrings its
 * PGPKM names (the key pair, the authority key), once for its life.
 */
KESTRANE_API kestrane_session* kestrane_session_new(void) KESTRANE_NOEXCEPT;

/* Frees `session` (NULL: nothing), wiping its password and pass phrase. No
   call on it may be running. */
KESTRANE_API void kestrane_session_free(kestrane_session* session) KESTRANE_NOEXCEPT;

/*
 * The session's records, to read and write in place like INI, COMstate,
 * PGPKM and LIMITS; valid until the session is freed. INI.FilerPassword is
 * wiped when each transfer of the session returns, as by upload_file.
 */
KESTRANE_API kestrane_ini* kestrane_session_ini(kestrane_session* session) KESTRANE_NOEXCEPT;
KESTRANE_API kestrane_comstate*
kestrane_session_comstate(kestrane_session* session) KESTRANE_NOEXCEPT;
KESTRANE_API kestrane_pgpkm* kestrane_session_pgpkm(kestrane_session* session) KESTRANE_NOEXCEPT;
KESTRANE_API kestrane_limits* kestrane_session_limits(kestrane_session* session) KESTRANE_NOEXCEPT;

/* initialize_parameter on the session's INI: 1 when `name` was known, else 0. */
KESTRANE_API int16_t kestrane_session_set_parameter(kestrane_session* session, const char* name,
                                                    const char* value) KESTRANE_NOEXCEPT;

/* The session's Compression setting, as kestrane_set_compression and
   kestrane_compression for the default session. */
KESTRANE_API int16_t kestrane_session_set_compression(kestrane_session* session,
                                                      const char* value) KESTRANE_NOEXCEPT;
KESTRANE_API const char* kestrane_session_compression(kestrane_session* session) KESTRANE_NOEXCEPT;

/* kestrane_set_require_receipt for the session's uploads. */
KESTRANE_API void kestrane_session_set_require_receipt(kestrane_session* session,
                                                       int32_t require) KESTRANE_NOEXCEPT;

/* kestrane_set_passphrase for the session. */
KESTRANE_API void kestrane_session_set_passphrase(kestrane_session* session,
                                                  const char* passphrase) KESTRANE_NOEXCEPT;

/*
 * The session's hooks; NULL removes one. They run on the thread of the call
 * that reports, and receive texts valid only during the call.
 * - message: every reported message line, as INI.message_callback (which the
 *   session's INI may also name; both are called).
 * - progress: the running byte count of a file received or sent, as a
 *   64-bit number (INI.progress_callback gets the count as text cut to 32
 *   bits, as it always has); -1 ends a progress run.
 * - message box: as kestrane_set_message_box_handler, for this session.
 * - pass phrase: asked for the local key's pass phrase when the session was
 *   given none by kestrane_session_set_passphrase; writes it, terminated,
 *   into `buffer` of `size` bytes and returns nonzero, or returns 0 for
 *   none (then KESTRANE_PASSPHRASE is read). The library wipes the buffer.
 */
KESTRANE_API void kestrane_session_set_message_hook(kestrane_session* session,
                                                    kestrane_session_message_hook hook,
                                                    void* user) KESTRANE_NOEXCEPT;
KESTRANE_API void kestrane_session_set_progress_hook(kestrane_session* session,
                                                     kestrane_session_progress_hook hook,
                                                     void* user) KESTRANE_NOEXCEPT;
KESTRANE_API void kestrane_session_set_message_box_handler(kestrane_session* session,
                                                           kestrane_message_box_handler handler,
                                                           void* context) KESTRANE_NOEXCEPT;
KESTRANE_API void kestrane_session_set_passphrase_hook(kestrane_session* session,
                                                       kestrane_session_passphrase_hook hook,
                                                       void* user) KESTRANE_NOEXCEPT;

/*
 * upload_file and download_file with the session's records and hooks; the
 * same results. `compute_md5` nonzero sends the filing's MD5 digest.
 */
KESTRANE_API int16_t kestrane_session_upload(kestrane_session* session, const char* file,
                                             int32_t compute_md5) KESTRANE_NOEXCEPT;
KESTRANE_API int16_t kestrane_session_download(kestrane_session* session, const char* remote_name,
                                               const char* local_path) KESTRANE_NOEXCEPT;

/*
 * kestrane_cancel for the session's running transfer: safe from any thread
 * and from a signal handler (an atomic store and a write to a pipe), returns
 * at once, does nothing while the session runs no transfer. Other sessions'
 * transfers go on.
 */
KESTRANE_API void kestrane_session_cancel(kestrane_session* session) KESTRANE_NOEXCEPT;

/*
 * The journal functions on a session: its hooks hear what they report and
 * kestrane_session_prior_upload compares with the session's INI. They may
 * run while other sessions transfer (MVload's history does).
 */
KESTRANE_API int32_t kestrane_session_journal_list(kestrane_session* session, const char* agency,
                                                   const char* state, const char* receipt_id,
                                                   int32_t limit, kestrane_journal_visitor visit,
                                                   void* context) KESTRANE_NOEXCEPT;
KESTRANE_API int16_t kestrane_session_prior_upload(kestrane_session* session, const char* file,
                                                   char* text, int32_t size) KESTRANE_NOEXCEPT;
KESTRANE_API int16_t kestrane_session_verify_receipt(kestrane_session* session,
                                                     const char* path) KESTRANE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KESTRANE_H */
