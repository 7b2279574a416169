// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <functional>

class QByteArray;
class QDateTime;

namespace AccountingPrivate {

// An error log: a text file that grows by one line per failure,
//
//     Tue Oct 19 09:05:00 2021 [ where ] : message
//
// the time in local time with the locale's short day and month names. Each
// line is written in one call and is flushed and synced when write() returns.
// The file is opened for appending: every line goes to the end of the file as
// it is then, whoever else wrote to it.
//
// A process logs into one of these, processLog(). Instances of their own,
// given a clock and a locale, write the same lines to any file.
class ErrorLog
{
public:
    // Milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    // Opens path, creating the file when it is missing. A log that could not
    // be opened stays closed and writes nothing.
    explicit ErrorLog(const QString& path, Clock clock = systemClock, const QLocale& locale = QLocale::system());
    ~ErrorLog();
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    bool isOpen() const;
    // One line, at the clock's time; safe to call from several threads. True
    // once the line reached the file and was synced.
    bool write(const QString& message, const QString& where);

    // The current time, through a 64-bit time_t on every target.
    static qint64 systemClock();
    // One line as it is written, its line feed included: the three texts in
    // the local 8-bit encoding, each up to its first zero byte.
    static QByteArray formatEntry(const QDateTime& time, const QLocale& locale, const QString& where,
                                  const QString& message);

    // The file name of the process's log in its directory: accounting.errors.
    static const QString processLogFileName;
    // The process's log, processLogFileName in the directory of the first
    // call, opened then with the system clock and locale. Every later call,
    // from any thread and with any directory, gets that same log; one that
    // could not be opened stays closed for the rest of the process.
    static ErrorLog& processLog(const QString& directory);

private:
    const Clock clock;
    const QLocale locale;
    FILE* stream = nullptr;
};

} // namespace AccountingPrivate
