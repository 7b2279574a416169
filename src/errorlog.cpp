// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "errorlog.h"

#include "durableio.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cerrno>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AccountingPrivate {

const QString ErrorLog::fileName = QStringLiteral("accounting.errors");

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
    // thread-safely: the first log of the process renders one timestamp
    // inside a static's one-time initialisation, which other threads wait
    // for, and each log one more with its own locale as it opens.
    static const bool localeDataReady = [] {
        timestamp(QDateTime::fromMSecsSinceEpoch(systemClock()), QLocale::system());
        return true;
    }();
    Q_UNUSED(localeDataReady)
    timestamp(QDateTime::fromMSecsSinceEpoch(this->clock()), this->locale);
    int openError = 0;
    fd = DurableIo::openRegular(path, O_WRONLY | O_APPEND | O_CREAT, openError);
    if (fd == -1)
        error = DurableIo::errorText(openError);
}

ErrorLog::~ErrorLog()
{
    if (fd != -1)
        ::close(fd);
}

bool ErrorLog::isOpen() const
{
    return fd != -1;
}

bool ErrorLog::stillNamed() const
{
    struct stat info = {};
    return fd != -1 && ::fstat(fd, &info) == 0 && info.st_nlink > 0;
}

QString ErrorLog::errorString() const
{
    const std::lock_guard<std::mutex> guard(writing);
    return error;
}

// One write() per line keeps the lines of threads and processes logging at
// the same time whole; the lock keeps them whole where the kernel takes a
// line in pieces (a nearly full disk).
bool ErrorLog::write(const QString& message, const QString& where)
{
    if (fd == -1)
        return false;
    const QByteArray entry = formatEntry(QDateTime::fromMSecsSinceEpoch(clock()), locale, where, message);
    const std::lock_guard<std::mutex> guard(writing);
    qint64 done = 0;
    while (done < entry.size()) {
        const ssize_t n = ::write(fd, entry.constData() + done, size_t(entry.size() - done));
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = DurableIo::errorText(n == -1 ? errno : ENOSPC);
            return false;
        }
        done += n;
    }
    if (::fsync(fd) != 0) {
        error = DurableIo::errorText(errno);
        return false;
    }
    error.clear();
    return true;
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

QString ErrorLog::pathIn(const QString& ledgerDirectory)
{
    return ledgerDirectory + QLatin1Char('/') + fileName;
}

} // namespace AccountingPrivate
