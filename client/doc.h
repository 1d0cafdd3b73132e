// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// doc - the document of one filing window: a handle on the filing, nothing
// more. It keeps the filing's full path and its display title; the client
// never reads, shows or changes the filing's bytes (the library takes it by
// path). A download window's document starts untitled and later gets the
// remote file's name as its path.
#pragma once

#include <QString>

// The filing windows' document template: window title, document name and
// new-file name empty, then filter, extension, file type and its display name.
inline constexpr const char* doc_template_strings =
    "\n\n\nElectronic filings (*.pdp)\n.PDP\nDAVED.Document\nKestrane-MV Electronic Filing";

// Field `index` (0-based, as listed above) of the template strings.
QString doc_template_string(int index);

class doc {
  public:
    // A new document is titled "Untitled", without a number, since the
    // template's document name is empty.
    doc();

    // Records the path and derives the title from its file-name part.
    void set_path_name(const QString& path);
    const QString& path_name() const { return path_; }
    const QString& title() const { return title_; }

    // Nothing ever sets it: closing a filing window never asks to save.
    bool is_modified() const { return false; }

    // The open check of a filing: opens `path` for reading and closes it
    // again, reading nothing. Returns an empty text when it could be opened,
    // else the message for the cause with the path in place of "%1", such as
    // "%1 was not found.".
    static QString open_failure(const QString& path);

  private:
    QString path_;
    QString title_;
};

// The framework's title of a new document.
inline constexpr const char* untitled_title = "Untitled";
