// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "progressline.h"

#include "filenames.h"

#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace {
// Prints a run's progress to standard error, as one line rewritten in place on a terminal or as
// separate lines elsewhere. The constructor fixes that choice and starts the clock; update() drops
// calls that come too early or too soon after the last line shown, and text() does the arithmetic.
// The last terminal line's width is kept so that the next line, or finish(), can cover it.
constexpr qint64 quietMilliseconds = 1000;
constexpr qint64 refreshMilliseconds = 250;
// Where standard error is a file or a pipe, a line a second is plenty.
constexpr qint64 logMilliseconds = 1000;
constexpr qint64 megabyte = qint64(1000) * 1000;

QString duration(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    // The remainder is cut off, not rounded: 3725 s gives 1 h 2 min.
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
}
} // namespace

ProgressLine::ProgressLine(const QString& command, Mode mode)
    : command(command)
    , enabled(mode == Mode::Always || (mode == Mode::Terminal && ::isatty(STDERR_FILENO) == 1))
    , terminal(::isatty(STDERR_FILENO) == 1)
{
    started.start();
}

ProgressLine::~ProgressLine()
{
    finish();
}

QString ProgressLine::text(const QString& command, const QString& file, qint64 done, qint64 total, qint64 milliseconds)
{
    // An empty input counts as complete, which also avoids a division by zero.
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    QString line = QStringLiteral("accounting %1: %2: %3 of %4 MB (%5%)")
                       .arg(command, FileNames::shown(file))
                       .arg(done / megabyte)
                       .arg(total / megabyte)
                       .arg(percent);
    if (milliseconds <= 0 || done <= 0)
        return line;
    // Bytes per second so far; the rest at the same rate.
    const double rate = double(done) * 1000.0 / double(milliseconds);
    // 300 of 1200 MB after 4000 ms is 75 MB/s, so the other 900 MB take 12 s.
    const auto left = qint64(std::llround(double(qMax<qint64>(0, total - done)) / rate));
    return line + QStringLiteral(", %1 MB/s, %2 left").arg(rate / double(megabyte), 0, 'f', 1).arg(duration(left));
}

void ProgressLine::update(const QString& file, qint64 done, qint64 total)
{
    if (!enabled)
        return;
    const qint64 now = started.elapsed();
    const qint64 every = terminal ? refreshMilliseconds : logMilliseconds;
    if (now < quietMilliseconds || (lastShown >= 0 && now - lastShown < every))
        return;
    lastShown = now;
    const QString line = text(command, file, done, total, now);
    QByteArray bytes;
    if (terminal) {
        // Padded to the previous line's width, so that a shorter text leaves none of the old tail
        // on screen.
        bytes = (QLatin1Char('\r') + line.leftJustified(shownWidth)).toUtf8();
        shownWidth = int(line.size());
    } else {
        bytes = (line + QLatin1Char('\n')).toUtf8();
    }
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void ProgressLine::finish()
{
    // Still 0 where only log lines were written, and 0 again after a first call, so the destructor
    // adds nothing after an explicit finish().
    if (shownWidth == 0)
        return;
    const QByteArray blank = (QLatin1Char('\r') + QString(shownWidth, QLatin1Char(' ')) + QLatin1Char('\r')).toUtf8();
    std::fwrite(blank.constData(), 1, size_t(blank.size()), stderr);
    std::fflush(stderr);
    shownWidth = 0;
}
