// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "interruptedwrite.h"

#include "ledgerformat.h"
#include "signaturestrategy.h"

#include <QRegularExpression>
#include <QStringList>

namespace AccountingPrivate {

namespace {
// An empty text matches too: a signature field of which no digit has landed yet passes as hex.
bool lowercaseHex(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]*$"));
    return hex.match(text).hasMatch();
}

// The first fields of a line, up to and including the separator after the
// count-th: "PROTOCOL;SERIAL;TRANSACTION NUMBER;" of a header.
QString front(const QString& line, int count)
{
    // Starting at -1 makes the first search begin at offset 0. For "A;B;C" and a count of 2, at
    // becomes 1 and then 3, and left(4) gives "A;B;". A line with fewer separators is returned
    // whole.
    qsizetype at = -1;
    for (int i = 0; i < count; ++i) {
        at = line.indexOf(LedgerFormat::fieldSeparator, at + 1);
        if (at < 0)
            return line;
    }
    return line.left(at + 1);
}

// Whether a field cut short may still become expected: equal when whole,
// a start of it when it is the last field and the line stops there.
bool fieldFits(const QString& field, bool whole, const QString& expected)
{
    // With "12" expected, a field "1" fits when the line stops there but not when a separator
    // follows it. An empty last field fits whatever is expected.
    return whole ? field == expected : expected.startsWith(field);
}

// The line an integrity line of these counters would be; its counter fields
// are compared only when known, by the characters that field can hold.
struct IntegrityPattern
{
    // Composed with zeros for unknown counters, so that it still gives the offsets of the
    // separators when its digits mean nothing.
    QString line;
    bool serialKnown = false;
    bool numberKnown = false;
    bool totalKnown = false;
};

// Compares one character by the field it stands in, counted from 0 by the separators before it.
// Unknown fields are checked by their character set alone, the first two always exactly.
bool integrityCharacterFits(QChar found, int field, QChar expected, const IntegrityPattern& pattern)
{
    static const QString numberCharacters = QStringLiteral(" 0123456789");
    static const QString totalCharacters = QStringLiteral(" 0123456789,-");
    switch (field) {
    case 2:
        return pattern.serialKnown ? found == expected : found != QLatin1Char(';');
    case 3:
        return pattern.numberKnown ? found == expected : numberCharacters.contains(found);
    case 4:
        return pattern.totalKnown ? found == expected : totalCharacters.contains(found);
    case 5:
        // The pattern's signature was made from its own serial number and counters, so it can be
        // compared only when all three are the real ones; otherwise a lowercase hex digit is all
        // that can be asked for.
        return pattern.serialKnown && pattern.numberKnown && pattern.totalKnown ? found == expected
                                                                                : lowercaseHex(QString(found));
    default:
        return found == expected;
    }
}

bool fitsIntegrityPattern(const QString& line, const IntegrityPattern& pattern)
{
    // A line as long as the pattern is no strict prefix of it. The check also keeps the index into
    // the pattern within range below.
    if (line.size() >= pattern.line.size())
        return false;
    int field = 0;
    for (int i = 0; i < line.size(); ++i) {
        const QChar expected = pattern.line.at(i);
        // The first five separators must stand at the pattern's offsets even where the fields
        // between them are unknown. Past them the field stays 5, the signature, and a semicolon
        // there is compared like any other character.
        if (expected == QLatin1Char(';') && field < 5) {
            if (line.at(i) != expected)
                return false;
            ++field;
            continue;
        }
        if (!integrityCharacterFits(line.at(i), field, expected, pattern))
            return false;
    }
    return true;
}
} // namespace

// Drops trailing zero bytes, then tries the possible remnants in turn; the first that fits
// decides. The helpers may fill in number before they refuse a line, so a caller must look at
// remnant before it uses the other fields.
InterruptedWrite::Reading InterruptedWrite::read(SignatureStrategy& signer, const QString& line, const Place& place)
{
    Reading reading;
    QString text = line;
    while (text.endsWith(QChar(0)))
        text.chop(1);
    const bool zeroBytesAfter = text.size() < line.size();
    if (text.isEmpty()) {
        reading.remnant = zeroBytesAfter ? Remnant::ZeroBytes : Remnant::None;
        return reading;
    }
    // Only zero bytes after the text make a complete line a remnant here. The line has to verify,
    // or be exactly the report, before it is handed back without them.
    if (zeroBytesAfter) {
        LedgerFormat::TransactionFields fields;
        const bool genuineTransaction = LedgerFormat::parseTransactionLine(text, fields)
            && fields.protocol == signer.version() && LedgerFormat::lineSignatureValid(signer, text);
        if (genuineTransaction || LedgerFormat::integrityLineValid(signer, text)
            || text == LedgerFormat::corruptionReport) {
            reading.remnant = Remnant::WholeLine;
            reading.wholeLine = text;
            return reading;
        }
    }
    // The order of these tests matters: overIntegrityLine() goes before transactionStart(), which
    // does not check the middle fields and could take the old line's rest for part of the new one.
    // The whole line or the restored counters would then be lost.
    if (LedgerFormat::corruptionReport.startsWith(text) && text.size() < LedgerFormat::corruptionReport.size())
        reading.remnant = Remnant::ReportStart;
    else if (integrityStart(signer, text, place))
        reading.remnant = Remnant::IntegrityStart;
    else if (overIntegrityLine(signer, text, place, reading))
        reading.remnant = reading.wholeLine.isEmpty() ? Remnant::TransactionStart : Remnant::WholeLine;
    else if (transactionStart(signer, text, place, reading))
        reading.remnant = Remnant::TransactionStart;
    else
        reading.remnant = restOfReplacedLine(signer, text, place);
    return reading;
}

// None gives an empty string. The switch has no default, so that a compiler can warn when a new
// Remnant has no text; the last return serves values outside the enum.
QString InterruptedWrite::describe(Remnant remnant)
{
    switch (remnant) {
    case Remnant::None:
        return QString();
    case Remnant::TransactionStart:
        return QStringLiteral("the start of the next transaction line");
    case Remnant::IntegrityStart:
        return QStringLiteral("the start of an integrity line");
    case Remnant::IntegrityRest:
        return QStringLiteral("the rest of the integrity line that the shorter transaction line above replaced");
    case Remnant::ReportStart:
        return QStringLiteral("the start of a report line");
    case Remnant::WholeLine:
        return QStringLiteral("a whole line followed by zero bytes");
    case Remnant::ZeroBytes:
        return QStringLiteral("zero bytes only");
    }
    return QString();
}

bool InterruptedWrite::headerStart(const QString& line)
{
    // Up to the length of the fixed front, the line must be a start of it, as "PROT" is; a longer
    // line must begin with the whole front, and what follows it is not compared.
    const QString fixedFront = front(LedgerFormat::composeHeaderLine(QString(), ';'), LedgerFormat::fixedFrontFields);
    if (line.isEmpty())
        return false;
    return line.size() <= fixedFront.size() ? fixedFront.startsWith(line) : line.startsWith(fixedFront);
}

// Checks the fields from the left against what the next transaction line would hold, as far as the
// line goes, and notes in reading the number and, where it can be confirmed, the total.
bool InterruptedWrite::transactionStart(SignatureStrategy& signer, const QString& line, const Place& place,
                                        Reading& reading)
{
    static const QRegularExpression numberStart(QStringLiteral("^-?[0-9]*$"));
    const QStringList parts = line.split(LedgerFormat::fieldSeparator, Qt::KeepEmptyParts);
    const int count = int(parts.size());
    // A field is whole when a separator follows it, so the last one counts as cut short. "A;B;"
    // splits into "A", "B" and an empty third field, cut before its first character.
    const auto whole = [count](int i) {
        return i < count - 1;
    };
    if (!fieldFits(parts.at(0), whole(0), signer.version()))
        return false;
    if (count > 1 && !place.serialNumber.isEmpty() && !fieldFits(parts.at(1), whole(1), place.serialNumber))
        return false;
    // With no serial number known, any text may stand in the field, but a separator right after an
    // empty one rules the line out.
    if (count > 1 && place.serialNumber.isEmpty() && whole(1) && parts.at(1).isEmpty())
        return false;
    // A transaction cut short keeps its number: with 7 carried and 8 used up, the next line has to
    // show 9.
    const qint64 next = (place.numberUsedUp ? place.usedNumber : place.transactionNumber) + 1;
    reading.number = place.countersKnown ? next : 0;
    if (count > 2) {
        qint64 shown = 0;
        if (place.countersKnown && !fieldFits(parts.at(2), whole(2), QString::number(next)))
            return false;
        // Without counters to compare with, a whole number must parse, while a cut one may still
        // be empty, a lone minus sign or the first digits. In the cut case shown stays 0, and so
        // does the number reported.
        if (!place.countersKnown
            && !(whole(2) ? LedgerFormat::parseCanonicalInteger(parts.at(2), shown)
                          : numberStart.match(parts.at(2)).hasMatch()))
            return false;
        reading.number = place.countersKnown ? next : shown;
    }
    // With fewer fields than the fixed ones at both ends and one between them, the signature
    // cannot have been reached, and the front already checked is all there is to judge by.
    if (count < LedgerFormat::fixedFrontFields + 1 + LedgerFormat::fixedBackFields)
        return true;
    // The amount, the total and the signature may all stand in the line
    // already. With the whole signature there, the line is complete, and so
    // no start of one; with part of it, the part must be the signature's.
    const QString& signature = parts.at(count - 1);
    qint64 amount = 0;
    qint64 total = 0;
    // The last three fields need not be the amount, total and signature yet: the line may have
    // stopped in the fields before them. If they do not read as such, it is still a start, with no
    // total to report.
    if (!LedgerFormat::parseCanonicalInteger(parts.at(count - LedgerFormat::fixedBackFields), amount)
        || !LedgerFormat::parseCanonicalInteger(parts.at(count - 2), total) || !lowercaseHex(signature))
        return true;
    const int signatureDigits = signer.signatureSize();
    if (signature.size() == signatureDigits)
        return false;
    // The total has to carry on from the transaction cut short when its line showed one. With 1000
    // carried, 1500 used up and an amount of 250, the line must show 1750.
    const qint64 previousTotal = place.numberUsedUp && place.usedTotalKnown ? place.usedTotal : place.totalTaxable;
    // The signature covers the line up to and including the separator before it. The total is
    // reported only if it adds up and the digits present begin that signature; with no digits yet,
    // the sum alone decides. Otherwise the line remains a start without a total.
    if (signature.size() < signatureDigits && place.countersKnown && total == previousTotal + amount
        && signer.sign(line.left(line.size() - signature.size())).startsWith(signature)) {
        reading.totalShown = true;
        reading.total = total;
    }
    return true;
}

// A transaction line written over the integrity line that ended the file, and
// stopped within those 56 bytes: its start, then the rest of the old line.
bool InterruptedWrite::overIntegrityLine(SignatureStrategy& signer, const QString& line, const Place& place,
                                         Reading& reading)
{
    // Without a serial number or counters the old integrity line cannot be composed, so they are
    // first recovered from its rest. A serial number already known must agree with the recovered
    // one.
    if ((!place.countersKnown || place.serialNumber.isEmpty()) && line.size() == LedgerFormat::integrityLineSize) {
        LedgerFormat::IntegrityFields shown;
        if (!overwrittenIntegrityLine(signer, line, shown)
            || (!place.serialNumber.isEmpty() && place.serialNumber != shown.serialNumber))
            return false;
        Place restored = place;
        restored.serialNumber = shown.serialNumber;
        restored.countersKnown = true;
        restored.transactionNumber = shown.transactionNumber;
        restored.totalTaxable = shown.totalTaxable;
        // The recovered counters are those the transaction line directly follows, so a number used
        // up earlier must not shift the one expected.
        restored.numberUsedUp = false;
        if (!overIntegrityLine(signer, line, restored, reading))
            return false;
        // Set only after the comparison with the recovered counters succeeded, so that a refused
        // line does not hand counters to the caller.
        reading.countersRestored = true;
        reading.restored = shown;
        return true;
    }
    // A write that stops within the old line leaves the length at 56 bytes, so another size is not
    // this case. The range checks come before the casts to int below, which would otherwise change
    // the values.
    if (!place.countersKnown || place.serialNumber.isEmpty() || line.size() != LedgerFormat::integrityLineSize
        || !LedgerFormat::fitsLedgerInteger(place.totalTaxable)
        || !LedgerFormat::fitsLedgerInteger(place.transactionNumber))
        return false;
    const QString old = LedgerFormat::composeIntegrityLine(signer, place.serialNumber, int(place.totalTaxable),
                                                           int(place.transactionNumber));
    if (!LedgerFormat::hasIntegrityLineSize(old))
        return false;
    // Walks back over the bytes shared with the old line; start ends just past the last byte that
    // differs. At 0 the old line is untouched, and at the full size none of its end is left:
    // neither is a line partly written over.
    int start = int(line.size());
    while (start > 0 && line.at(start - 1) == old.at(start - 1))
        --start;
    if (start == 0 || start == line.size())
        return false;
    // Where the new line ends, its last bytes may happen to equal the old
    // line's: a whole genuine line may reach past start.
    for (int end = start; end < line.size(); ++end) {
        const QString written = line.left(end);
        LedgerFormat::TransactionFields fields;
        if (LedgerFormat::parseTransactionLine(written, fields) && fields.protocol == signer.version()
            && LedgerFormat::lineSignatureValid(signer, written)) {
            reading.wholeLine = written;
            return true;
        }
    }
    // If the last bytes written happen to equal the old ones, this is a little shorter than what
    // was written, but still a start of the same line.
    const QString written = line.left(start);
    // The line written over was composed from the carried counters, so the transaction must follow
    // those. With 7 carried and 8 used up, it shows 8 here and not 9.
    Place withoutUsedNumber = place;
    withoutUsedNumber.numberUsedUp = false;
    return transactionStart(signer, written, withoutUsedNumber, reading);
}

// Use shown only when this returns true: parsing fills it in before the later checks can still
// refuse the line.
bool InterruptedWrite::overwrittenIntegrityLine(SignatureStrategy& signer, const QString& line,
                                                LedgerFormat::IntegrityFields& shown)
{
    if (line.size() != LedgerFormat::integrityLineSize || line.startsWith(LedgerFormat::integrityTag))
        return false;
    // Puts back the tag alone. If the write went further, the fields parsed may not be the old
    // ones, which is why a line is composed from them and its signature compared with the one
    // still in place.
    const QString rebuilt = LedgerFormat::integrityTag + line.mid(LedgerFormat::integrityTag.size());
    if (!LedgerFormat::parseIntegrityLine(rebuilt, shown) || !LedgerFormat::fitsLedgerInteger(shown.totalTaxable)
        || !LedgerFormat::fitsLedgerInteger(shown.transactionNumber))
        return false;
    const QString original = LedgerFormat::composeIntegrityLine(signer, shown.serialNumber, int(shown.totalTaxable),
                                                                int(shown.transactionNumber));
    // Lines of different sizes cannot be compared offset by offset.
    if (original.size() != line.size())
        return false;
    int start = int(line.size());
    while (start > 0 && line.at(start - 1) == original.at(start - 1))
        --start;
    // What differs is a start of the line, and the signature is the one the
    // whole original line carries.
    return start > 0 && start < LedgerFormat::integrityLineSize - signer.signatureSize()
        && line.right(signer.signatureSize()) == original.right(signer.signatureSize());
}

// Where the shorter transaction line above ended, the old integrity line goes
// on up to its line feed: the line is its rest, or the start of the next
// integrity line written over part of that rest.
InterruptedWrite::Remnant InterruptedWrite::restOfReplacedLine(SignatureStrategy& signer, const QString& line,
                                                               const Place& place)
{
    const QString& old = place.integrityLineReplaced;
    // The size above counts its line feed: after a transaction line of 40 bytes, 16 of the old 56
    // remain, and this line must have exactly that many. From 56 bytes up nothing remains, and no
    // line fits.
    if (place.lineAboveBytes == 0 || old.size() != LedgerFormat::integrityLineSize
        || line.size() != LedgerFormat::integrityLineSize - place.lineAboveBytes)
        return Remnant::None;
    const QString rest = old.right(line.size());
    // Finds where the bytes shared with the old rest begin, from the end backwards. None that
    // differ means the rest is untouched; otherwise those before start belong to a newer integrity
    // line.
    int start = int(line.size());
    while (start > 0 && line.at(start - 1) == rest.at(start - 1))
        --start;
    if (start == 0)
        return Remnant::IntegrityRest;
    // The line above is a whole transaction, so the integrity line being written shows the carried
    // counters and not the number of an earlier one cut short.
    Place current = place;
    current.numberUsedUp = false;
    return integrityStart(signer, line.left(start), current) ? Remnant::IntegrityStart : Remnant::None;
}

// The integrity line that may follow: the one of the counters carried so far,
// or, after a transaction cut short, of the number it used up.
bool InterruptedWrite::integrityStart(SignatureStrategy& signer, const QString& line, const Place& place)
{
    QList<IntegrityPattern> patterns;
    const auto pattern = [&](qint64 number, bool numberKnown, qint64 total, bool totalKnown) {
        // Counters outside the ledger's integer range add no pattern, as the casts below would
        // turn them into other numbers.
        if (!LedgerFormat::fitsLedgerInteger(number) || !LedgerFormat::fitsLedgerInteger(total))
            return;
        IntegrityPattern candidate;
        candidate.line = LedgerFormat::composeIntegrityLine(signer, place.serialNumber, totalKnown ? int(total) : 0,
                                                            numberKnown ? int(number) : 0);
        candidate.serialKnown = !place.serialNumber.isEmpty();
        candidate.numberKnown = numberKnown;
        candidate.totalKnown = totalKnown;
        // A pattern of another length would put its separators at the wrong offsets.
        if (LedgerFormat::hasIntegrityLineSize(candidate.line))
            patterns << candidate;
    };
    if (place.countersKnown)
        pattern(place.transactionNumber, true, place.totalTaxable, true);
    // Added beside the carried counters, not in place of them: with 7 carried and 8 used up, a
    // line that shows either may follow. The total is compared only if the cut line showed it.
    if (place.numberUsedUp)
        pattern(place.usedNumber, true, place.usedTotal, place.usedTotalKnown);
    // With nothing to go by, the line is checked for its shape: the fixed fields, the separators
    // and the characters each field can hold.
    if (!place.countersKnown && !place.numberUsedUp)
        pattern(0, false, 0, false);
    // One fitting pattern is enough; with none to try, the line is refused.
    for (const IntegrityPattern& candidate : patterns) {
        if (fitsIntegrityPattern(line, candidate))
            return true;
    }
    return false;
}

} // namespace AccountingPrivate
