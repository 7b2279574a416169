// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "progressline.h"

#include <cstdio>

#include <unistd.h>

namespace {
// Limits how often the status line is drawn and remembers its width, so that the next update or
// finish() can overwrite it completely. The destructor also calls finish(), which clears a line
// left by an early return.
constexpr qint64 quietMilliseconds = 1000;
constexpr qint64 refreshMilliseconds = 250;
constexpr qint64 megabyte = qint64(1000) * 1000;
} // namespace

ProgressLine::ProgressLine(const QString& command)
    : command(command)
    , enabled(::isatty(STDERR_FILENO) == 1)
{
    started.start();
}

ProgressLine::~ProgressLine()
{
    finish();
}

void ProgressLine::update(const QString& file, qint64 done, qint64 total)
{
    if (!enabled)
        return;
    const qint64 now = started.elapsed();
    // A negative lastShown means nothing was drawn yet. After a draw at 1000 ms, a call at 1200 is
    // skipped and one at 1250 draws.
    if (now < quietMilliseconds || (lastShown >= 0 && now - lastShown < refreshMilliseconds))
        return;
    lastShown = now;
    // A total of zero counts as complete, which avoids dividing by zero.
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    const QString text = QStringLiteral("accounting %1: %2: %3 of %4 MB (%5%)")
                             .arg(command, file)
                             .arg(done / megabyte)
                             .arg(total / megabyte)
                             .arg(percent);
    // Padding to the previous width blanks the tail of a longer line; longer text is not cut.
    const QByteArray bytes = (QLatin1Char('\r') + text.leftJustified(shownWidth)).toUtf8();
    shownWidth = int(text.size());
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void ProgressLine::finish()
{
    // Makes a repeated call harmless, such as the destructor's after an explicit finish().
    if (shownWidth == 0)
        return;
    const QByteArray blank = (QLatin1Char('\r') + QString(shownWidth, QLatin1Char(' ')) + QLatin1Char('\r')).toUtf8();
    std::fwrite(blank.constData(), 1, size_t(blank.size()), stderr);
    std::fflush(stderr);
    shownWidth = 0;
}
