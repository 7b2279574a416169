// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "finding.h"

#include <QList>
#include <QMap>

// The findings of one audit: every one counted, by kind and by severity, and
// the first limit of them kept for the report (0: all), so that a ledger
// whose every line fails costs counters, not memory.
class FindingList
{
public:
    explicit FindingList(qint64 limit);

    void add(const Finding& finding);
    // Kept whatever the limit, ahead of the others: what a reader must see
    // first to make sense of the rest.
    void addFirst(const Finding& finding);

    const QList<Finding>& kept() const { return findings; }
    qint64 total() const { return all; }
    qint64 omitted() const { return all - qint64(findings.size()); }
    qint64 count(Finding::Severity severity) const;
    const QMap<QString, qint64>& perKind() const { return kinds; }
    // No errors or warnings, and no notices either when strict.
    bool passes(bool strict) const;

private:
    void countIn(const Finding& finding);

    const qint64 limit;
    QList<Finding> findings;
    qint64 all = 0;
    qint64 errors = 0;
    qint64 warnings = 0;
    qint64 notices = 0;
    QMap<QString, qint64> kinds;
};
