// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

class SignatureStrategy;

namespace TestSupport {

// The counters a start-up must take from a ledger's files, worked out here
// the other way round from the library (which reads back from the end): line
// by line from the first line of the oldest file. The record is the last
// complete line (no zero byte; the very last may lack its line feed) that is
// a verified
// integrity line or a genuine transaction line; an integrity line's full
// number follows from the last transaction line before it; and in the lines
// after the record, the start of the next transaction line uses its number
// up, while a whole one of them that only lacks its line feed is the
// ledger's. serialNumber is the writer's, whose torn lines are recognised.
struct LedgerCounters
{
    bool found = false; // else the ledger holds nothing: the backup file decides
    qint64 lastNumberUsed = 0;
    qint64 totalTaxable = 0;
};
LedgerCounters ledgerCountersOf(SignatureStrategy& signer, const QList<QByteArray>& filesOldestFirst,
                                const QString& serialNumber);

// The transaction line a stored line holds for the audit, or an empty text:
// the line itself when it is a genuine transaction line (with its line feed
// or, at the end of a file, without), or the genuine transaction line at the
// start of a 56-byte line, written over the integrity line that stood there,
// whose line feed did not land (the rest of that integrity line follows it).
QString heldTransactionLine(SignatureStrategy& signer, const QString& line);

} // namespace TestSupport
