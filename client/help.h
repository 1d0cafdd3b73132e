// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The help commands and what they open. The help is an HTML page named like
// the program, <program name>.html: beside the program in the build and in a
// portable tree, in <prefix>/share/kestrane/ when installed.
#pragma once

#include <QString>

// What the help commands do: below 0 nothing, 0 open the help page at its
// contents, above 0 the finder and context-help variants. Start-up sets it to 0.
extern int help_mode;

// Full path of the help page: beside the program unless only the installed one exists.
QString help_page_path();

class QDialog;
class QUrl;
class QWidget;

// Shows `page` in the program's own help window (made on first use, owned by
// `owner`), for a desktop without a browser; returns the window.
QDialog* show_help_viewer(QWidget* owner, const QUrl& page);

// Opens `page` in the desktop's browser (xdg-open); when there is none, or
// it reports that it could not open the page, in the help window instead.
void open_help_page(QWidget* owner, const QUrl& page);
