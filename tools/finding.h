// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QJsonObject>
#include <QString>

// One thing an audit found: where it is, what it is, how much it matters, and
// the values behind it. line counts from 1; it is 0 for a finding about a
// whole file. expected and found hold the values the message quotes, amounts
// and totals in hundredths, for scripts (docs/report-json.md lists them).
struct Finding
{
    // error: tampering or loss; warning: something to look into that need
    // not be either; notice: what the library itself leaves after a power cut
    // or a failed write, with nothing acknowledged lost.
    enum class Severity { Error, Warning, Notice };

    QString file;
    qint64 line = 0;
    QString kind;
    Severity severity = Severity::Error;
    QString message;
    QJsonObject expected;
    QJsonObject found;
    // The entry of the ledger's error log that explains it, if any.
    QString errorLogEntry;

    static QString severityName(Severity severity);
    QJsonObject toJson() const;
};
