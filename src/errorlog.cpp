// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "errorlog.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <ctime>
#include <utility>

#include <unistd.h>

namespace AccountingPrivate {

const QString ErrorLog::processLogFileName = QStringLiteral("accounting.errors");

namespace {
// QDateTime's text date with the locale's day and month names, built by hand
// because Qt 6 renders Qt::TextDate in English whatever the locale.
QString timestamp(const QDateTime& time, const QLocale& locale)
{
    const QDate date = time.date();
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(locale.dayName(date.dayOfWeek(), QLocale::ShortFormat),
             locale.monthName(date.month(), QLocale::ShortFormat), QString::number(date.day()),
             time.time().toString(QStringLiteral("hh:mm:ss")), QString::number(date.year()));
}

// A zero byte ends its part, so that the log holds none and stays text; the
// parts after it follow as they would.
QByteArray logText(const QString& text)
{
    QByteArray bytes = text.toLocal8Bit();
    const auto zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return bytes;
}
} // namespace

ErrorLog::ErrorLog(const QString& path, Clock clock, const QLocale& locale)
    : clock(std::move(clock))
    , locale(locale)
{
    // Qt 5 sets up its calendar and locale data on first use, and not
    // thread-safely: render one timestamp while the log opens (for the
    // process's log, inside its one-time initialisation), so that threads
    // logging at the same time find it ready.
    timestamp(QDateTime::fromMSecsSinceEpoch(this->clock()), this->locale);
    // "e" (close-on-exec) keeps the log out of processes the host starts.
    stream = std::fopen(path.toLocal8Bit().constData(), "ae");
}

ErrorLog::~ErrorLog()
{
    if (stream)
        std::fclose(stream);
}

bool ErrorLog::isOpen() const
{
    return stream != nullptr;
}

// The stream is locked for each call on it: one call per line keeps the lines
// of threads logging at the same time whole.
bool ErrorLog::write(const QString& message, const QString& where)
{
    if (!stream)
        return false;
    const QByteArray entry = formatEntry(QDateTime::fromMSecsSinceEpoch(clock()), locale, where, message);
    const bool written = std::fwrite(entry.constData(), 1, size_t(entry.size()), stream) == size_t(entry.size());
    const bool flushed = std::fflush(stream) == 0;
    return ::fsync(fileno(stream)) == 0 && written && flushed;
}

// The clock read through the C library, whose time_t is 64 bits wide in
// every build of this library, rather than through a Qt built with a 32-bit
// time_t on some 32-bit targets, where the current time wraps in 2038.
qint64 ErrorLog::systemClock()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

QByteArray ErrorLog::formatEntry(const QDateTime& time, const QLocale& locale, const QString& where,
                                 const QString& message)
{
    QByteArray entry = logText(timestamp(time, locale));
    entry += " [ ";
    entry += logText(where);
    entry += " ] : ";
    entry += logText(message);
    entry += '\n';
    return entry;
}

// The static is initialised once, and thread-safely, by the first call. It is
// never destroyed: a thread may still log while the process exits, and the C
// library flushes the stream at exit.
ErrorLog& ErrorLog::processLog(const QString& directory)
{
    static ErrorLog* const log = new ErrorLog(directory + QLatin1Char('/') + processLogFileName);
    return *log;
}

} // namespace AccountingPrivate
