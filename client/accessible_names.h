// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// accessible_names - the names a screen reader says for the parts of a
// window that Qt leaves unnamed.
#pragma once

class QAbstractScrollArea;
class QString;

// Names the scroll bars of `area` after what they scroll: "<what>, lines"
// for the vertical one and "<what>, across" for the horizontal one. Qt
// makes both whether they show or not, so both are named.
void name_scroll_bars(QAbstractScrollArea& area, const QString& what);
