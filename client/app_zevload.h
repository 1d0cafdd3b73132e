// app_ZEVload - the client's application: start-up against the library's
// settings file, the command line, the hooks the library calls while a
// transfer runs, and the three commands of its own: Upload (opening a
// document), Download and About. An agency edition derives from it and
// answers the two option queries of the upload call; app_MVload is this
// program's edition.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class doc;
class frame_main;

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
// last count of a run is always shown; null or empty empties the pane.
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

    // The Upload command: closes the active filing window, opens one for
    // `path` and uploads it with a transcript. Null when the file cannot be
    // opened (its cause was shown).
    virtual doc* OpenDocumentFile(const QString& path);

    // The first and second option of the upload call.
    virtual int16_t verify_server_key() = 0;
    virtual int16_t compute_md5() = 0;

    // File > Upload: the open dialog, then OpenDocumentFile.
    void OnFileOpen();
    // The Download command.
    void OnFileNew();
    // Help > About.
    void OnAppAbout();

    frame_main* main_frame() const { return frame_.get(); }

    // The recent-file list, newest first, at most four.
    const QStringList& recent_files() const { return recent_; }

    // The framework's profile file of the client: its program name + ".INI".
    static QString profile_name();

  private:
    bool ProcessShellCommand(const commandline_ZEVload& info);
    void add_to_recent_file_list(const QString& path);
    // Gives the library the pass phrase once per run when the environment
    // has none, asking in a masked dialog; false when the user cancels.
    bool ensure_passphrase();
    static int message_box(void* context, void* owner, const char* caption, const char* text,
                           int icon, int buttons);

    std::unique_ptr<frame_main> frame_;
    QStringList recent_;
    bool passphrase_given_ = false;
};

class app_MVload : public app_ZEVload {
    Q_OBJECT
  public:
    int16_t verify_server_key() override { return 0; }
    int16_t compute_md5() override { return 0; }
};

// The transcript's result line of a transfer result.
const char* result_line(int32_t result);
