// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The ledger directory's error log, accounting.errors, as the audit reads
// it: a line at a time, keeping only the entries that explain a finding,
// and its size and SHA-256 for the evidence record. Each entry reads
// "<time> [ <where> ] : <message>"; docs/ledger-format.md, "What the error
// log explains", lists the messages looked for. They are the library's
// logged texts, which stored logs keep byte for byte.
class ErrorLogReading
{
public:
    // False on an I/O error, or when something other than a regular file
    // stands under the name; a missing log is no error.
    bool read(const QString& path, QString& error);

    bool exists() const { return present; }
    qint64 size() const { return bytes; }
    QByteArray sha256() const { return digest; }
    qint64 entries() const { return entryCount; }

    // The last logged failure of a write or sync of a ledger or the backup
    // file (empty when none), and how many were logged.
    QString lastWriteFailure() const { return writeFailure; }
    qint64 writeFailures() const { return writeFailureCount; }
    // The last entry saying that this ledger file could not grow or was
    // removed or replaced while open: why the library left it.
    QString fileLeft(const QString& fileName) const { return filesLeft.value(fileName); }
    // The last entry saying that the serial number was changed at a start.
    QString serialNumberChanged() const { return serialChange; }

private:
    void readEntry(const QByteArray& bytesRead);

    bool present = false;
    qint64 bytes = 0;
    QByteArray digest;
    qint64 entryCount = 0;
    QString writeFailure;
    qint64 writeFailureCount = 0;
    QHash<QString, QString> filesLeft;
    QString serialChange;
};
