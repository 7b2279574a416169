// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QElapsedTimer>
#include <QString>

// A line on standard error that says how far a long run has got, how fast
// it reads and how long it has left, rewritten in place. By default only
// when standard error is a terminal, and only once the run has taken more
// than a second, so that short runs and scripts see nothing; --progress
// shows it anyway (a line per update where standard error is no terminal),
// --quiet never.
class ProgressLine
{
public:
    enum class Mode { Terminal, Always, Never };

    explicit ProgressLine(const QString& command, Mode mode = Mode::Terminal);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(const QString& file, qint64 done, qint64 total);
    // Clears the line, if one was shown.
    void finish();

    // "accounting verify: accounting3.csv: 412 of 1024 MB (40%), 95 MB/s,
    // 6 s left": what update() shows after milliseconds.
    static QString text(const QString& command, const QString& file, qint64 done, qint64 total, qint64 milliseconds);

private:
    const QString command;
    const bool enabled;
    const bool terminal;
    QElapsedTimer started;
    qint64 lastShown = -1;
    int shownWidth = 0;
};
