// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "error_box.h"

#include "dlg_about.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>

namespace {

// What a title bar takes beside its caption: the icon and the close button,
// with room to spare for the window manager's padding.
constexpr int title_bar_extra_px = 130;

const QString check_host = QStringLiteral(" Check the host on the Configure page.");

} // namespace

QString plain_words(const QString& caption, const QString& text, const QString& host) {
    if (caption == QLatin1String("PGP Error") && text.contains(QLatin1String("keyrings")))
        return QStringLiteral("The local key pair could not be prepared. The transcript of the "
                              "filing window says why.");
    if (!caption.startsWith(QLatin1String("ERROR "))) return {};
    bool number = false;
    const int code = caption.mid(6).toInt(&number);
    if (!number) return {};
    const QString at = host.isEmpty() ? QStringLiteral("the host set") : host;
    switch (code) {
    case 10061:
        return QStringLiteral("No filing service answered at %1.").arg(at) + check_host;
    case 11001:
    case 11002:
    case 11004:
        return QStringLiteral("The host %1 was not found.").arg(at) + check_host;
    case 10060:
        return QStringLiteral("The filing service at %1 did not answer in time. Try again "
                              "later.")
                   .arg(at) +
               check_host;
    case 10051:
    case 10065:
        return QStringLiteral("The network cannot reach %1. Check the network connection.")
                   .arg(at) +
               check_host;
    case 10053:
    case 10054:
        return QStringLiteral("The filing service at %1 closed the connection. Try again later.")
            .arg(at);
    default:
        return {};
    }
}

void fit_title(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    const int wanted =
        QFontMetrics(caption_font()).horizontalAdvance(box.windowTitle()) + title_bar_extra_px;
    // A message box sizes itself to its layout: a spacer as wide as the
    // title across every column makes the layout that wide.
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void dress_library_box(QMessageBox& box, const QString& host) {
    box.setObjectName(QStringLiteral("library_box"));
    const QString own = box.text().trimmed();
    if (const QString plain = plain_words(box.windowTitle(), own, host); !plain.isEmpty()) {
        box.setText(plain);
        box.setInformativeText(own);
    }
    fit_title(box);
}
