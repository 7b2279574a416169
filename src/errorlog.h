// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <mutex>

class QByteArray;
class QDateTime;

namespace AccountingPrivate {

// An error log: a text file that grows by one line per failure,
//
//     Tue Oct 19 09:05:00 2021 [ where ] : message
//
// the time in local time with the locale's short day and month names. Each
// line is written in one call and is synced when write() returns. The file
// is opened for appending: every line goes to the end of the file as it is
// then, whoever else wrote to it.
//
// Each ledger directory keeps its own, fileName in it: a ledger's auditor
// finds that ledger's failures there and no other's.
class ErrorLog
{
public:
    // Milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    // Opens path, creating the file when it is missing, when it is a regular
    // file: a symbolic link, a FIFO or a directory of that name is not
    // opened (nothing waits, nothing is written elsewhere). A log that could
    // not be opened stays closed, writes nothing, and says why.
    explicit ErrorLog(const QString& path, Clock clock = systemClock, const QLocale& locale = QLocale::system());
    ~ErrorLog();
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    bool isOpen() const;
    // Whether the open file still has a name: a log removed (with its
    // directory, say) takes every later line with it.
    bool stillNamed() const;
    // The system's reason the log could not be opened, or its last write
    // failed; empty when neither.
    QString errorString() const;
    // One line, at the clock's time; safe to call from several threads. True
    // once the line reached the file and was synced.
    bool write(const QString& message, const QString& where);

    // The current time, through a 64-bit time_t on every target.
    static qint64 systemClock();
    // One line as it is written, its line feed included: the three texts in
    // the local 8-bit encoding, each up to its first zero byte.
    static QByteArray formatEntry(const QDateTime& time, const QLocale& locale, const QString& where,
                                  const QString& message);

    // The log's file name in its ledger directory: accounting.errors.
    static const QString fileName;
    static QString pathIn(const QString& ledgerDirectory);

private:
    const Clock clock;
    const QLocale locale;
    mutable std::mutex writing;
    int fd = -1;
    QString error;
};

} // namespace AccountingPrivate
