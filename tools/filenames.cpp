// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "filenames.h"

#include <cstring>

namespace FileNames {

namespace {
// Converts names between bytes and UTF-16 without loss, makes text printable and checks UTF-8.
// validSequence() is the one judge of what is valid, and decode(), isUtf8() and utf8PrefixLength()
// build on its 0 and -1 results. It refuses encoded surrogates, so a lone U+DC80 to U+DCFF in a
// decoded name can only stand for a raw byte, which is what lets encode() restore it.
constexpr char16_t escapeBase = 0xDC00;
constexpr char16_t firstEscape = 0xDC80;
constexpr char16_t lastEscape = 0xDCFF;

bool continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return byte >= low && byte <= high;
}

// The length of the sequence that starts at bytes[0] (1 to 4), with the
// range its second byte must lie in; 0 for a byte that starts none.
int sequenceLength(unsigned char lead, unsigned char& secondLow, unsigned char& secondHigh)
{
    secondLow = 0x80;
    secondHigh = 0xBF;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would give
    // a surrogate: ED A0 80 is U+D800.
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0)
            secondLow = 0xA0;
        else if (lead == 0xED)
            secondHigh = 0x9F;
        return 3;
    }
    // F0 90 starts at U+10000 and F4 8F ends at U+10FFFF; outside those bounds the form is
    // overlong or too high.
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0)
            secondLow = 0x90;
        else if (lead == 0xF4)
            secondHigh = 0x8F;
        return 4;
    }
    return 0;
}

// How many bytes at data (of available) form one valid sequence: its length
// when it is whole, 0 when it is invalid; a sequence cut short by the end of
// the data gives -1.
int validSequence(const unsigned char* data, qint64 available)
{
    unsigned char low = 0;
    unsigned char high = 0;
    const int length = sequenceLength(data[0], low, high);
    if (length == 0)
        return 0;
    for (int i = 1; i < length; ++i) {
        // Bytes are judged before the end is reached: E2 82 alone gives -1, but E2 28 gives 0, as
        // no further byte could mend it.
        if (i >= available)
            return -1;
        if (!(i == 1 ? continuation(data[i], low, high) : continuation(data[i])))
            return 0;
    }
    return length;
}

char32_t codePoint(const unsigned char* data, int length)
{
    switch (length) {
    case 1:
        return data[0];
    case 2:
        return char32_t(data[0] & 0x1F) << 6 | (data[1] & 0x3F);
    case 3:
        return char32_t(data[0] & 0x0F) << 12 | char32_t(data[1] & 0x3F) << 6 | (data[2] & 0x3F);
    default:
        return char32_t(data[0] & 0x07) << 18 | char32_t(data[1] & 0x3F) << 12 | char32_t(data[2] & 0x3F) << 6
            | (data[3] & 0x3F);
    }
}
} // namespace

QString decode(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qint64 size = bytes.size();
    QString name;
    name.reserve(bytes.size());
    for (qint64 i = 0; i < size;) {
        const int length = validSequence(data + i, size - i);
        // Invalid and cut short are alike here: one byte is escaped and the next is tried afresh,
        // so a final E2 82 becomes U+DCE2 U+DC82.
        if (length <= 0) {
            name += QChar(char16_t(escapeBase + data[i]));
            ++i;
            continue;
        }
        const char32_t point = codePoint(data + i, length);
        // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower bits 0x200 give D83D DE00.
        if (point > 0xFFFF) {
            name += QChar(char16_t(0xD800 + ((point - 0x10000) >> 10)));
            name += QChar(char16_t(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            name += QChar(char16_t(point));
        }
        i += length;
    }
    return name;
}

QByteArray encode(const QString& name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name.at(i).unicode();
        // A pair is taken whole, since its low half may lie in the escape range: U+10080 is D800
        // DC80, and DC80 alone would turn into the byte 0x80.
        const bool pairStart = QChar::isHighSurrogate(unit) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        if (unit >= firstEscape && unit <= lastEscape) {
            bytes += char(unit - escapeBase);
        } else if (pairStart) {
            bytes += QString(name.mid(i, 2)).toUtf8();
            ++i;
        } else {
            bytes += QString(QChar(unit)).toUtf8();
        }
    }
    return bytes;
}

QString shown(const QString& name)
{
    return printable(name);
}

QString printable(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        const bool control = unit < 0x20 || (unit >= 0x7f && unit <= 0x9f);
        // The byte 0xE9, held as U+DCE9, prints as \xe9; a line feed prints as \x0a.
        if (unit >= firstEscape && unit <= lastEscape)
            escaped += QStringLiteral("\\x%1").arg(int(unit - escapeBase), 2, 16, QLatin1Char('0'));
        else if (control)
            escaped += QStringLiteral("\\x%1").arg(int(unit), 2, 16, QLatin1Char('0'));
        else
            escaped += character;
    }
    return escaped;
}

bool isUtf8(const char* bytes, qint64 size)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    for (qint64 i = 0; i < size;) {
        // Ledger lines are ASCII nearly always: eight bytes at a time.
        constexpr quint64 highBits = 0x8080808080808080ULL;
        quint64 eight = 0;
        // memcpy() reads eight bytes at any alignment. A block with a high bit set is left to the
        // steps below.
        while (i + 8 <= size && (std::memcpy(&eight, data + i, 8), (eight & highBits) == 0))
            i += 8;
        if (i == size)
            break;
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        const int length = validSequence(data + i, size - i);
        if (length <= 0)
            return false;
        i += length;
    }
    return true;
}

bool isUtf8(const QByteArray& bytes)
{
    return isUtf8(bytes.constData(), bytes.size());
}

qint64 utf8PrefixLength(const char* bytes, qint64 size)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    for (qint64 i = 0; i < size;) {
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        const int length = validSequence(data + i, size - i);
        // Later bytes may complete the tail, so it counts: 61 E2 82 gives 3, while 61 FF gives 1.
        if (length < 0)
            return size;
        if (length == 0)
            return i;
        i += length;
    }
    return size;
}

} // namespace FileNames
