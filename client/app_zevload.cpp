// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "app_zevload.h"
#include "history_window.h"

#include "command_ids.h"
#include "dlg_about.h"
#include "dlg_zevload.h"
#include "doc.h"
#include "error_box.h"
#include "frame_main.h"
#include "frame_view.h"
#include "help.h"
#include "kestrane.h"
#include "profile_file.h"
#include "trust_file.h"
#include "viewscrl_base.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QStandardPaths>

#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

namespace {

app_ZEVload* the_app = nullptr;

constexpr const char* recent_section = "Recent File List";
constexpr int recent_count = 4;

// The progress pane is repainted at most this often while counts stream in.
constexpr qint64 progress_interval_ms = 40;

// Tries at a pass phrase for one command.
constexpr int max_phrase_tries = 3;

QString latin1(const char* text) {
    return QString::fromLatin1(text != nullptr ? text : "");
}

// Paths go to the library, and to the transcript, as the file system's bytes.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool over_a_line() {
    return INI.Comm_Method == KESTRANE_METHOD_TCPIP || INI.Comm_Method == KESTRANE_METHOD_DIALUP;
}

// The library writes a step four blanks in; what it says about a step (a
// key block, the service's name, the key pair's files) is indented further,
// by blanks or a tab.
bool is_detail_line(const QByteArray& line) {
    return line.startsWith("    ") && line.size() > 4 && (line[4] == ' ' || line[4] == '\t');
}

bool same_ascii_name(const char* a, const QString& b) {
    const QByteArray other = b.toLatin1();
    return QByteArray(a).compare(other, Qt::CaseInsensitive) == 0;
}

} // namespace

const char* result_line(int32_t result, bool user_cancelled) {
    switch (result) {
    case KESTRANE_DONE:
        return "Succeeded";
    case KESTRANE_STOPPED:
        return user_cancelled ? "Cancelled" : "Stopped";
    default:
        return "Failed";
    }
}

QString byte_text(qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 bytes").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) value /= 1024, ++unit;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString progress_text(qint64 count, qint64 total) {
    if (total <= 0) return byte_text(count);
    // Line ends sent as CR LF can make the count pass the file's size.
    const qint64 shown = std::min(count, total);
    return QStringLiteral("%1 of %2 \u00b7 %3 %")
        .arg(byte_text(shown), byte_text(total))
        .arg(shown * 100 / total);
}

// ---- command line ----

void commandline_ZEVload::ParseParam(const QString& param, bool is_switch, bool is_last) {
    if (is_switch) {
        if (param == QLatin1String("pt"))
            shell = FilePrintTo;
        else if (param == QLatin1String("p"))
            shell = FilePrint;
        else if (param == QLatin1String("Unregister") || param == QLatin1String("unregserver"))
            shell = AppUnregister;
        else if (param == QLatin1String("dde"))
            shell = FileDDE;
        else if (param == QLatin1String("Embedding"))
            run_embedded = true;
        else if (param == QLatin1String("Automation"))
            run_automated = true;
    } else if (file_name.isEmpty()) {
        file_name = param;
    } else if (shell == FilePrintTo) {
        if (printer_name.isEmpty())
            printer_name = param;
        else if (driver_name.isEmpty())
            driver_name = param;
        else if (port_name.isEmpty())
            port_name = param;
    }
    if (is_last && shell == FileNew && !file_name.isEmpty()) shell = FileOpen;

    download = is_switch && !param.isEmpty() && param[0].toUpper() == QLatin1Char('D');
}

void ParseCommandLine(commandline_ZEVload& info, const QStringList& arguments) {
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        const bool is_switch = arg.startsWith(QLatin1Char('-'));
        info.ParseParam(is_switch ? arg.mid(1) : arg, is_switch, i + 1 == arguments.size());
    }
}

// ---- the library's hooks ----

extern "C" void message_callback(const char* text) {
    if (the_app == nullptr || the_app->main_frame() == nullptr) return;
    if (transfer_worker::off_gui_thread()) {
        const QByteArray line(text != nullptr ? text : "");
        transfer_worker::post_to_gui(the_app, [line] { the_app->transfer_line(line); });
        return;
    }
    viewscrl_base* view = the_app->main_frame()->active_view();
    if (view == nullptr) return;
    dynarray<sstring> one(1);
    one.at(0) = text != nullptr ? text : "";
    view->append_lines(one);
}

namespace {

// Milliseconds of a coarse monotonic clock: a few milliseconds of
// resolution are plenty for pacing repaints, and it is read for every count.
int64_t coarse_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct progress_state {
    int64_t painted_at = -1; // when the last count was painted; -1 none in this run
    // A count not painted yet. A fixed buffer: a large transfer reports
    // millions of counts, and most of them are only kept here.
    char pending[32] = {};
};

progress_state& progress() {
    static progress_state state;
    return state;
}

} // namespace

namespace {

// Shows a count that passed the pacing, or empties the pane for null: at once
// on the GUI thread, queued behind the transfer's lines from the worker.
void show_count(const char* text) {
    if (!transfer_worker::off_gui_thread()) {
        the_app->transfer_count(QByteArray(text != nullptr ? text : ""));
        return;
    }
    const QByteArray count(text != nullptr ? text : "");
    transfer_worker::post_to_gui(the_app, [count] { the_app->transfer_count(count); });
}

} // namespace

// Paced where the library calls it, so that a transfer that reports millions
// of counts queues only a few dozen a second for the GUI thread.
extern "C" void progress_callback(const char* text) {
    if (the_app == nullptr || the_app->main_frame() == nullptr) return;
    progress_state& state = progress();
    if (text == nullptr || text[0] == '\0') {
        // The run's last count is shown before the pane empties.
        if (state.pending[0] != '\0') show_count(state.pending);
        state.pending[0] = '\0';
        state.painted_at = -1;
        show_count(nullptr);
        return;
    }
    const int64_t now = coarse_ms();
    if (state.painted_at >= 0 && now - state.painted_at < progress_interval_ms) {
        std::strncpy(state.pending, text, sizeof state.pending - 1);
        return;
    }
    state.pending[0] = '\0';
    show_count(text);
    state.painted_at = now;
}

void app_ZEVload::transfer_line(const QByteArray& text) {
    if (worker_.running() && text.endsWith("Wrong pass phrase for the local key"))
        wrong_phrase_ = true;
    frame_view* target = transfer_window_ ? transfer_window_.data() : frame_->active_frame();
    if (target == nullptr || target->view() == nullptr) return;
    dynarray<sstring> one(1);
    one.at(0) = text.constData();
    target->view()->append_lines(one);
    // The status bar's message pane names the step the transfer is at: a
    // line of a step, not one of the details below it (a key block, the
    // service's name), which are indented further.
    if (worker_.running() && !is_detail_line(text)) {
        const QByteArray step = text.simplified();
        if (!step.isEmpty()) frame_->show_step(QString::fromLatin1(step));
    }
}

void app_ZEVload::transfer_count(const QByteArray& text) {
    if (!frame_) return;
    if (text.isEmpty()) {
        frame_->set_status_text(nullptr, ID_INDICATOR_PROGRESS);
        if (worker_.running()) ++progress_run_;
        return;
    }
    const qint64 count = text.toLongLong();
    // Only an upload's first run counts the filing being read.
    const qint64 total = worker_.running() && transfer_mode_ == mode_upload && progress_run_ == 0
                             ? transfer_total_
                             : 0;
    frame_->set_status_text(progress_text(count, total).toLatin1().constData(),
                            ID_INDICATOR_PROGRESS);
    if (worker_.running() && transfer_window_)
        transfer_window_->set_progress(
            total > 0 ? static_cast<int>(std::min(count, total) * 100 / total) : -1);
}

// ---- the application ----

app_ZEVload::app_ZEVload() {
    the_app = this;
    connect(&worker_, &transfer_worker::finished, this, &app_ZEVload::on_transfer_finished);
}

bool app_ZEVload::trust_ready() {
    if (trust_file_ready(frame_.get(), [this](const QByteArray& line) { write_line(line); }))
        return true;
    // Nothing was asked of the library: the command stops with the reason above.
    trust_missing_ = true;
    return false;
}

QByteArray app_ZEVload::service_host() const {
    const bool dialup = INI.Comm_Method == KESTRANE_METHOD_DIALUP;
    const bool up = transfer_mode_ != mode_download;
    const char* host = dialup ? (up ? COMstate.COMdial : COMstate.COMdial_dnld)
                              : (up ? INI.TCPHost : INI.TCPHost_dnld);
    return QByteArray(host, static_cast<int>(::strnlen(host, KESTRANE_TEXT_SIZE)));
}

app_ZEVload::~app_ZEVload() {
    // The library must have returned before the hooks and the frame go.
    worker_.cancel();
    worker_.wait();
    ::explicit_bzero(retry_password_, sizeof retry_password_);
    kestrane_set_message_box_handler(nullptr, nullptr);
    frame_.reset();
    if (the_app == this) the_app = nullptr;
}

app_ZEVload* app_ZEVload::instance() {
    return the_app;
}

QString app_ZEVload::profile_name() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
           QStringLiteral(".INI");
}

bool app_ZEVload::InitInstance(const QStringList& arguments) {
    // 1. The recent-file list of the client's own profile file.
    const profile_file profile = profile_file::load(profile_path(profile_name().toStdString()));
    recent_.clear();
    for (int i = 1; i <= recent_count; ++i) {
        const auto entry = profile.get(recent_section, "File" + std::to_string(i));
        if (entry && !entry->empty()) recent_.append(QFile::decodeName(entry->c_str()));
    }

    // 2. The library and the client must share one settings file.
    if (!same_ascii_name(INI.ini_file, profile_name())) return false;

    help_mode = 0;
    frame_ = std::make_unique<frame_main>();
    frame_->set_recent_files(recent_);
    connect(frame_.get(), &frame_main::upload_requested, this, &app_ZEVload::OnFileOpen);
    connect(frame_.get(), &frame_main::download_requested, this, &app_ZEVload::OnFileNew);
    connect(frame_.get(), &frame_main::cancel_requested, this, &app_ZEVload::OnCancelTransfer);
    frame_->confirm_close = [this] { return confirm_quit(); };
    connect(frame_.get(), &frame_main::about_requested, this, &app_ZEVload::OnAppAbout);
    connect(frame_.get(), &frame_main::recent_file_requested, this,
            [this](const QString& path) { OpenDocumentFile(path); });
    // After the drop has ended, so that the desktop's drag is not held by the sheet.
    connect(
        frame_.get(), &frame_main::files_dropped, this,
        [this](const QStringList& paths) {
            for (const QString& path : paths) OpenDocumentFile(path);
        },
        Qt::QueuedConnection);

    frame_->show_at_startup();
    // Stored as the widget it is handed back as to the message-box handler.
    INI.host_window = static_cast<QWidget*>(frame_.get());
    INI.message_callback = &message_callback;
    INI.progress_callback = &progress_callback;
    kestrane_set_message_box_handler(&app_ZEVload::message_box, this);
    frame_->repaint();

    commandline_ZEVload info;
    ParseCommandLine(info, arguments);
    if (info.shell != commandline_ZEVload::FileNew) return ProcessShellCommand(info);
    if (info.download) OnFileNew();
    return true;
}

bool app_ZEVload::ProcessShellCommand(const commandline_ZEVload& info) {
    switch (info.shell) {
    case commandline_ZEVload::FileOpen:
        return OpenDocumentFile(info.file_name) != nullptr;
    case commandline_ZEVload::FilePrint:
    case commandline_ZEVload::FilePrintTo:
        // The filing is uploaded; the print request after it has no handler.
        OpenDocumentFile(info.file_name);
        worker_.wait();
        return false;
    case commandline_ZEVload::AppUnregister:
        // The client registers nothing with the desktop, so nothing is removed.
        return false;
    default:
        return true;
    }
}

void app_ZEVload::ExitInstance() {
    const std::string path = profile_path(profile_name().toStdString());
    profile_file profile = profile_file::load(path);
    for (int i = 1; i <= recent_count; ++i) {
        const std::string key = "File" + std::to_string(i);
        if (i <= recent_.size())
            profile.set(recent_section, key, native(recent_[i - 1]).toStdString());
        else
            profile.erase(recent_section, key);
    }
    profile.save_or_report(path);
}

void app_ZEVload::add_to_recent_file_list(const QString& path) {
    recent_.removeAll(path);
    recent_.prepend(path);
    while (recent_.size() > recent_count) recent_.removeLast();
    if (frame_) frame_->set_recent_files(recent_);
}

int app_ZEVload::message_box(void* context, void* owner, const char* caption, const char* text,
                             int icon, int buttons) {
    auto* app = static_cast<app_ZEVload*>(context);
    int answer = KESTRANE_IDOK;
    // A transfer on the worker waits here until the user has answered.
    transfer_worker::call_on_gui(
        app, [&] { answer = app->show_message_box(owner, caption, text, icon, buttons); });
    return answer;
}

int app_ZEVload::show_message_box(void* owner, const char* caption, const char* text, int icon,
                                  int buttons) {
    // An error box says what stopped a transfer: the transcript says it too.
    if (icon == KESTRANE_MB_ICONERROR)
        stop_reason_ = (QByteArray(caption != nullptr ? caption : "") + ": " +
                        QByteArray(text != nullptr ? text : ""))
                           .simplified();
    QMessageBox::Icon shown = QMessageBox::NoIcon;
    switch (icon) {
    case KESTRANE_MB_ICONERROR:
        shown = QMessageBox::Critical;
        break;
    case KESTRANE_MB_ICONWARNING:
        shown = QMessageBox::Warning;
        break;
    case KESTRANE_MB_ICONINFORMATION:
        shown = QMessageBox::Information;
        break;
    default:
        break;
    }
    const bool ok_cancel = buttons == KESTRANE_MB_OKCANCEL;
    QMessageBox box(shown, latin1(caption), latin1(text),
                    ok_cancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok,
                    static_cast<QWidget*>(owner));
    // The library's code and text stay, below a sentence the filer can act on.
    dress_library_box(box, latin1(service_host()));
    box.setEscapeButton(ok_cancel ? QMessageBox::Cancel : QMessageBox::Ok);
    const int chosen = box.exec();
    if (ok_cancel && chosen != QMessageBox::Ok) {
        box_cancelled_ = true;
        return KESTRANE_IDCANCEL;
    }
    return KESTRANE_IDOK;
}

namespace {

// Asks for a pass phrase in a masked dialog; nothing when cancelled.
std::optional<QByteArray> ask_phrase(QWidget* owner, const QString& label) {
    QInputDialog ask(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint);
    ask.setWindowTitle(QStringLiteral("Pass phrase"));
    ask.setLabelText(label);
    ask.setTextEchoMode(QLineEdit::Password);
    ask.setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    if (ask.exec() != QDialog::Accepted) return std::nullopt;
    QByteArray phrase = ask.textValue().toUtf8();
    ask.setTextValue(QString());
    return phrase;
}

// The local key pair is made at the first transfer that needs it, with the
// pass phrase given then.
bool key_pair_exists() {
    const QFileInfo ring(QFile::decodeName(QByteArray(
        PGPKM.pvtring, static_cast<int>(::strnlen(PGPKM.pvtring, sizeof PGPKM.pvtring)))));
    return ring.isFile() && ring.size() > 0;
}

} // namespace

bool app_ZEVload::ensure_passphrase(bool again) {
    if (!again && (passphrase_given_ || !qEnvironmentVariableIsEmpty("KESTRANE_PASSPHRASE")))
        return true;
    const QString user = latin1(PGPKM.PGPuser);
    QByteArray phrase;
    if (!again && !key_pair_exists()) {
        // A new pass phrase is typed twice, so that a slip does not lock the
        // filer out of the key it protects. Cancel at either prompt cancels.
        const QString choose = QStringLiteral("A new key pair is being made for %1.\n"
                                              "Choose the pass phrase that protects it:")
                                   .arg(user);
        QString label = choose;
        for (;;) {
            std::optional<QByteArray> first = ask_phrase(frame_.get(), label);
            if (!first) return false;
            phrase = std::move(*first);
            if (phrase.isEmpty()) {
                label = QStringLiteral("The pass phrase may not be empty.\n") + choose;
                continue;
            }
            std::optional<QByteArray> repeated =
                ask_phrase(frame_.get(), QStringLiteral("Type the same pass phrase again:"));
            if (!repeated) {
                phrase.fill('\0');
                return false;
            }
            const bool same = *repeated == phrase;
            repeated->fill('\0');
            if (same) break;
            phrase.fill('\0');
            label = QStringLiteral("The two pass phrases differ.\n") + choose;
        }
    } else {
        const QString label =
            again ? QStringLiteral("Wrong pass phrase. Pass phrase of the local key %1:").arg(user)
                  : QStringLiteral("Pass phrase of the local key %1:").arg(user);
        std::optional<QByteArray> typed = ask_phrase(frame_.get(), label);
        if (!typed || typed->isEmpty()) return false;
        phrase = std::move(*typed);
    }
    kestrane_set_passphrase(phrase.constData());
    phrase.fill('\0');
    passphrase_given_ = true;
    return true;
}

doc* app_ZEVload::OpenDocumentFile(const QString& path) {
    if (!frame_) return nullptr;
    // One transfer at a time: its window and transcript stay as they are.
    if (transfer_running()) {
        QApplication::beep();
        return nullptr;
    }
    close_previous_window();
    frame_view* filing = frame_->open_filing(path);
    if (filing == nullptr) return nullptr;
    add_to_recent_file_list(filing->document()->path_name());
    transfer_window_ = filing;
    doc* document = filing->document();
    const QByteArray file = native(document->path_name());
    write_line("Uploading " + file);

    dlg_ZEVload sheet(mode_upload, frame_.get());
    connect(&sheet, &dlg_ZEVload::help_requested, frame_.get(),
            [this] { frame_->help_command(ID_HELP); });
    if (sheet.DoModal() == QDialog::Accepted && (!over_a_line() || trust_ready()) &&
        (!over_a_line() || ensure_passphrase()) &&
        (!over_a_line() || confirm_upload_again(frame_.get(), file, [this](const QByteArray& line) {
            write_line(line);
        }))) {
        const int16_t verify = verify_server_key();
        const int16_t md5 = compute_md5();
        start_transfer(
            filing, mode_upload, QFileInfo(document->path_name()).size(),
            [file, verify, md5] { return upload_file(file.constData(), &verify, &md5); });
        return document;
    }
    end_command(KESTRANE_STOPPED, !std::exchange(trust_missing_, false));
    return document;
}

void app_ZEVload::close_previous_window() {
    // Only the last transfer's own window: those of the Filing History, and
    // any the filer keeps, are never written to by a transfer.
    if (previous_window_) previous_window_->close();
    previous_window_.clear();
}

void app_ZEVload::OnFileOpen() {
    QFileDialog open(frame_.get(), QStringLiteral("Open"));
    open.setOption(QFileDialog::DontUseNativeDialog);
    open.setFileMode(QFileDialog::ExistingFile);
    open.setAcceptMode(QFileDialog::AcceptOpen);
    // A filing's extension is matched in either case.
    open.setFilter(open.filter() & ~QDir::CaseSensitive);
    open.setNameFilters({doc_template_string(3), QStringLiteral("All Files (*)")});
    if (open.exec() != QDialog::Accepted || open.selectedFiles().isEmpty()) return;
    OpenDocumentFile(open.selectedFiles().constFirst());
}

void app_ZEVload::OnFileNew() {
    if (!frame_) return;
    if (transfer_running()) {
        QApplication::beep();
        return;
    }
    close_previous_window();
    frame_view* filing = frame_->new_filing();
    if (filing == nullptr) return;
    transfer_window_ = filing;
    doc* document = filing->document();

    dlg_ZEVload sheet(mode_download, frame_.get());
    connect(&sheet, &dlg_ZEVload::help_requested, frame_.get(),
            [this] { frame_->help_command(ID_HELP); });
    if (sheet.DoModal() == QDialog::Accepted) {
        const QByteArray remote(INI.FileReq,
                                static_cast<int>(::strnlen(INI.FileReq, sizeof INI.FileReq)));
        document->set_path_name(QFile::decodeName(remote));
        write_line("Downloading " + remote);

        QFileDialog save(frame_.get(), QStringLiteral("Save As"));
        save.setOption(QFileDialog::DontUseNativeDialog);
        save.setAcceptMode(QFileDialog::AcceptSave);
        save.setFileMode(QFileDialog::AnyFile);
        // Where a desktop user keeps documents; the program's folder is
        // usually not even writable.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
        save.setDirectory(folder);
        save.selectFile(QFile::decodeName(remote));
        if (save.exec() == QDialog::Accepted && !save.selectedFiles().isEmpty()) {
            const QString local = save.selectedFiles().constFirst();
            if (transfer_window_) transfer_window_->setWindowTitle(local);
            if (!over_a_line() || (trust_ready() && ensure_passphrase())) {
                const QByteArray target = native(local);
                start_transfer(transfer_window_, mode_download, 0, [remote, target] {
                    return download_file(remote.constData(), target.constData());
                });
                return;
            }
        }
    }
    end_command(KESTRANE_STOPPED, !std::exchange(trust_missing_, false));
}

bool app_ZEVload::start_transfer(frame_view* window, int32_t mode, qint64 total,
                                 std::function<int16_t()> job) {
    if (!frame_ || transfer_running()) return false;
    transfer_window_ = window;
    transfer_mode_ = mode;
    transfer_job_ = job;
    // The library wipes the password when the call returns; a try again
    // after a wrong pass phrase sends what the filer typed for this command.
    if (!retrying_) {
        std::memcpy(retry_password_, INI.FilerPassword, sizeof retry_password_);
        std::memcpy(retry_filer_id_, INI.FilerID, sizeof retry_filer_id_);
    }
    wrong_phrase_ = false;
    transfer_total_ = total;
    progress_run_ = 0;
    stop_reason_.clear();
    box_cancelled_ = false;
    frame_->set_transfer_running(true);
    if (transfer_window_) {
        transfer_window_->set_busy(true);
        connect(transfer_window_.data(), &frame_view::cancel_clicked, this,
                &app_ZEVload::OnCancelTransfer, Qt::UniqueConnection);
    }
    return worker_.start(std::move(job));
}

void app_ZEVload::on_transfer_finished(int result) {
    if (frame_) {
        frame_->set_transfer_running(false);
        frame_->show_step(QStringLiteral("Ready"));
    }
    if (transfer_window_) transfer_window_->set_busy(false);
    // A mistyped pass phrase is not kept for every later transfer: it is
    // forgotten and asked again, up to three tries in all.
    if (result == KESTRANE_FAILED && wrong_phrase_ && !worker_.cancel_requested()) {
        kestrane_set_passphrase(nullptr);
        passphrase_given_ = false;
        if (++phrase_tries_ < max_phrase_tries && transfer_window_ && ensure_passphrase(true)) {
            std::memcpy(INI.FilerPassword, retry_password_, sizeof INI.FilerPassword);
            std::memcpy(INI.FilerID, retry_filer_id_, sizeof INI.FilerID);
            retrying_ = true;
            start_transfer(transfer_window_, transfer_mode_, transfer_total_, transfer_job_);
            retrying_ = false;
            return;
        }
    }
    end_command(result, worker_.cancel_requested() || box_cancelled_);
}

void app_ZEVload::end_command(int32_t result, bool user_cancelled) {
    // The password typed for this command is not kept for the next one, nor
    // left in memory when no transfer took it (a sheet confirmed, then the
    // save dialog cancelled).
    ::explicit_bzero(INI.FilerPassword, sizeof INI.FilerPassword);
    ::explicit_bzero(retry_password_, sizeof retry_password_);
    if (result == KESTRANE_STOPPED && !user_cancelled && !stop_reason_.isEmpty())
        write_line(stop_reason_);
    write_line(result_line(result, user_cancelled));
    previous_window_ = transfer_window_;
    transfer_window_.clear();
    transfer_job_ = nullptr;
    phrase_tries_ = 0;
    emit transfer_ended(result);
}

void app_ZEVload::write_line(const QByteArray& text) {
    if (transfer_window_) {
        transfer_line(text);
        return;
    }
    message_callback(text.constData());
}

void app_ZEVload::OnCancelTransfer() {
    worker_.cancel();
}

bool app_ZEVload::confirm_quit() {
    if (!transfer_running()) return true;
    QMessageBox ask(QMessageBox::Question, QStringLiteral("MVload"),
                    QStringLiteral("A transfer is running. Stop it and quit?"),
                    QMessageBox::Yes | QMessageBox::No, frame_.get());
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes) return false;
    worker_.cancel();
    worker_.wait();
    return true;
}

void app_ZEVload::OnAppAbout() {
    const QString date = build_date();
    dlg_about box(57346, 0, date, frame_.get());
    box.DoModal();
}
