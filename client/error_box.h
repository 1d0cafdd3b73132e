// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// error_box - the library's message boxes as the filer sees them: an error
// the filer can act on gets a plain sentence with the next step above the
// library's own code and text, and every box is wide enough for its title.
#pragma once

#include <QMessageBox>
#include <QString>

// The plain sentence for a box the library shows with `caption` and `text`,
// `host` being the service the transfer talks to; empty when there is none.
// "ERROR 10061" becomes "No filing service answered at <host>. Check the host
// on the Configure page."
QString plain_words(const QString& caption, const QString& text, const QString& host);

// Widens `box` so that its title fits beside a title bar's icon and buttons.
void fit_title(QMessageBox& box);

// A box of the library as the filer sees it: the plain sentence, when there
// is one, above the library's own text, and as wide as its title needs.
void dress_library_box(QMessageBox& box, const QString& host);
