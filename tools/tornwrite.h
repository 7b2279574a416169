// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

class SignatureStrategy;

// What the library may be writing at one place of a ledger, and whether the
// bytes found there are what such a write leaves when it stopped part way.
// The library writes each line whole, in one call (a batch's lines in one
// call, each integrity line and each report in one of its own), so a write
// that stopped leaves a start of what it was writing, over or after what was
// there; docs/ledger-format.md, "How verify reads a ledger", lists the forms
// and this file keeps them. Nothing here reads a file or keeps state.
namespace TornWrite {

// A counter the audit knows exactly, by its last seven digits only (an
// integrity line shows a number past 9,999,999 so), or not at all.
enum class Known { Exactly, LastSevenDigits, No };

constexpr qint64 shownNumberModulus = 10000000;

// The transaction line the library would write next at a place.
struct TransactionExpectation
{
    bool serialKnown = false;
    QByteArray serialNumber;
    Known number = Known::No;
    qint64 transactionNumber = 0; // with LastSevenDigits, any number with these last seven digits
    qint64 spread = 0;            // the number is one of transactionNumber .. transactionNumber + spread
};

// The integrity line the library would write at a place: the ledger's serial
// number and two counters, each known or not.
struct IntegrityExpectation
{
    bool serialKnown = false;
    QByteArray serialNumber;
    bool numberKnown = false;
    qint64 transactionNumber = 0;
    bool totalKnown = false;
    qint64 totalTaxable = 0;
};

// An integrity line and its line feed, 57 bytes, as far as the expectation
// fixes them: every byte where everything is known, else each field by the
// bytes it can hold (the serial field any byte but ";", the number field
// spaces and digits, the total field spaces, digits, "-" and ",", the
// signature lowercase hex digits).
class IntegrityPattern
{
public:
    IntegrityPattern() = default;
    IntegrityPattern(SignatureStrategy& signer, const IntegrityExpectation& expectation);

    // False when no 56-byte integrity line can show that serial number (more
    // than 15 bytes, or not ASCII), so that none is ever written.
    bool possible() const { return composable; }
    // Whether size bytes may stand at offset.. of the line with its line feed.
    bool fits(const char* bytes, qint64 size, qint64 offset) const;
    // A strict start of the line: fewer than 56 bytes that fit at offset 0.
    bool isStart(const QByteArray& bytes) const;

private:
    bool byteFits(char byte, qint64 position) const;

    bool composable = false;
    QByteArray line; // 57 bytes; the fields not known are left as composed for 0
    bool exact = false;
    bool serialKnown = false;
    bool numberKnown = false;
    bool totalKnown = false;
};

// A start of the next transaction line: a start of "A;<serial>;<number>;",
// or that whole front followed by bytes that are UTF-8 (a character may be
// cut at the very end) and do not yet show a whole signature. usedNumber is
// the number the line would carry, when its front shows it or the
// expectation fixes it.
// wholeLine: bytes are a whole genuine transaction line whose line feed did
// not land (the old integrity line's rest, or zero bytes, after it): its
// front is checked alike, and it is complete. The library counts such a
// line as cut short: its number used up, its amount not in the total.
bool isTransactionStart(const QByteArray& bytes, const TransactionExpectation& expected, qint64& usedNumber,
                        Known& usedNumberKnown, bool wholeLine = false);
// The integrity line a write went over and stopped within, when the
// counters before it are not known (the first sale of a file that starts
// the ledger read): bytes are 56, not a start of "INTEGRITY", and with
// "INTEGRITY" in place of their first nine they split at ";" into six
// fields, the number field digits and the total field an amount between
// whitespace; the line the library composes of those fields (the serial
// field without its trailing spaces, ASCII) ends as bytes do from a byte c
// on, 0 < c < 48, signature and all. shown is then that line.
struct ShownCounters
{
    QByteArray serialNumber;
    qint64 number = 0;
    bool sevenDigits = false; // the number field holds seven digits: a number's last seven
    qint64 total = 0;
    QByteArray line;
};
bool isOverwrittenIntegrityLine(SignatureStrategy& signer, const QByteArray& bytes, ShownCounters& shown);
// Whether the bytes from some position after the first to the end are a
// genuine integrity line or a genuine transaction line: a line feed before
// it replaced, which no interrupted write leaves, so no start of a line.
bool endsWithWholeLine(SignatureStrategy& signer, const QByteArray& bytes);
// A non-empty start of "Last integrity line corrupted", the whole report
// included (it is a remnant only with zero bytes after it).
bool isReportStart(const QByteArray& bytes);
// A start of a header line: a start of "PROTOCOL;SERIAL;TRANSACTION
// NUMBER;", or that front followed by UTF-8 (a character may be cut at the
// very end); a whole header included.
bool isHeaderStart(const QByteArray& bytes);

} // namespace TornWrite
