// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "findinglist.h"

// Tallies audit findings by kind and severity while holding a bounded list of them for the report.
// Both ways of adding go through countIn() first, so the counts also cover findings the list
// leaves out.
FindingList::FindingList(qint64 limit)
    : limit(limit)
{
}

void FindingList::countIn(const Finding& finding)
{
    ++all;
    ++kinds[finding.kind];
    switch (finding.severity) {
    case Finding::Severity::Error:
        ++errors;
        break;
    case Finding::Severity::Warning:
        ++warnings;
        break;
    case Finding::Severity::Notice:
        ++notices;
        break;
    }
}

void FindingList::add(const Finding& finding)
{
    countIn(finding);
    // A finding put in by addFirst() takes up room here too. With limit 2, a third add() is
    // counted but not kept.
    if (limit == 0 || qint64(findings.size()) < limit)
        findings.append(finding);
}

void FindingList::addFirst(const Finding& finding)
{
    countIn(finding);
    findings.prepend(finding);
}

qint64 FindingList::count(Finding::Severity severity) const
{
    switch (severity) {
    case Finding::Severity::Error:
        return errors;
    case Finding::Severity::Warning:
        return warnings;
    case Finding::Severity::Notice:
        return notices;
    }
    return 0;
}

bool FindingList::passes(bool strict) const
{
    return errors == 0 && warnings == 0 && (!strict || notices == 0);
}
