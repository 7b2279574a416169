// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QElapsedTimer>
#include <QString>

// A line on standard error that says how far a long run has got, rewritten in
// place: only when standard error is a terminal, and only once the run has
// taken more than a second, so that short runs and scripts see nothing.
class ProgressLine
{
public:
    explicit ProgressLine(const QString& command);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(const QString& file, qint64 done, qint64 total);
    // Clears the line, if one was shown.
    void finish();

private:
    const QString command;
    const bool enabled;
    QElapsedTimer started;
    qint64 lastShown = -1;
    int shownWidth = 0;
};
