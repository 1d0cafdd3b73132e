// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// transcript_accessible - what a screen reader sees of a filing window's
// transcript: a read-only, multi-line text with its selection and caret,
// read through the accessibility text interface.
#pragma once

// Installs, once per process, the factory that gives every transcript view
// its accessibility interface.
void install_transcript_accessibility();
