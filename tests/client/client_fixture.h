// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Helpers the client's QtTest programs share: filling the library's fixed
// text fields, reading a transcript, answering the settings sheet, and the
// folders a test of a program's run keeps its keyrings and drive A: in.
#pragma once

#include "dlg_zevload.h"
#include "kestrane.h"
#include "sandbox.h"
#include "viewscrl_base.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QStringList>
#include <QTemporaryDir>

#include <cstring>
#include <filesystem>

namespace kestrane::test {

inline void set_field(char* field, std::size_t size, const char* value) {
    std::strncpy(field, value, size - 1);
    field[size - 1] = '\0';
}

// The transcript's lines; none without a view.
inline QStringList transcript(const viewscrl_base* view) {
    QStringList lines;
    if (view == nullptr) return lines;
    for (int32_t i = 0; i < view->lines.count; ++i)
        lines << QString::fromLatin1(view->lines.data[i].c_str());
    return lines;
}

// A step of the settings sheet: choose a filing method and press OK.
inline auto choose_method(int method) {
    return [method](QWidget* w) {
        auto* sheet = static_cast<dlg_ZEVload*>(w);
        sheet->page_upld_dnld.methods->button(method)->setChecked(true);
        sheet->OnOK();
    };
}

// The library prepares its keyrings once per process: they go into `rings`,
// a folder of this run.
inline bool keyrings_in(QTemporaryDir& rings) {
    if (!rings.isValid()) return false;
    set_field(PGPKM.pubring, sizeof PGPKM.pubring,
              rings.filePath("pubring.pgp").toLocal8Bit().constData());
    set_field(PGPKM.pvtring, sizeof PGPKM.pvtring,
              rings.filePath("secring.pgp").toLocal8Bit().constData());
    return true;
}

// A folder of `box` standing for a blank medium in drive A:, and no drive B:.
inline std::filesystem::path drive_a(sandbox& box) {
    const std::filesystem::path drive = box.root() / "driveA";
    std::filesystem::create_directories(drive);
    box.write("driveA/.kestrane-medium", ""); // stands in for a mounted medium
    box.setenv("KESTRANE_DRIVE_A", drive.c_str());
    box.unsetenv("KESTRANE_DRIVE_B");
    return drive;
}

} // namespace kestrane::test

#define SET(field, value) kestrane::test::set_field(field, sizeof field, value)
