// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "accessible_names.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QString>

// Sets accessible names on the scroll bar objects the area holds now, so a bar installed later
// with setVerticalScrollBar or setHorizontalScrollBar needs another call.
void name_scroll_bars(QAbstractScrollArea& area, const QString& what) {
    area.verticalScrollBar()->setAccessibleName(what + QStringLiteral(", lines"));
    area.horizontalScrollBar()->setAccessibleName(what + QStringLiteral(", across"));
}
