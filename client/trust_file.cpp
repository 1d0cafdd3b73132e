// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "trust_file.h"

#include "error_box.h"
#include "kestrane.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringList>

namespace {

// "0123ABCD..." in groups of four, as fingerprints are read out.
QString grouped(const char* fingerprint) {
    const QString digits = QString::fromLatin1(fingerprint);
    QStringList groups;
    // mid() stops at the end of the text, so a length that is no multiple of four leaves a shorter
    // last group: ten digits come out as 4, 4 and 2, and an empty fingerprint gives an empty
    // string.
    for (int at = 0; at < digits.size(); at += 4) groups << digits.mid(at, 4);
    return groups.join(QLatin1Char(' '));
}

// Callback for kestrane_import_trusted_keys. The cast is unchecked, so `context` has to be the
// QStringList that import_trusted_keys passes along with it; each call appends one entry of two
// lines.
void list_key(void* context, const char* user_id, const char* fingerprint) {
    auto* keys = static_cast<QStringList*>(context);
    *keys << QString::fromUtf8(user_id) + QStringLiteral("\nFingerprint: ") + grouped(fingerprint);
}

} // namespace

bool import_trusted_keys(QWidget* owner) {
    QFileDialog open(owner, QStringLiteral("Import Trusted Keys"));
    open.setOption(QFileDialog::DontUseNativeDialog);
    open.setObjectName(QStringLiteral("import_trusted_keys"));
    open.setFileMode(QFileDialog::ExistingFile);
    open.setAcceptMode(QFileDialog::AcceptOpen);
    open.setNameFilters({QStringLiteral("Trust files (*.asc)"), QStringLiteral("All Files (*)")});
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // writableLocation() may return an empty string or a folder that does not exist, and the
    // dialog then starts in the home directory.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    open.setDirectory(folder);
    if (open.exec() != QDialog::Accepted || open.selectedFiles().isEmpty()) return false;

    // The library takes a char path, so the name is converted to the file system's encoding. The
    // array is a named variable because constData() points into it during the call.
    const QByteArray file = QFile::encodeName(open.selectedFiles().constFirst());
    QStringList keys;
    char text[KESTRANE_TEXT_SIZE];
    // Only a return of 1 counts as installed; with any other value the box below shows `text` in
    // place of the keys.
    const bool installed =
        kestrane_import_trusted_keys(file.constData(), &list_key, &keys, text, sizeof text) == 1;
    QMessageBox box(installed ? QMessageBox::Information : QMessageBox::Warning,
                    QStringLiteral("Import Trusted Keys"),
                    installed ? QStringLiteral("Installed the trust file. Compare each "
                                               "fingerprint with the one the agency published:")
                              : QStringLiteral("Nothing was installed."),
                    QMessageBox::Ok, owner);
    box.setObjectName(QStringLiteral("trusted_keys_imported"));
    // Each entry already contains a line break, so a blank line keeps one key apart from the next.
    box.setInformativeText(installed ? keys.join(QStringLiteral("\n\n"))
                                     : QString::fromLocal8Bit(text));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    fit_title(box);
    box.exec();
    return installed;
}

bool trust_file_ready(QWidget* owner, const std::function<void(const QByteArray&)>& note) {
    char text[KESTRANE_TEXT_SIZE];
    if (kestrane_find_trusted_keys(text, sizeof text) == 1) return true;
    note(QByteArray(text));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("No trust file"),
                    QStringLiteral("The agency's trust file is not installed, so the filing "
                                   "service cannot be checked and nothing was sent. Get the "
                                   "file trusted-keys.asc from the agency and import it."),
                    QMessageBox::Cancel, owner);
    box.setObjectName(QStringLiteral("no_trust_file"));
    box.setInformativeText(QString::fromLocal8Bit(text));
    QPushButton* import =
        box.addButton(QStringLiteral("&Import Trusted Keys..."), QMessageBox::AcceptRole);
    box.setDefaultButton(import);
    fit_title(box);
    box.exec();
    // Cancelling the box gives false without opening the file dialog. After the import button, the
    // import's own result decides, so a cancelled file dialog or a failed import gives false too.
    return box.clickedButton() == import && import_trusted_keys(owner);
}
