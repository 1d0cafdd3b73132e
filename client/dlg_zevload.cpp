// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "dlg_zevload.h"

#include "kestrane.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

std::function<void(QWidget*, const QString&)> sheet_message = [](QWidget* owner,
                                                                 const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Settings"), text, QMessageBox::Ok, owner);
    box.setObjectName(QStringLiteral("sheet_message"));
    box.exec();
};

namespace {

// Thrown by data_exchange::fail in a strict exchange, caught by UpdateData:
// the exchange ends there.
struct exchange_failed {};

QString latin1(const char* text) {
    return QString::fromLatin1(text);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Dialog units of the 8-point dialog font, as the classic dialog templates count them.
QSize dialog_base_units(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Dividing the width of 52 letters by 26 gives twice the average, which is then halved with
    // rounding: 312 pixels give 12, then 13 / 2 = 6.
    const int classic = (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2;
    // A stand-in font may be wider than the one the templates were laid out
    // for: the units then grow until the longest label fits its column.
    const int longest = metrics.horizontalAdvance(QStringLiteral("Private keyring file")) + 4;
    // The division rounds up, so that label_cx units hold the longest label. For a label of 90
    // pixels it gives 416 / 57 = 7, and 57 * 7 / 4 = 99 pixels suffice where 6 would give only 85.
    return {std::max(classic, (longest * 4 + 56) / 57), metrics.height()};
}

QFont dialog_font() {
    // Where the classic dialog font is missing, Liberation Sans keeps its
    // proportions closest, so that the labels fit their columns.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Template sizes, in dialog units.
constexpr int page_cx = 195;
constexpr int page_cy = 127;
constexpr int label_x = 14;
constexpr int label_cx = 57;
constexpr int edit_x = 74;
constexpr int edit_cx = 108;
constexpr int row_cy = 12;

// Reads a decimal integer the way the framework's integer exchange does:
// blanks around it, an optional sign, digits, nothing else.
bool parse_int32(const QString& text, int32_t& value) {
    bool ok = false;
    // Parsing in 64 bits lets the range test see values just outside 32 bits: "2147483648"
    // converts, then is refused. On failure the caller's value stays untouched.
    const long long v = text.trimmed().toLongLong(&ok, 10);
    if (!ok || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// The framework's integer exchange with edit `id`.
void int_exchange(data_exchange& dx, property_page& page, int id, int32_t& value) {
    dx.prepare_edit_ctrl(id);
    QLineEdit* edit = page.edit(id);
    if (!dx.saving()) {
        edit->setText(QString::number(value));
        return;
    }
    int32_t typed = 0;
    if (!parse_int32(edit->text(), typed)) {
        dx.fail(QStringLiteral("%1: Please enter an integer.").arg(page.field_name(id)));
        return;
    }
    value = typed;
}

} // namespace

void data_exchange::fail(const QString& message, bool missing) {
    if (missing && !strict_) return;
    message_ = message;
    throw exchange_failed{};
}

void field_fail(data_exchange& dx, int id, bool is_edit, const QString& message, bool missing) {
    if (is_edit)
        dx.prepare_edit_ctrl(id);
    else
        dx.prepare_ctrl(id);
    dx.fail(message, missing);
}

void field_fail(data_exchange& dx, int id, bool is_edit) {
    const auto* page = static_cast<const property_page*>(dx.page());
    QString message = QStringLiteral("%1 is required.").arg(page->field_name(id));
    // A field the sheet shows disabled comes from the settings file.
    if (const QWidget* control = page->control(id); control != nullptr && !control->isEnabled())
        message += QStringLiteral(" It is kept in the settings file and cannot be changed here.");
    field_fail(dx, id, is_edit, message, true);
}

void text_exchange(data_exchange& dx, int id, sstring& string, int max_chars) {
    auto* page = static_cast<property_page*>(dx.page());
    QLineEdit* edit = page->edit(id);
    dx.prepare_edit_ctrl(id);
    if (!dx.saving()) {
        edit->setText(latin1(string.c_str()));
        if (max_chars >= 0) edit->setMaxLength(max_chars);
        return;
    }
    const QString typed = edit->text();
    const QString name = page->field_name(id);
    if (max_chars >= 0 && typed.size() > max_chars) {
        dx.fail(QStringLiteral("%1: Please enter no more than %2 characters.")
                    .arg(name)
                    .arg(max_chars));
        return;
    }
    // The records hold 8-bit Latin-1 texts: a character they cannot hold
    // would be stored as something else, so it is refused like a quote.
    for (const QChar c : typed) {
        if (c == QLatin1Char('"')) {
            field_fail(dx, id, true,
                       QStringLiteral("%1 may not contain a double quote.").arg(name));
            return;
        }
        if (c.unicode() > 0xFF || c.unicode() == 0) {
            field_fail(dx, id, true,
                       QStringLiteral("%1 may hold only Latin-1 characters.").arg(name));
            return;
        }
    }
    std::string text = typed.toLatin1().toStdString();
    std::size_t begin = 0;
    while (begin < text.size() && is_blank(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && is_blank(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
    for (char& c : text)
        if (is_blank(c)) c = ' ';
    string = text.c_str();
}

void text_field(data_exchange& dx, int id, char* buffer, int size, bool required) {
    sstring string(buffer);
    // One byte is kept for the terminator: a field of 64 bytes takes at most 63 characters.
    text_exchange(dx, id, string, size - 1);
    // Tested before the copy, so a refused empty text leaves the record as it was.
    if (dx.saving() && required && string.empty()) field_fail(dx, id, true);
    // strncpy fills the rest of the field with zero bytes, so no tail of a longer earlier text
    // stays behind. The copy runs on loading too.
    std::strncpy(buffer, string.c_str(), static_cast<std::size_t>(size - 1));
    buffer[size - 1] = '\0';
}

// ---- pages ----

property_page::property_page(int32_t page_mode, QWidget* parent)
    : QWidget(parent), mode(page_mode) {
    setFont(dialog_font());
    const QSize units = dialog_base_units(font());
    // Horizontal units are quarters of the base width and vertical ones eighths of the font
    // height: with a base of 6 x 13 the page is at least 292 x 206 pixels.
    setMinimumSize(page_cx * units.width() / 4, page_cy * units.height() / 8);
}

void property_page::place(QWidget* w, int x, int y, int cx, int cy) {
    const QSize units = dialog_base_units(font());
    w->setGeometry(x * units.width() / 4, y * units.height() / 8, cx * units.width() / 4,
                   cy * units.height() / 8);
}

QLineEdit* property_page::add_edit(int id, int x, int y) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("edit%1").arg(id));
    place(edit, x, y, edit_cx, row_cy);
    controls_[id] = edit;
    return edit;
}

void set_label_text(QLabel* label, const QString& text) {
    label->setText(text);
    // A screen reader names the field after its label, as it is now.
    if (QWidget* field = label->buddy()) field->setAccessibleName(QString(text).remove('&'));
}

QLabel* property_page::add_label(int id, const char* text, int x, int y, QWidget* buddy) {
    auto* label = new QLabel(this);
    label->setBuddy(buddy);
    set_label_text(label, latin1(text));
    place(label, x, y + 2, label_cx, row_cy - 2);
    if (id != 0) {
        label->setObjectName(QStringLiteral("label%1").arg(id));
        controls_[id] = label;
    }
    return label;
}

QWidget* property_page::control(int id) const {
    const auto found = controls_.find(id);
    return found != controls_.end() ? found->second : nullptr;
}

QLineEdit* property_page::edit(int id) const {
    // Yields null both for an unknown identifier and for a control of another kind, such as a
    // radio button.
    return qobject_cast<QLineEdit*>(control(id));
}

QLabel* property_page::label(int id) const {
    return qobject_cast<QLabel*>(control(id));
}

QString property_page::field_name(int id) const {
    const QWidget* field = control(id);
    if (field == nullptr) return {};
    if (qobject_cast<const QRadioButton*>(field) != nullptr) return QStringLiteral("Filing Method");
    for (const QLabel* l : findChildren<QLabel*>())
        if (l->buddy() == field) return l->text().remove(QLatin1Char('&'));
    return field->accessibleName();
}

bool property_page::UpdateData(bool save, bool strict) {
    data_exchange dx(this, save, strict);
    try {
        DoDataExchange(dx);
        return true;
    } catch (const exchange_failed&) {
        failed_id_ = dx.failing();
        failed_is_edit_ = dx.failing_is_edit();
        failure_ = dx.message();
        focus_failed();
        return false;
    }
}

void property_page::focus_failed() {
    if (QWidget* failed = control(failed_id_)) {
        failed->setFocus(Qt::OtherFocusReason);
        if (failed_is_edit_)
            if (auto* e = qobject_cast<QLineEdit*>(failed)) e->selectAll();
    }
}

// Template 102: filer information and filing method.
dlgpg_upld_dnld::dlgpg_upld_dnld(int32_t page_mode, QWidget* parent)
    : property_page(page_mode, parent) {
    place(new QGroupBox(QStringLiteral("Filer information"), this), 7, 4, 181, 72);
    const struct {
        int id;
        const char* label;
    } filer_rows[] = {{1000, "&Password"}, {1006, "&ID"}, {1007, "&Fax"}, {1008, "&e-mail"}};
    int y = 16;
    for (const auto& row : filer_rows) {
        QLineEdit* e = add_edit(row.id, edit_x, y);
        add_label(0, row.label, label_x, y, e);
        y += 15;
    }
    edit(1000)->setEchoMode(QLineEdit::Password);

    place(new QGroupBox(QStringLiteral("Filing Method"), this), 7, 79, 181, 27);
    methods = new QButtonGroup(this);
    const char* method_labels[] = {"&TCP/IP", "&Dialup", "&A:", "&B:"};
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(latin1(method_labels[i]), this);
        radio->setObjectName(QStringLiteral("radio%1").arg(1002 + i));
        place(radio, 14 + i * 43, 90, 40, 11);
        methods->addButton(radio, i);
        controls_[1002 + i] = radio;
    }
    QLineEdit* e = add_edit(1001, edit_x, 110);
    add_label(1009, "This filing a&mends", label_x, 110, e);
    methods->button(0)->setAccessibleDescription(QStringLiteral("Filing Method"));
}

QString dlgpg_upld_dnld::caption() const {
    return mode == mode_upload ? QStringLiteral("Upload") : QStringLiteral("Download");
}

void dlgpg_upld_dnld::OnInitDialog() {
    property_page::OnInitDialog();
    const bool up = mode == mode_upload;
    // A download takes the filer's password and id too: with them the
    // service also hands out the filer's own files. Edit 1001 is the amended
    // filing of an upload and the remote file of a download, typed in both.
    for (const int id : {1007, 1008, 1004, 1005}) control(id)->setEnabled(up);
    set_label_text(label(1009), up ? QStringLiteral("This filing a&mends")
                                   : QStringLiteral("&Remote file to get"));
}

void dlgpg_upld_dnld::DoDataExchange(data_exchange& dx) {
    if (mode == mode_download &&
        (INI.Comm_Method == KESTRANE_METHOD_DRIVE_A || INI.Comm_Method == KESTRANE_METHOD_DRIVE_B))
        INI.Comm_Method = -1;

    dx.prepare_ctrl(1002);
    if (dx.saving()) {
        INI.Comm_Method = methods->checkedId();
    } else {
        // An exclusive group never lets go of its last button by itself.
        methods->setExclusive(false);
        for (QAbstractButton* b : methods->buttons())
            b->setChecked(methods->id(b) == INI.Comm_Method);
        methods->setExclusive(true);
    }
    if (dx.saving() && INI.Comm_Method == -1)
        field_fail(dx, 1002, false, QStringLiteral("Please choose a Filing Method."), true);

    const bool required = mode == mode_upload && (INI.Comm_Method == KESTRANE_METHOD_TCPIP ||
                                                  INI.Comm_Method == KESTRANE_METHOD_DIALUP);
    text_field(dx, 1000, INI.FilerPassword, sizeof INI.FilerPassword, required);
    text_field(dx, 1006, INI.FilerID, sizeof INI.FilerID, required);
    // An empty password downloads a public file; a password needs the id it belongs to.
    if (dx.saving() && mode == mode_download && INI.FilerPassword[0] != '\0' &&
        INI.FilerID[0] == '\0')
        field_fail(dx, 1006, true, QStringLiteral("ID is required with a password."), true);
    text_field(dx, 1007, INI.FilerFAX, sizeof INI.FilerFAX, false);
    text_field(dx, 1008, INI.FilerEmail, sizeof INI.FilerEmail, false);
    // An upload over a line needs at least one way of reaching the filer.
    if (dx.saving() && required && INI.FilerFAX[0] == '\0' && INI.FilerEmail[0] == '\0')
        field_fail(dx, 1007, true,
                   QStringLiteral("Fax or e-mail is required: the agency answers there."), true);
    if (mode == mode_upload)
        text_field(dx, 1001, INI.SuperID, sizeof INI.SuperID, false);
    else
        text_field(dx, 1001, INI.FileReq, sizeof INI.FileReq, false);
    if (dx.saving() && mode == mode_download && INI.FileReq[0] == '\0') field_fail(dx, 1001, true);
}

// Template 103: PGP user, serial line, host or dial string, agency.
dlgpg_config::dlgpg_config(int32_t page_mode, QWidget* parent) : property_page(page_mode, parent) {
    place(new QGroupBox(QStringLiteral("PGP information"), this), 7, 4, 181, 57);
    const struct {
        int id;
        const char* label;
    } pgp_rows[] = {
        {1003, "&User ID"}, {1001, "Pu&blic keyring file"}, {1002, "Pri&vate keyring file"}};
    int y = 16;
    for (const auto& row : pgp_rows) {
        QLineEdit* e = add_edit(row.id, edit_x, y);
        add_label(0, row.label, label_x, y, e);
        y += 15;
    }
    y = 65;
    QLineEdit* port = add_edit(1004, edit_x, y);
    add_label(0, "&COM port", label_x, y, port);
    QLineEdit* baud = add_edit(1005, edit_x, y += 15);
    add_label(0, "Bau&d rate", label_x, y, baud);
    QLineEdit* line = add_edit(1000, edit_x, y += 15);
    add_label(1010, "TCP/I&P hostname", label_x, y, line);
    QLineEdit* agency = add_edit(1009, edit_x, y += 15);
    add_label(0, "Agenc&y ID", label_x, y, agency);
}

void dlgpg_config::DoDataExchange(data_exchange& dx) {
    const bool dialup = INI.Comm_Method == KESTRANE_METHOD_DIALUP;
    control(1004)->setEnabled(dialup);
    control(1005)->setEnabled(dialup);
    const bool required = INI.Comm_Method == KESTRANE_METHOD_TCPIP || dialup;
    set_label_text(label(1010),
                   dialup ? QStringLiteral("Dialu&p string") : QStringLiteral("TCP/I&P hostname"));
    for (const int id : {1003, 1001, 1002}) control(id)->setEnabled(false);

    text_field(dx, 1003, PGPKM.PGPuser, sizeof PGPKM.PGPuser, required);
    int_exchange(dx, *this, 1004, COMstate.COMport);
    if (dx.saving() && COMstate.COMport <= 0)
        field_fail(dx, 1004, true, QStringLiteral("COM port must be 1 or more."));
    int_exchange(dx, *this, 1005, COMstate.COMbaud);
    if (dx.saving() && COMstate.COMbaud <= 0)
        field_fail(dx, 1005, true, QStringLiteral("Baud rate must be 1 or more."));

    const bool up = mode == mode_upload;
    char* line = dialup ? (up ? COMstate.COMdial : COMstate.COMdial_dnld)
                        : (up ? INI.TCPHost : INI.TCPHost_dnld);
    // Every one of the four fields has the same capacity.
    static_assert(sizeof COMstate.COMdial == KESTRANE_TEXT_SIZE);
    static_assert(sizeof INI.TCPHost == KESTRANE_TEXT_SIZE);
    char* entity = up ? INI.Entity : INI.Entity_dnld;
    text_field(dx, 1000, line, KESTRANE_TEXT_SIZE, required);
    text_field(dx, 1009, entity, KESTRANE_TEXT_SIZE, required);
    // A download from a service not named yet is offered the one uploads go
    // to; OK stores what the page shows.
    if (!dx.saving() && !up) {
        const char* upload_line = dialup ? COMstate.COMdial : INI.TCPHost;
        if (line[0] == '\0') edit(1000)->setText(latin1(upload_line));
        if (entity[0] == '\0') edit(1009)->setText(latin1(INI.Entity));
    }
}

// ---- the sheet ----

dlg_ZEVload::dlg_ZEVload(int32_t sheet_mode, QWidget* parent)
    // A fixed dialog: a title and a close button, nothing to minimise or maximise it.
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint),
      mode(sheet_mode), page_upld_dnld(sheet_mode), page_config(sheet_mode) {
    setWindowTitle(QStringLiteral("Settings"));
    setModal(true);
    tabs_ = new QTabWidget(this);
    // addTab makes the tab widget the parent of a page that is also a member of the sheet. Members
    // are destroyed before the sheet's child widgets, and each page then leaves its parent, so it
    // is not deleted twice.
    tabs_->addTab(&page_upld_dnld, page_upld_dnld.caption());
    tabs_->addTab(&page_config, page_config.caption());
    tabs_->setCurrentIndex(0);
    // Connected after the pages are added, because adding the first tab already emits
    // currentChanged and would start an exchange too early.
    connect(tabs_, &QTabWidget::currentChanged, this, &dlg_ZEVload::on_tab_changed);

    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &dlg_ZEVload::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, &dlg_ZEVload::help_requested);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);
    // Keeps the sheet at the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

property_page* dlg_ZEVload::page(int index) const {
    // Null for an index without a tab.
    return qobject_cast<property_page*>(tabs_->widget(index));
}

property_page* dlg_ZEVload::active_page() const {
    return page(tabs_->currentIndex());
}

// The records are emptied before the first page loads; in the other order its edits would still
// show the old password and number.
void dlg_ZEVload::prepare() {
    ::explicit_bzero(INI.FilerPassword, sizeof INI.FilerPassword);
    if (mode == mode_upload) INI.SuperID[0] = '\0';
    // Without this flag, a return from another tab would run on_tab_changed and save old control
    // texts into the records just emptied.
    switching_ = true;
    tabs_->setCurrentIndex(0);
    switching_ = false;
    current_ = 0;
    // Set by hand because on_tab_changed, which otherwise marks a page as created, is bypassed
    // here.
    page_upld_dnld.created = true;
    page_upld_dnld.OnInitDialog();
}

int dlg_ZEVload::DoModal() {
    prepare();
    return exec();
}

bool dlg_ZEVload::set_active_page(int index) {
    // currentChanged is delivered before this call returns, so on_tab_changed may already have put
    // the old tab back. Comparing the index afterwards tells whether the move held.
    tabs_->setCurrentIndex(index);
    return tabs_->currentIndex() == index;
}

QWidget* dlg_ZEVload::first_field() const {
    const dlgpg_upld_dnld& first = page_upld_dnld;
    // In the order a transfer needs them: the password is never stored, so
    // it is the field to type in whenever one is required.
    const bool line =
        INI.Comm_Method == KESTRANE_METHOD_TCPIP || INI.Comm_Method == KESTRANE_METHOD_DIALUP;
    if (mode == mode_upload && line) {
        for (const int id : {1000, 1006, 1008})
            if (QLineEdit* e = first.edit(id); e->isEnabled() && e->text().isEmpty()) return e;
    }
    if (mode == mode_download && first.edit(1001)->text().isEmpty()) return first.edit(1001);
    if (first.methods->checkedId() < 0) return first.methods->button(0);
    return first.edit(1000)->isEnabled() ? first.edit(1000) : first.edit(1001);
}

void dlg_ZEVload::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Typing at once lands in a field, never on the tab bar.
    if (QWidget* field = first_field()) field->setFocus(Qt::OtherFocusReason);
}

void dlg_ZEVload::turn_to(int index) {
    switching_ = true;
    tabs_->setCurrentIndex(index);
    switching_ = false;
    current_ = index;
}

void dlg_ZEVload::on_tab_changed(int index) {
    if (switching_) return;
    // The page being left stores its fields; an empty one the transfer needs
    // is left to OK, a field that cannot be stored keeps the page.
    if (property_page* left = page(current_);
        left != nullptr && left->created && !left->UpdateData(true, false)) {
        refuse(current_);
        return;
    }
    current_ = index;
    property_page* entered = page(index);
    if (entered == nullptr) return;
    if (!entered->created) {
        entered->created = true;
        entered->OnInitDialog();
    } else {
        entered->UpdateData(false);
    }
}

void dlg_ZEVload::refuse(int index) {
    property_page* failed = page(index);
    if (tabs_->currentIndex() != index) turn_to(index);
    failed->focus_failed();
    if (sheet_message) sheet_message(this, failed->failure());
    // The message box took the focus; the field gets it back.
    failed->focus_failed();
}

void dlg_ZEVload::OnOK() {
    const int active = tabs_->currentIndex();
    if (!active_page()->UpdateData(true)) return refuse(active);
    // Every other page, in order, each loaded first when never shown; the
    // first page's method decides what the configure page requires.
    for (int i = 0; i < tabs_->count(); ++i) {
        if (i == active) continue;
        property_page* other = page(i);
        if (!other->created) {
            other->created = true;
            other->OnInitDialog();
        } else {
            other->UpdateData(false);
        }
        if (!other->UpdateData(true)) return refuse(i);
    }
    accept();
}
