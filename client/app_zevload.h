// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// app_ZEVload - the client's application: start-up against the library's
// settings file, the command line, the hooks the library calls while a
// transfer runs, and the three commands of its own: Upload (opening a
// document), Download and About. An agency edition derives from it and
// answers the two option queries of the upload call; app_MVload is this
// program's edition.
#pragma once

#include "kestrane.h"
#include "transfer_worker.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class doc;
class frame_main;
class frame_view;

// The command line as the classic framework reads it, plus the download
// request. A switch is an argument that begins with "-"; since "/" begins
// every absolute path here, it does not make a switch.
class commandline_ZEVload {
  public:
    enum shell_command {
        FileNew,
        FileOpen,
        FilePrint,
        FilePrintTo,
        FileDDE,
        AppUnregister,
        FileNothing
    };

    // Takes one argument, without its leading "-" when `is_switch`; the
    // framework's switches ("p", "pt", "dde", "Unregister", "unregserver",
    // "Embedding", "Automation") are compared case-sensitively. Every
    // argument decides the download request afresh: only a switch whose
    // first letter is D or d sets it, so only the last argument counts.
    void ParseParam(const QString& param, bool is_switch, bool is_last);

    shell_command shell = FileNew;
    QString file_name;
    QString printer_name;
    QString driver_name;
    QString port_name;
    bool run_embedded = false;
    bool run_automated = false;
    int32_t download = 0; // boolean
};

// Feeds each of `arguments` (the program name excluded) to ParseParam in order.
void ParseCommandLine(commandline_ZEVload& info, const QStringList& arguments);

// The library's hooks. Each line goes to the transcript of the active filing
// window, and is dropped when there is none; each count goes to the status
// bar's progress pane, repainted at most a few dozen times a second while the
// last count of a run is always shown; null or empty empties the pane. Called
// by a transfer on the worker thread, they queue the line or count for the
// GUI thread, where it goes to the filing window of that transfer.
extern "C" void message_callback(const char* text);
extern "C" void progress_callback(const char* text);

class app_ZEVload : public QObject {
    Q_OBJECT
  public:
    app_ZEVload();
    ~app_ZEVload() override;

    // The one application object of the process, or null.
    static app_ZEVload* instance();

    // Start-up: recent files, the settings-file check (false: end silently),
    // the main frame, the library's hooks, then the command line. False ends
    // the program.
    virtual bool InitInstance(const QStringList& arguments);

    // Writes the recent-file list; runs when the program ends.
    void ExitInstance();

    // The Upload command: closes the last command's filing window, opens one for
    // `path`, asks for the settings and starts the upload on the worker
    // thread; the transcript ends with the result line when it returns. Null
    // when the file cannot be opened (its cause was shown) or while another
    // transfer runs.
    virtual doc* OpenDocumentFile(const QString& path);

    // The first and second option of the upload call.
    virtual int16_t verify_server_key() = 0;
    virtual int16_t compute_md5() = 0;

    // File > Upload: the open dialog, then OpenDocumentFile.
    void OnFileOpen();
    // The Download command (File > Download, Ctrl+D, a D switch): the
    // sheet in download mode, the save dialog, then the download on the
    // worker thread.
    void OnFileNew();
    // File > Cancel Transfer, Escape or the filing window's Cancel button:
    // asks the library to stop the running transfer.
    void OnCancelTransfer();
    // Help > About.
    void OnAppAbout();

    // Runs `job` (a call into the library returning its result) on the
    // worker thread for the filing window `window`: the lines and counts it
    // reports go there, and its result line follows when it returns. `mode`
    // is the transfer mode; `total` the size of an upload's filing (0 when
    // unknown). False, and nothing started, while a transfer runs.
    bool start_transfer(frame_view* window, int32_t mode, qint64 total,
                        std::function<int16_t()> job);

    bool transfer_running() const { return worker_.running(); }
    // Returns once the running transfer has ended and its result line is
    // written, answering nothing itself (see transfer_worker::wait).
    void wait_for_transfer() { worker_.wait(); }

    // A line or count the running transfer reported, on the GUI thread.
    void transfer_line(const QByteArray& text);
    void transfer_count(const QByteArray& text);
    frame_main* main_frame() const { return frame_.get(); }

    // The recent-file list, newest first, at most four.
    const QStringList& recent_files() const { return recent_; }

    // The framework's profile file of the client: its program name + ".INI".
    static QString profile_name();

  signals:
    // A transfer's result line has been written.
    void transfer_ended(int result);

  private:
    void on_transfer_finished(int result);
    // Writes the reason of a stop and the result line, and ends the command.
    void end_command(int32_t result, bool user_cancelled);
    // Writes one of the client's own lines to the command's transcript.
    void write_line(const QByteArray& text);
    // Whether the user agrees to quit: asked while a transfer runs, which
    // is stopped and waited for on Yes.
    bool confirm_quit();
    int show_message_box(void* owner, const char* caption, const char* text, int icon, int buttons);
    bool ProcessShellCommand(const commandline_ZEVload& info);
    // Closes the last command's filing window, when it is still open.
    void close_previous_window();
    void add_to_recent_file_list(const QString& path);
    // Gives the library the pass phrase once per run when the environment
    // has none, asking in a masked dialog (twice when the key pair is still
    // to be made); `again` asks anew after a wrong one. False when the user
    // cancels.
    bool ensure_passphrase(bool again = false);
    // Before a transfer over a line: whether the trust file is there (or was
    // imported just now); see trust_file_ready.
    bool trust_ready();
    // The host (or dial command) of the running transfer's service.
    QByteArray service_host() const;
    static int message_box(void* context, void* owner, const char* caption, const char* text,
                           int icon, int buttons);

    std::unique_ptr<frame_main> frame_;
    QStringList recent_;
    bool passphrase_given_ = false;

    transfer_worker worker_;
    // The filing window of the running command; its transcript gets the lines.
    QPointer<frame_view> transfer_window_;
    // The window of the last command, closed when the next one starts.
    QPointer<frame_view> previous_window_;
    int32_t transfer_mode_ = 0;
    qint64 transfer_total_ = 0;
    int progress_run_ = 0; // counting runs ended so far in this transfer
    // The last box the library showed in this transfer, as a transcript line.
    QByteArray stop_reason_;
    // The user answered Cancel to a box of the library.
    bool box_cancelled_ = false;
    // The running job, kept to run it again with a new pass phrase.
    std::function<int16_t()> transfer_job_;
    bool wrong_phrase_ = false; // the library said the pass phrase was wrong
    int phrase_tries_ = 0;      // wrong pass phrases in this command
    // What the filer typed for this command, for a try again after a wrong
    // pass phrase; wiped when the command ends.
    char retry_password_[KESTRANE_TEXT_SIZE] = {};
    char retry_filer_id_[KESTRANE_TEXT_SIZE] = {};
    bool retrying_ = false;
    // The command stopped because there is no trust file.
    bool trust_missing_ = false;
};

class app_MVload : public app_ZEVload {
    Q_OBJECT
  public:
    int16_t verify_server_key() override { return 0; }
    int16_t compute_md5() override { return 0; }
};

// The transcript's result line of a transfer result: "Succeeded", "Failed",
// and for a stop "Cancelled" when the user asked for it, else "Stopped".
const char* result_line(int32_t result, bool user_cancelled);

// A count of bytes with its unit: "512 bytes", "4.0 KB", "3.2 MB".
QString byte_text(qint64 bytes);

// The progress pane's text for `count` bytes of `total` (0: no total):
// "3.2 MB of 50.0 MB · 6 %", or the count alone.
QString progress_text(qint64 count, qint64 total);
