// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

class SignatureStrategy;

namespace AccountingPrivate {

// What a ledger holds at its end, read back from its files: the counters of
// its last genuine record, the number the next sale is to get, and what the
// read met on the way. The ledger, not the backup file, decides the counters
// (docs/ledger-format.md, "Counters"):
//
// - The files are read from the newest one's end backwards, line by line,
//   into earlier files where a file holds nothing genuine (a header-only or
//   empty file, one whose whole tail is torn). Each file is read once, its
//   directory listed once.
// - The last genuine record is the last complete line (no zero byte in it;
//   only the very last one may lack its line feed, which the next write
//   supplies) that is a verified integrity line, or a transaction line whose
//   signature verifies. Torn remnants, report lines and headers are read
//   over.
// - An integrity line shows a number past 9,999,999 by its last seven digits:
//   the full number is the one with those digits at or after the last
//   genuine transaction line before it.
// - The start of the next transaction line in the torn tail behind the
//   record used that line's number up: it is never given again, while its
//   amount is not in the total.
class LedgerReadBack
{
public:
    struct Result
    {
        bool found = false;           // a genuine record: else the ledger holds nothing
        qint64 transactionNumber = 0; // of that record, and the total after it
        qint64 totalTaxable = 0;
        // The number the counters continue from: the record's, or the one a
        // torn transaction line after it used up.
        qint64 lastNumberUsed = 0;
        bool recordIsIntegrityLine = false;
        bool recordIsLastLine = false; // the record is the newest file's last line
    };

    // serialNumber: the writer's, to tell the start of its next transaction
    // line in a torn tail. Lines of up to maxLineSize bytes are read; a
    // longer one is taken as damaged.
    LedgerReadBack(SignatureStrategy& signer, const QString& serialNumber);

    // The ledger in directory, its files of these indexes (ascending) and
    // none above newestIndex. backupNumber, when backupTrusted, resolves an
    // integrity line's seven digits without reading further: the usual start,
    // whose end shows the backup file's own counters.
    Result read(const QString& directory, const QList<int>& indexes, int newestIndex, bool backupTrusted,
                qint64 backupNumber, qint64 backupTotal);

    static constexpr qint64 maxLineSize = qint64(64) * 1024 * 1024;

private:
    SignatureStrategy& signer;
    const QString serialNumber;
};

} // namespace AccountingPrivate
