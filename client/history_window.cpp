// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "history_window.h"

#include "doc.h"
#include "dynarray.h"
#include "frame_main.h"
#include "frame_view.h"
#include "sstring.h"
#include "viewscrl_base.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <kestrane.h>

namespace {

// Where each row keeps what its window shows.
constexpr int transcript_role = Qt::UserRole;
// receipt_of reads this back for both the filing window and the clipboard; empty text stands for
// no receipt.
constexpr int receipt_role = Qt::UserRole + 1;
// The whole path, since the File cell shows just its last part.
constexpr int path_role = Qt::UserRole + 2;

// Makes a read-only cell from local 8-bit text. The item has no owner until setItem hands it to
// the table.
QTableWidgetItem* cell(const char* text) {
    auto* item = new QTableWidgetItem(QString::fromLocal8Bit(text));
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// "2026-12-18T18:41:25Z" as "2026-12-18 18:41:25": still sorts as text.
QString shown_time(const char* iso) {
    QString text = QString::fromLatin1(iso);
    // Text that is shorter or has no T at index 10 comes back as it was, so "2026-12-18" stays
    // whole; otherwise whatever follows the 19th character, such as the Z, is cut.
    if (text.size() >= 19 && text[10] == QLatin1Char('T')) {
        text[10] = QLatin1Char(' ');
        text.truncate(19);
    }
    return text;
}

} // namespace

bool confirm_upload_again(QWidget* owner, const QByteArray& file,
                          const std::function<void(const QByteArray&)>& note) {
    char text[KESTRANE_TEXT_SIZE];
    const int16_t found = kestrane_prior_upload(file.constData(), text, sizeof text);
    // An unknown outcome is reported through note and then passes the next test, so the upload
    // goes ahead without a question.
    if (found == KESTRANE_PRIOR_UNKNOWN) note(QByteArray(text));
    if (found != KESTRANE_PRIOR_ACCEPTED) return true;
    QMessageBox ask(QMessageBox::Question, QStringLiteral("MVload"), QString::fromLocal8Bit(text),
                    QMessageBox::Yes | QMessageBox::No, owner);
    ask.setObjectName(QStringLiteral("send_again"));
    // A Return pressed without reading must not send the filing twice.
    ask.setDefaultButton(QMessageBox::No);
    return ask.exec() == QMessageBox::Yes;
}

// The closing reload() depends on what comes before it: the table, the Copy button and the
// connections must exist, because filling the table selects a row and sets the button's state.
// Both widgets are children of the dialog, so Qt deletes them.
history_window::history_window(frame_main* frame)
    : QDialog(frame), frame_(frame), journal_(kestrane_session_new()),
      table_(new QTableWidget(this)),
      copy_(new QPushButton(QStringLiteral("&Copy receipt"), this)) {
    setWindowTitle(QStringLiteral("Filing History"));
    setObjectName(QStringLiteral("filing_history"));
    table_->setColumnCount(column_count);
    table_->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("File"),
                                       QStringLiteral("Agency"), QStringLiteral("Method"),
                                       QStringLiteral("State"), QStringLiteral("Receipt")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setAccessibleName(QStringLiteral("Transfers recorded in the filing journal"));
    copy_->setAccessibleDescription(QStringLiteral("Copies the selected filing's signed receipt"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* open = buttons->addButton(QStringLiteral("&Open"), QDialogButtonBox::ActionRole);
    open->setObjectName(QStringLiteral("open"));
    buttons->addButton(copy_, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(open, &QPushButton::clicked, this, [this] {
        // With no current row, as in an empty table, currentRow() is -1 and Open does nothing.
        if (table_->currentRow() >= 0) open_row(table_->currentRow());
    });
    connect(copy_, &QPushButton::clicked, this, &history_window::copy_receipt);
    connect(table_, &QTableWidget::itemActivated, this,
            [this](QTableWidgetItem* item) { open_row(item->row()); });
    connect(table_, &QTableWidget::itemSelectionChanged, this, &history_window::update_buttons);
    // Return in the table opens its row here, once: the table would pass the
    // key on after activating the row, and the dialog's default button, Open,
    // would open the same row a second time.
    table_->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(buttons);
    resize(760, 360);
    reload();
}

// The session is freed by hand; the widgets go with their parent.
history_window::~history_window() {
    kestrane_session_free(journal_);
}

void history_window::reload() {
    // Sorting stays off while rows are filled: a sorting table may move a row as soon as its sort
    // column is set, and the remaining setItem calls for that row number would then hit another
    // row.
    table_->setSortingEnabled(false);
    table_->setRowCount(0);
    // The journal lies beside the keyrings the client works with. Without a
    // session of its own (out of memory) it reads through the default one.
    if (journal_ != nullptr) *kestrane_session_pgpkm(journal_) = PGPKM;
    // The callback captures nothing, so it converts to a plain function pointer; the table reaches
    // it through context.
    kestrane_session_journal_list(
        journal_, nullptr, nullptr, nullptr, 0,
        [](void* context, const kestrane_journal_entry* e) {
            auto* table = static_cast<QTableWidget*>(context);
            const int row = table->rowCount();
            table->insertRow(row);
            QTableWidgetItem* when = cell("");
            when->setText(shown_time(e->started));
            // The hidden texts hang on the Date cell, so they travel with their row when the user
            // sorts. They are copies, so opening a row does not read the journal again.
            when->setData(transcript_role, QString::fromLocal8Bit(e->transcript));
            when->setData(receipt_role, QString::fromLatin1(e->receipt));
            when->setData(path_role, QString::fromLocal8Bit(e->file));
            table->setItem(row, date, when);
            const QString path = QString::fromLocal8Bit(e->file);
            QTableWidgetItem* name = cell("");
            // Section -1 is what follows the last slash: "/home/a/tax.txt" shows as "tax.txt", and
            // a name without a slash stays whole.
            name->setText(path.section(QLatin1Char('/'), -1));
            name->setToolTip(path);
            table->setItem(row, file, name);
            table->setItem(row, agency, cell(e->agency));
            table->setItem(row, method, cell(e->method));
            table->setItem(row, state, cell(e->state));
            table->setItem(row, receipt, cell(e->receipt_id));
            return 0;
        },
        table_);
    table_->setSortingEnabled(true);
    // The dates run from year down to second, so descending text order puts the newest transfer in
    // row 0, which is selected next.
    table_->sortItems(date, Qt::DescendingOrder);
    table_->resizeColumnsToContents();
    if (table_->rowCount() > 0) table_->selectRow(0);
    // Called directly as well, because an empty journal selects no row and the button must still
    // be disabled.
    update_buttons();
}

QString history_window::receipt_of(int row) const {
    const QTableWidgetItem* when = table_->item(row, date);
    // A row without a Date cell, such as -1 for no current row, gives an empty string, the same
    // answer as a transfer without a receipt.
    return when != nullptr ? when->data(receipt_role).toString() : QString();
}

// Works from the texts stored on the row's Date cell. Returns null, and opens no window, when the
// row has no such cell.
frame_view* history_window::open_row(int row) {
    const QTableWidgetItem* when = table_->item(row, date);
    if (when == nullptr) return nullptr;
    QStringList lines = when->data(transcript_role).toString().split(QLatin1Char('\n'));
    // A closing newline leaves an empty last piece: two lines that both end in a newline split
    // into three. Dropping it avoids a stray blank line, and an empty transcript becomes no lines
    // at all.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    const QString signed_receipt = receipt_of(row);
    if (!signed_receipt.isEmpty()) {
        lines << QString() << QStringLiteral("Signed receipt:");
        QStringList receipt_lines = signed_receipt.split(QLatin1Char('\n'));
        if (!receipt_lines.isEmpty() && receipt_lines.last().isEmpty()) receipt_lines.removeLast();
        lines << receipt_lines;
    }
    frame_view* window = frame_->new_filing();
    window->document()->set_path_name(when->data(path_role).toString());
    window->setWindowTitle(window->document()->title());
    dynarray<sstring> text(static_cast<int32_t>(lines.size()));
    for (int i = 0; i < lines.size(); ++i) text.at(i) = lines[i].toLocal8Bit().constData();
    window->view()->append_lines(text);
    return window;
}

bool history_window::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the keypad arrives with KeypadModifier set, so that bit is masked out. Return
        // with Ctrl, Shift or Alt goes on to the base class.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (table_->currentRow() >= 0) open_row(table_->currentRow());
            // The key is swallowed even when no row is current, so it does not reach the dialog's
            // default button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void history_window::copy_receipt() {
    const QString text = receipt_of(table_->currentRow());
    // The button is disabled in this case, but the method is public and can be called without a
    // receipt at hand; the clipboard then keeps what it held.
    if (text.isEmpty()) {
        QApplication::beep();
        return;
    }
    QApplication::clipboard()->setText(text);
}

void history_window::update_buttons() {
    // Tests the current row, the same one copy_receipt reads, so button and action agree.
    copy_->setEnabled(table_->currentRow() >= 0 && !receipt_of(table_->currentRow()).isEmpty());
}
