// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerreadback.h"

#include "durableio.h"
#include "interruptedwrite.h"
#include "ledgerdirectory.h"
#include "ledgerformat.h"
#include "signaturestrategy.h"

#include <QByteArray>
#include <QPair>

#include <algorithm>

namespace AccountingPrivate {

namespace {
constexpr qint64 chunkSize = qint64(64) * 1024;
// The integrity line shows a transaction number by its last seven digits.
constexpr qint64 shownNumberWrap = 10000000;

// One file's lines from its last to its first, read backwards in chunks. A
// final line feed ends the last line; without one, the last line is torn.
// The holes of a sparse file (what a file extended before its data landed
// may hold) are zero bytes that need no reading: a line that reaches into
// one holds a zero byte, and is damaged whatever else it holds.
class ReverseLines
{
public:
    struct Line
    {
        QByteArray bytes;
        bool terminated = false; // its line feed is in the file
        bool damaged = false;    // longer than maxLineSize, or reaching into a hole: its bytes are not kept
        bool startsFile = false;
    };

    ReverseLines(DurableIo& io, qint64 size)
        : io(io)
        , lineEnd(size)
        , done(size <= 0)
    {
        for (qint64 offset = 0; offset < size;) {
            const qint64 hole = io.nextHole(offset);
            if (hole < 0 || hole >= size)
                break;
            const qint64 data = qMax(io.nextData(hole), hole + 1);
            holes.append({hole, data});
            offset = data;
        }
        char last = 0;
        if (size > 0 && io.readAt(size - 1, &last, 1) == 1 && last == '\n') {
            terminated = true;
            lineEnd = size - 1;
        }
    }

    // The next line towards the start of the file; false when none is left
    // or the file cannot be read.
    bool previous(Line& line)
    {
        if (done)
            return false;
        line = Line();
        line.terminated = terminated;
        QList<QByteArray> chunks; // from the line's end towards its start
        qint64 collected = 0;
        qint64 start = lineEnd;
        bool lineFeedFound = false;
        while (start > 0) {
            const qint64 holeStart = startOfHoleBefore(start);
            if (holeStart >= 0) {
                line.damaged = true;
                chunks.clear();
                start = holeStart;
                continue;
            }
            const qint64 chunkStart = qMax<qint64>(start - chunkSize, dataStartBefore(start));
            QByteArray chunk(int(start - chunkStart), Qt::Uninitialized);
            if (io.readAt(chunkStart, chunk.data(), chunk.size()) != chunk.size()) {
                done = true;
                return false;
            }
            const auto lineFeed = chunk.lastIndexOf('\n');
            if (!line.damaged) {
                chunks.append(lineFeed < 0 ? chunk : chunk.mid(lineFeed + 1));
                collected += chunks.last().size();
                if (collected > LedgerReadBack::maxLineSize) {
                    line.damaged = true;
                    chunks.clear();
                }
            }
            if (lineFeed >= 0) {
                start = chunkStart + lineFeed + 1;
                lineFeedFound = true;
                break;
            }
            start = chunkStart;
        }
        std::reverse(chunks.begin(), chunks.end());
        line.bytes = chunks.join();
        line.startsFile = !lineFeedFound;
        if (lineFeedFound) {
            lineEnd = start - 1;
            terminated = true;
        } else {
            done = true;
        }
        return true;
    }

private:
    // The start of the hole that ends at or spans offset - 1, or -1.
    qint64 startOfHoleBefore(qint64 offset) const
    {
        for (const auto& hole : holes) {
            if (hole.first < offset && offset <= hole.second)
                return hole.first;
        }
        return -1;
    }
    // Where the data that ends at offset starts: a chunk read stops there.
    qint64 dataStartBefore(qint64 offset) const
    {
        qint64 start = 0;
        for (const auto& hole : holes) {
            if (hole.second < offset)
                start = qMax(start, hole.second);
        }
        return start;
    }

    DurableIo& io;
    QList<QPair<qint64, qint64>> holes; // [start, end) of each, in order
    qint64 lineEnd;
    bool terminated = false;
    bool done;
};

bool genuineTransactionLine(SignatureStrategy& signer, const QString& text, qint64& number, qint64& total)
{
    LedgerFormat::TransactionFields fields;
    return LedgerFormat::parseTransactionLine(text, fields) && fields.protocol == signer.version()
        && LedgerFormat::lineSignatureValid(signer, text)
        && LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number) && number >= 0
        && LedgerFormat::parseCanonicalInteger(fields.totalTaxable, total);
}

// A complete line of a transaction's shape whose signature fails: damage,
// which an audit reports, and whose number and total it carries on from.
// Numbering carries on from it too when it shows the next number, so that
// the damage is the one finding.
bool unsignedTransactionLine(const SignatureStrategy& signer, const QString& text, qint64& number, qint64& total)
{
    LedgerFormat::TransactionFields fields;
    qint64 amount = 0;
    return !text.contains(QChar(0)) && LedgerFormat::parseTransactionLine(text, fields)
        && fields.protocol == signer.version() && fields.signature.size() == signer.signatureSize()
        && LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number) && number >= 0
        && LedgerFormat::parseCanonicalInteger(fields.taxableAmount, amount)
        && LedgerFormat::parseCanonicalInteger(fields.totalTaxable, total);
}

// The number with these last seven digits at or after the last transaction
// line before the integrity line that shows them.
qint64 numberAtOrAfter(qint64 transactionNumber, qint64 shownDigits)
{
    const qint64 step = ((shownDigits - transactionNumber) % shownNumberWrap + shownNumberWrap) % shownNumberWrap;
    return transactionNumber + step;
}
} // namespace

LedgerReadBack::LedgerReadBack(SignatureStrategy& signer, const QString& serialNumber)
    : signer(signer)
    , serialNumber(serialNumber)
{
}

LedgerReadBack::Result LedgerReadBack::read(const QString& directory, const QList<int>& indexes, int newestIndex,
                                            bool backupTrusted, qint64 backupNumber, qint64 backupTotal)
{
    Result result;
    QStringList tail;              // the lines after the record, the newest first
    bool integrityPending = false; // an integrity line found, its full number not yet
    LedgerFormat::IntegrityFields shown;
    bool firstLine = true;

    QList<int> newestFirst;
    for (const int index : indexes) {
        if (index <= newestIndex)
            newestFirst.prepend(index);
    }
    for (const int index : std::as_const(newestFirst)) {
        DurableIo io;
        if (!io.openForReading(LedgerDirectory::filePath(directory, index)))
            continue;
        ReverseLines lines(io, io.size());
        ReverseLines::Line line;
        while (lines.previous(line)) {
            const bool lastLine = firstLine;
            firstLine = false;
            const QString text = line.damaged ? QString() : LedgerFormat::decodeStoredLine(line.bytes);
            // A complete line at the very end without its line feed is the
            // ledger's as well: the next write closes it with one.
            const bool whole = !line.damaged && !line.bytes.contains('\0');
            qint64 number = 0;
            qint64 total = 0;
            LedgerFormat::IntegrityFields fields;
            if (whole && LedgerFormat::integrityLineValid(signer, text)
                && LedgerFormat::parseIntegrityLine(text, fields)) {
                if (!integrityPending) {
                    integrityPending = true;
                    shown = fields;
                    result.recordIsIntegrityLine = true;
                    result.recordIsLastLine = lastLine;
                    // The usual start needs nothing more.
                    if (backupTrusted && backupNumber >= 0 && shown.transactionNumber == backupNumber % shownNumberWrap
                        && shown.totalTaxable == backupTotal) {
                        result.found = true;
                        result.transactionNumber = backupNumber;
                        result.totalTaxable = shown.totalTaxable;
                        break;
                    }
                }
            } else if (whole && genuineTransactionLine(signer, text, number, total)) {
                result.found = true;
                if (integrityPending) {
                    result.transactionNumber = numberAtOrAfter(number, shown.transactionNumber);
                    result.totalTaxable = shown.totalTaxable;
                } else {
                    result.transactionNumber = number;
                    result.totalTaxable = total;
                    result.recordIsLastLine = lastLine;
                }
                break;
            } else if (!integrityPending && whole && InterruptedWrite::overwrittenIntegrityLine(signer, text, fields)
                       && fields.serialNumber == serialNumber) {
                // The integrity line it was written over is the record, and
                // the line itself the start of the next transaction.
                tail.append(text);
                integrityPending = true;
                shown = fields;
                result.recordIsIntegrityLine = true;
            } else if (!integrityPending) {
                tail.append(line.damaged ? QStringLiteral("\n") : text);
            }
            if (line.startsFile)
                break;
        }
        if (result.found)
            break;
    }
    if (!result.found && integrityPending) {
        // No transaction line anywhere before it: the number shown is the
        // number, unless a trusted backup file holds one with those digits.
        result.found = true;
        result.transactionNumber = shown.transactionNumber;
        result.totalTaxable = shown.totalTaxable;
        if (backupTrusted && backupNumber % shownNumberWrap == shown.transactionNumber
            && backupTotal == shown.totalTaxable)
            result.transactionNumber = backupNumber;
    }
    if (!result.found)
        return result;

    // The torn tail behind the record, in the order it was written: the
    // start of the next transaction line used its number up; a whole one
    // whose line feed did not land (the rest of the integrity line it went
    // over, or zero bytes, after it) is the ledger's, as an audit takes it.
    InterruptedWrite::Place place;
    place.serialNumber = serialNumber;
    place.countersKnown = true;
    place.transactionNumber = result.transactionNumber;
    place.totalTaxable = result.totalTaxable;
    for (auto text = tail.crbegin(); text != tail.crend(); ++text) {
        const InterruptedWrite::Reading reading = InterruptedWrite::read(signer, *text, place);
        const qint64 next = (place.numberUsedUp ? place.usedNumber : place.transactionNumber) + 1;
        qint64 number = 0;
        qint64 total = 0;
        if (reading.remnant == InterruptedWrite::Remnant::TransactionStart && reading.number == next) {
            place.numberUsedUp = true;
            place.usedNumber = reading.number;
        } else if ((reading.remnant == InterruptedWrite::Remnant::WholeLine
                    && genuineTransactionLine(signer, reading.wholeLine, number, total) && number == next)
                   || (unsignedTransactionLine(signer, *text, number, total) && number == next)) {
            place.numberUsedUp = false;
            place.transactionNumber = number;
            place.totalTaxable = total;
        }
    }
    result.transactionNumber = place.transactionNumber;
    result.totalTaxable = place.totalTaxable;
    result.lastNumberUsed = place.numberUsedUp ? place.usedNumber : place.transactionNumber;
    return result;
}

} // namespace AccountingPrivate
