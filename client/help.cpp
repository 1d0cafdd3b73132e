// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "help.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

int help_mode = -1;

QString help_page_path() {
    const QFileInfo program(QCoreApplication::applicationFilePath());
    const QString name = program.completeBaseName() + QStringLiteral(".html");
    const QString beside = program.absolutePath() + QLatin1Char('/') + name;
    // Installed, the page lies in the prefix's data folder: <prefix>/share/kestrane/.
    const QString installed =
        QDir::cleanPath(program.absolutePath() + QStringLiteral("/../share/kestrane/") + name);
    return QFileInfo::exists(beside) || !QFileInfo::exists(installed) ? beside : installed;
}
