#include "help.h"

#include <QCoreApplication>
#include <QFileInfo>

int help_mode = -1;

QString help_page_path() {
    const QFileInfo program(QCoreApplication::applicationFilePath());
    return program.absolutePath() + QLatin1Char('/') + program.completeBaseName() +
           QStringLiteral(".html");
}
