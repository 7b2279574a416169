// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ledgerformat.h"

#include <QString>
#include <QtGlobal>

class SignatureStrategy;

namespace AccountingPrivate {

// What a write of the library's (LedgerFile's) that stopped part way can
// leave of a line. It is described here, beside the writer, so that the audit
// can tell the library's own report of a power cut from damage or an edit by
// the same rule the writer follows. The library writes each line in one call,
// so an interrupted write leaves:
//
// - the start of the line it was writing: a strict prefix of a transaction
//   line, an integrity line or a report, as those lines would read at that
//   place (the ledger's serial number, the next transaction number, counters
//   that carry the chain on);
// - when the line went over an integrity line and stopped within it, that
//   start followed by the rest of the old integrity line, 56 bytes in all
//   (the whole line, when only its line feed did not land);
// - after a transaction line shorter than that integrity line, the rest of
//   the old integrity line on a line of its own, or the start of the next
//   integrity line followed by that rest;
// - either of those, or a whole line, followed by zero bytes where the file
//   grew before its data landed.
//
// A complete line of the ledger's shape whose signature fails is none of
// these: no interrupted write produces one.
class InterruptedWrite
{
public:
    InterruptedWrite() = delete;

    // Where the line stands in the ledger.
    struct Place
    {
        QString serialNumber; // the ledger's, empty when none is known yet
        bool countersKnown = false;
        qint64 transactionNumber = 0; // the counters carried so far
        qint64 totalTaxable = 0;
        // A transaction cut short before used up this number (and, when its
        // line showed it, this total): a repair's integrity line may show it.
        bool numberUsedUp = false;
        qint64 usedNumber = 0;
        bool usedTotalKnown = false;
        qint64 usedTotal = 0;
        // The genuine transaction line just above, when there is one: its
        // size in bytes with its line feed, and the integrity line it was
        // written over. A line shorter than 56 bytes leaves the end of that
        // integrity line in place until the next integrity line covers it.
        int lineAboveBytes = 0;
        QString integrityLineReplaced;
    };

    enum class Remnant {
        None,             // no interrupted write leaves this line
        TransactionStart, // the start of the next transaction line (alone or over the old integrity line)
        IntegrityStart,   // the start of an integrity line, alone or over the rest of the one replaced
        IntegrityRest,    // the rest of the integrity line a shorter transaction line was written over
        ReportStart,      // the start of a report line
        WholeLine,        // a whole genuine line, zero bytes after it
        ZeroBytes,        // nothing but zero bytes
    };
    struct Reading
    {
        Remnant remnant = Remnant::None;
        QString wholeLine; // for WholeLine: the line without its zero bytes
        // For TransactionStart: the number it used up, and the total when
        // the start shows it.
        qint64 number = 0;
        bool totalShown = false;
        qint64 total = 0;
        // Where the counters were not known yet (a ledger whose first
        // integrity line the first sale went over): the integrity line the
        // transaction line was written over, made whole again from the rest
        // of it, which gives them.
        bool countersRestored = false;
        LedgerFormat::IntegrityFields restored;
    };
    static Reading read(SignatureStrategy& signer, const QString& line, const Place& place);
    static QString describe(Remnant remnant);
    // Whether line is a 56-byte integrity line with its first bytes written
    // over by the start of the next transaction line, the rest of it as it
    // was: its counters fields and signature are still there, and the line
    // they make whole again verifies. shown is then that line's fields.
    static bool overwrittenIntegrityLine(SignatureStrategy& signer, const QString& line,
                                         LedgerFormat::IntegrityFields& shown);

    // Whether line is a strict prefix of a header line: a file started when
    // the disk was full or power failed, before its header landed.
    static bool headerStart(const QString& line);

private:
    static bool transactionStart(SignatureStrategy& signer, const QString& line, const Place& place, Reading& reading);
    static bool overIntegrityLine(SignatureStrategy& signer, const QString& line, const Place& place, Reading& reading);
    static bool integrityStart(SignatureStrategy& signer, const QString& line, const Place& place);
    static Remnant restOfReplacedLine(SignatureStrategy& signer, const QString& line, const Place& place);
};

} // namespace AccountingPrivate
