// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "sealrecord.h"

#include "sealkey.h"

#include <QDateTime>
#include <QList>

#include <limits>

namespace AccountingPrivate {

// Turns a seal record into one line of fixed-width text and back. For writing, signedPart() joins
// the padded fields and line() appends the MAC already held in the record, so every other field
// must be final before that MAC is computed. For reading, the bytes are matched against a template
// one by one, then split, converted and checked for range. The same template recognises a line
// that was cut short. Tags are a separate, shorter form made from the epoch and the start of the
// chain.
const QString SealRecord::fileName = QStringLiteral("accounting.seals");

namespace {
constexpr int keyIdDigits = 2 * SealKey::keyIdSize;
constexpr int epochDigits = 10;
constexpr int indexDigits = 10;
constexpr int offsetDigits = 19;
constexpr int numberDigits = 10;
constexpr int totalDigits = 10; // after its sign
constexpr int hashDigits = 64;

// The layout, one character per byte of a line: 'h' a lowercase hex digit,
// 'd' a decimal digit, 's' a sign ("+" or "-"), anything else itself.
QByteArray layoutTemplate()
{
    // With separators the pieces add up to lineSize: 7 + 17 + 11 + 21 + 11 + 20 + 11 + 20 + 11 +
    // 12 + 65 + 64 = 270. The checks index this text up to lineSize, so a changed width has to
    // change both, and signedPart() too.
    QByteArray text = "SEAL;1;";
    const auto field = [&text](char kind, int count) {
        text += QByteArray(count, kind);
        text += ';';
    };
    field('h', keyIdDigits);
    field('d', epochDigits);
    text += "dddd-dd-ddTdd:dd:ddZ;";
    field('d', indexDigits);
    field('d', offsetDigits);
    field('d', indexDigits);
    field('d', offsetDigits);
    field('d', numberDigits);
    text += 's';
    field('d', totalDigits);
    field('h', hashDigits);
    text += QByteArray(hashDigits, 'h');
    return text;
}

const QByteArray& layout()
{
    static const QByteArray text = layoutTemplate();
    return text;
}

bool fits(char byte, char kind)
{
    switch (kind) {
    case 'h':
        return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f');
    case 'd':
        return byte >= '0' && byte <= '9';
    case 's':
        return byte == '+' || byte == '-';
    default:
        return byte == kind;
    }
}

// Pads but never cuts: a value too wide for its field makes the line too long, and -1 in ten
// digits becomes "00000000-1". parse() refuses both, so the two places must be set before a record
// is written.
QByteArray padded(qint64 value, int digits)
{
    return QByteArray::number(value).rightJustified(digits, '0');
}

QByteArray hex(const QByteArray& bytes)
{
    return bytes.toHex();
}
} // namespace

QString SealRecord::path(const QString& ledgerDirectory)
{
    return ledgerDirectory + QLatin1Char('/') + fileName;
}

QByteArray SealRecord::signedPart() const
{
    QByteArray text = "SEAL;" + QByteArray::number(formatVersion) + ';';
    text += hex(keyId) + ';';
    text += padded(epoch, epochDigits) + ';';
    text += formatTime(time).toLatin1() + ';';
    text += padded(from.fileIndex, indexDigits) + ';';
    text += padded(from.offset, offsetDigits) + ';';
    text += padded(to.fileIndex, indexDigits) + ';';
    text += padded(to.offset, offsetDigits) + ';';
    text += padded(transactionNumber, numberDigits) + ';';
    // The sign goes in front of the padding, so -1234 becomes "-0000001234".
    text += (totalTaxable < 0 ? '-' : '+') + padded(qAbs(totalTaxable), totalDigits) + ';';
    text += hex(chain) + ';';
    return text;
}

QByteArray SealRecord::line() const
{
    return signedPart() + hex(mac);
}

bool SealRecord::parse(const QByteArray& line, SealRecord& record)
{
    // Checked first, so that the loop stays inside the line.
    if (line.size() != lineSize)
        return false;
    for (int i = 0; i < lineSize; ++i) {
        if (!fits(line.at(i), layout().at(i)))
            return false;
    }
    const QList<QByteArray> fields = line.split(';');
    if (fields.size() != 13)
        return false;
    SealRecord parsed;
    bool ok = true;
    const auto number = [&ok](const QByteArray& text) {
        bool valid = false;
        const qint64 value = text.toLongLong(&valid);
        // One failure sticks until the check at the end. An offset of nineteen nines fits the
        // layout but overflows qint64 and fails here.
        ok = ok && valid;
        return value;
    };
    parsed.keyId = QByteArray::fromHex(fields.at(2));
    parsed.epoch = number(fields.at(3));
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(fields.at(4)), Qt::ISODate);
    // The layout asks only for digits, so month 13 gets this far and is invalid here. Formatting
    // the time again refuses text that does not come back unchanged.
    ok = ok && time.isValid() && formatTime(time.toSecsSinceEpoch()).toLatin1() == fields.at(4);
    parsed.time = time.toSecsSinceEpoch();
    const qint64 fromIndex = number(fields.at(5));
    parsed.from.offset = number(fields.at(6));
    const qint64 toIndex = number(fields.at(7));
    parsed.to.offset = number(fields.at(8));
    parsed.transactionNumber = number(fields.at(9));
    parsed.totalTaxable = number(fields.at(10));
    parsed.chain = QByteArray::fromHex(fields.at(11));
    parsed.mac = QByteArray::fromHex(fields.at(12));
    // Ten digits can exceed what an int holds, so the indexes are compared before they are
    // narrowed.
    const qint64 maxIndex = std::numeric_limits<int>::max();
    if (!ok || fromIndex > maxIndex || toIndex > maxIndex || parsed.from.offset < 0 || parsed.to.offset < 0)
        return false;
    parsed.from.fileIndex = int(fromIndex);
    parsed.to.fileIndex = int(toIndex);
    // Assigned only now: a refused line leaves the caller's record untouched.
    record = parsed;
    return true;
}

bool SealRecord::parseStored(const QByteArray& line, SealRecord& record, bool& zerosAfter)
{
    // Set before the bytes are checked, so it means something only when the result is true.
    zerosAfter = line.size() > lineSize;
    if (line.size() < lineSize)
        return false;
    for (int i = lineSize; i < line.size(); ++i) {
        if (line.at(i) != '\0')
            return false;
    }
    return parse(line.left(lineSize), record);
}

bool SealRecord::isInterruptedWrite(const QByteArray& line)
{
    if (line.isEmpty())
        return false;
    int written = 0;
    while (written < line.size() && written < lineSize && line.at(written) != '\0') {
        if (!fits(line.at(written), layout().at(written)))
            return false;
        ++written;
    }
    // A complete line, with or without zeros after it, is left to parseStored().
    if (written == lineSize)
        return false;
    for (int i = written; i < line.size(); ++i) {
        if (line.at(i) != '\0')
            return false;
    }
    return true;
}

QString SealRecord::tag() const
{
    return tag(epoch, chain);
}

QString SealRecord::tag(qint64 epoch, const QByteArray& chain)
{
    return QStringLiteral("%1-%2").arg(epoch).arg(QString::fromLatin1(chain.toHex().left(tagDigits)));
}

// On false, epoch and chainDigits may already have been overwritten.
bool SealRecord::parseTag(const QString& tag, qint64& epoch, QString& chainDigits)
{
    const int dash = int(tag.indexOf(QLatin1Char('-')));
    if (dash <= 0 || tag.size() - dash - 1 != tagDigits)
        return false;
    bool ok = false;
    const QString epochText = tag.left(dash);
    // toLongLong() alone would also take a sign.
    for (const QChar digit : epochText) {
        if (digit < QLatin1Char('0') || digit > QLatin1Char('9'))
            return false;
    }
    epoch = epochText.toLongLong(&ok);
    if (!ok || epoch > maxEpoch)
        return false;
    // Capital hex digits are accepted and returned in lower case, as tag() writes them.
    chainDigits = tag.mid(dash + 1).toLower();
    for (const QChar digit : chainDigits) {
        if (!((digit >= QLatin1Char('0') && digit <= QLatin1Char('9'))
              || (digit >= QLatin1Char('a') && digit <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// parse() compares a line's time with this exact form; 0 gives "1970-01-01T00:00:00Z".
QString SealRecord::formatTime(qint64 seconds)
{
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    const QDate date = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", date.year(), date.month(), date.day(), time.hour(),
                             time.minute(), time.second());
}

} // namespace AccountingPrivate
