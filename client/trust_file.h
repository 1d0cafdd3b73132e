// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// trust_file - the agency's trust file as the client handles it: looked for
// before a transfer over a line asks for a pass phrase or makes a key pair,
// and imported from File > Import Trusted Keys, through the library.
#pragma once

#include <QByteArray>

#include <functional>

class QWidget;

// File > Import Trusted Keys: asks for the agency's published file and
// installs it as this user's trust file, then shows each key's user id and
// fingerprint to compare with what the agency published, or why nothing was
// installed. True when it was installed.
bool import_trusted_keys(QWidget* owner);

// Before a transfer over a line: true when there is a trust file. Without
// one, hands the library's "Trusted key file not found (looked in ...)" to
// `note`, says in a box what to do and offers the import; true when the
// filer imported one there.
bool trust_file_ready(QWidget* owner, const std::function<void(const QByteArray&)>& note);
