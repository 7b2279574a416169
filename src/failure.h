// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

namespace AccountingPrivate {

// Why something failed, as the host is told: the text (the file and the
// system's reason where a file was refused) and the errno of the system call
// that failed, 0 when the library refused on its own.
struct Failure
{
    int systemError = 0;
    QString text;

    bool isEmpty() const { return text.isEmpty(); }
};

// The start-up failures a host tells apart, by the situation start-up met.
// The values are Accounter::Error's.
enum class StartUpError {
    None = 0,
    LedgerHeld = 1,
    DirectoryMissing = 2,
    NotWritable = 3,
    NoSpace = 4,
    SerialNumberTooLong = 5,
    NotARegularFile = 6,
    ErrorLogUnusable = 7,
    Other = 8,
};

// What a refused open, create or write of a file means for a host, from the
// errno it failed with (DurableIo's own values included).
StartUpError startUpErrorFor(int systemError);

} // namespace AccountingPrivate
