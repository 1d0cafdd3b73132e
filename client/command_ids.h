// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Command and indicator identifiers of the client. Their values are those of
// the classic framework, which the help, prompt and status-bar tables use.
#pragma once

enum command_id : int {
    ID_SEPARATOR = 0,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_PRINT = 57607,
    ID_TRANSFER_CANCEL = 32800, // File > Cancel Transfer, Escape
    ID_FILE_MRU_FILE1 = 57616,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_HELP_FINDER = 57667,
    ID_CONTEXT_HELP = 57669,
    ID_HELP = 57670,
    ID_DEFAULT_HELP = 57671,
    ID_INDICATOR_PROGRESS = 59143,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

// The prompt of a command: the status-bar text, then after "\n" the
// tooltip. Empty for a command without one.
const char* command_prompt(int id);

class QIcon;

// The toolbar image of a command (16 x 15 pixels), or a null icon.
QIcon command_image(int id);

// The icon of the program and of its filing windows.
QIcon program_icon();
