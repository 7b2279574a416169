// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "auditline.h"

#include "filenames.h"
#include "linedigests.h"

#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <cstring>
#include <limits>

using AccountingPrivate::LedgerFormat;

namespace LineShapes {

// Converted once, on first use: the function-local static is initialised by one thread while
// others wait, so lines can be classified on several threads without a lock here.
const QByteArray& reportLine()
{
    static const QByteArray line = LedgerFormat::corruptionReport.toUtf8();
    return line;
}

const QByteArray& integrityPrefix()
{
    // The separator belongs to the prefix, so a line whose first field merely begins with the tag
    // is not taken for an integrity line.
    static const QByteArray prefix = LedgerFormat::integrityTag.toUtf8() + ';';
    return prefix;
}

// The header's fixed columns, as the library's composer writes them around
// an empty host column: "PROTOCOL;SERIAL;TRANSACTION NUMBER;" and
// ";TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION".
const QByteArray& headerFront()
{
    // An empty host column leaves two separators side by side. The cut falls between them: the
    // front keeps the first ";" and headerBack() starts with the second.
    static const QByteArray front = [] {
        const QByteArray header = LedgerFormat::composeHeaderLine(QString(), ';').toUtf8();
        return header.left(header.indexOf(";;") + 1);
    }();
    return front;
}

const QByteArray& headerBack()
{
    static const QByteArray back = [] {
        const QByteArray header = LedgerFormat::composeHeaderLine(QString(), ';').toUtf8();
        return header.mid(header.indexOf(";;") + 1);
    }();
    return back;
}

const QByteArray& protocolTag()
{
    // Asked of a temporary signer, so the tag compared here cannot drift from the one the library
    // signs with.
    static const QByteArray tag = SignatureStrategy1().version().toUtf8();
    return tag;
}

bool canonicalInteger(const QByteArray& text, qint64& value)
{
    return canonicalInteger(text.constData(), text.size(), value);
}

// Accepts exactly one spelling for each value: "", "-", "+5", "007" and "-0" are all refused.
// value is written only when the result is true.
bool canonicalInteger(const char* text, qsizetype size, qint64& value)
{
    if (size <= 0)
        return false;
    const bool negative = text[0] == '-';
    const qsizetype first = negative ? 1 : 0;
    if (first == size)
        return false;
    // A leading zero is allowed only as the whole text, which is why the test is on size and not
    // on the digits left: "-0" has size 2 and fails like "05".
    if (text[first] == '0') {
        if (size != 1)
            return false;
        value = 0;
        return true;
    }
    quint64 magnitude = 0;
    // Eighteen digits cannot leave the range: only longer numbers are
    // checked digit by digit.
    if (size - first <= 18) {
        for (qsizetype i = first; i < size; ++i) {
            // A byte below '0' wraps round to a large unsigned value ('/' gives 255), so the
            // single comparison with 9 refuses bytes on both sides of the digits.
            const auto digit = static_cast<unsigned char>(text[i] - '0');
            if (digit > 9)
                return false;
            magnitude = magnitude * 10 + digit;
        }
        value = negative ? -qint64(magnitude) : qint64(magnitude);
        return true;
    }
    // The negative range reaches one further than the positive one: 9223372036854775808 is a valid
    // magnitude only after a "-".
    const quint64 limit =
        negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    for (qsizetype i = first; i < size; ++i) {
        const char digit = text[i];
        if (digit < '0' || digit > '9')
            return false;
        const auto next = quint64(digit - '0');
        // Tested before multiplying, as the product itself could wrap. With magnitude
        // 922337203685477580 and the positive limit, a next digit 7 gives (limit - 7) / 10 =
        // 922337203685477580 and passes; 8 gives 922337203685477579 and is refused.
        if (magnitude > (limit - next) / 10)
            return false;
        magnitude = magnitude * 10 + next;
    }
    // Negated while still unsigned: the magnitude of the smallest qint64 has no positive qint64 to
    // negate.
    value = negative ? qint64(0 - magnitude) : qint64(magnitude);
    return true;
}

// The host columns in the middle may hold anything but a zero byte. The size test keeps front and
// back from overlapping: without it, a line where one ";" serves as both the end of the front and
// the start of the back would pass.
bool isHeaderLine(const QByteArray& line)
{
    return line.size() >= headerFront().size() + headerBack().size() && line.startsWith(headerFront())
        && line.endsWith(headerBack()) && !line.contains('\0');
}

// Empty fields are kept, so n separators give n + 1 fields. A ";" inside the host text splits too;
// the fixed fields have to be counted from either end.
QList<QByteArray> fields(const QByteArray& line)
{
    return line.split(';');
}

// Only the run at the end goes; zero bytes before another byte stay, and a line of nothing but
// zeros becomes empty.
QByteArray withoutTrailingZeros(const QByteArray& bytes)
{
    qsizetype size = bytes.size();
    while (size > 0 && bytes.at(size - 1) == '\0')
        --size;
    return bytes.left(size);
}

namespace {
constexpr int signatureDigits = 8;
// FieldBorders and transactionShape() have the three written into their arrays and indexes; a
// change of the layout has to stop the build here.
static_assert(LedgerFormat::fixedFrontFields == 3 && LedgerFormat::fixedBackFields == 3,
              "a transaction line is read by its first three and its last three fields");

// A table for all 256 byte values, filled at compile time. It must be indexed through unsigned
// char: where char is signed, a byte from 0x80 up would give a negative index.
struct HexDigits
{
    bool lowercase[256] = {};
    constexpr HexDigits()
    {
        for (char c = '0'; c <= '9'; ++c)
            lowercase[static_cast<unsigned char>(c)] = true;
        for (char c = 'a'; c <= 'f'; ++c)
            lowercase[static_cast<unsigned char>(c)] = true;
    }
};
constexpr HexDigits hexDigits;

// Without a branch for each digit: the digits of a signature are random,
// and a branch on each would be mispredicted half the time.
bool lowercaseHex(const char* text, qsizetype size)
{
    // Empty text counts as hex, so callers that need a whole signature compare the size as well.
    bool all = true;
    for (qsizetype i = 0; i < size; ++i)
        all &= hexDigits.lowercase[static_cast<unsigned char>(text[i])];
    return all;
}

bool ascii(const char* bytes, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    }
    return true;
}

bool startsWith(const char* bytes, qsizetype size, const QByteArray& prefix)
{
    // The size test comes first, as both later tests read the line. Comparing one byte then
    // dismisses most other lines without a call to memcmp.
    return size >= prefix.size() && (prefix.isEmpty() || bytes[0] == prefix.at(0))
        && std::memcmp(bytes, prefix.constData(), size_t(prefix.size())) == 0;
}

// Where the fields of a transaction-shaped line lie: the separators after
// its first three fields and before its last three.
struct FieldBorders
{
    // Offsets of separators, the back ones counted from the end. In "A;SN;1;x;1;1;ab" front is {1,
    // 4, 6} and back is {12, 10, 8}.
    qsizetype front[3] = {};
    qsizetype back[3] = {}; // back[0] is the last separator
};

// At least seven fields (six separators): the third separator from the
// front then stands before the third from the back. The fields looked for
// are short: a loop finds their ends sooner than a call would.
bool findBorders(const char* bytes, qsizetype size, FieldBorders& borders)
{
    qsizetype at = 0;
    for (qsizetype& border : borders.front) {
        while (at < size && bytes[at] != ';')
            ++at;
        if (at == size)
            return false;
        border = at++;
    }
    at = size - 1;
    for (qsizetype& border : borders.back) {
        while (at >= 0 && bytes[at] != ';')
            --at;
        if (at < 0)
            return false;
        border = at--;
    }
    // Any further ";" of the host text lies between these two borders and does no harm. With only
    // five separators both borders are the same one, and the line is refused.
    return borders.front[2] < borders.back[2];
}

// The protocol first; the number third, the amount and the total third and
// second from the end, each a canonical integer.
bool transactionShape(const char* bytes, qsizetype size, FieldBorders& borders, AuditLine::Facts& facts)
{
    if (!findBorders(bytes, size, borders))
        return false;
    const QByteArray& protocol = protocolTag();
    // The first field must have the protocol's length as well as its bytes; a longer field that
    // starts with the tag is another protocol.
    if (borders.front[0] != protocol.size() || !startsWith(bytes, size, protocol))
        return false;
    const auto field = [bytes](qsizetype separatorBefore, qsizetype separatorAfter, qint64& value) {
        return canonicalInteger(bytes + separatorBefore + 1, separatorAfter - separatorBefore - 1, value);
    };
    // An empty field has size 0 and is refused by canonicalInteger(). A refusal at a later field
    // leaves the earlier ones already written in facts, so the caller must drop facts on false.
    if (!field(borders.front[1], borders.front[2], facts.transactionNumber)
        || !field(borders.back[2], borders.back[1], facts.taxableAmount)
        || !field(borders.back[1], borders.back[0], facts.totalTaxable))
        return false;
    // Offsets into the line, not pointers, so fromFacts() can cut the fields from its own copy of
    // the bytes. The signature may have any length here, even none: judging it is left to the
    // caller.
    facts.serialStart = int(borders.front[0] + 1);
    facts.serialSize = int(borders.front[1] - borders.front[0] - 1);
    facts.signatureStart = int(borders.back[0] + 1);
    facts.signatureSize = int(size - borders.back[0] - 1);
    return true;
}

// Leading spaces, then what remains must be non-empty.
qsizetype leadingSpaces(const char* field, qsizetype size)
{
    qsizetype count = 0;
    while (count < size && field[count] == ' ')
        ++count;
    return count;
}

// Digits only; value holds those before the first other byte.
bool digitsOnly(const char* text, qsizetype size, qint64& value)
{
    if (size <= 0)
        return false;
    // There is no overflow check: callers pass at most 8 digits, 7 of a number or the 8 before the
    // comma of an 11-byte total. Leading zeros are accepted, unlike in canonicalInteger().
    value = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// "1203,40", "-0,05": an optional "-", digits, "," and two digits.
bool shownTotal(const char* text, qsizetype size, qint64& total)
{
    const bool negative = size > 0 && text[0] == '-';
    const char* magnitude = negative ? text + 1 : text;
    const qsizetype magnitudeSize = negative ? size - 1 : size;
    // The comma's place is fixed by the two digits after it: "1203,40" has size 7, so the comma is
    // at 4 and the total is 1203 * 100 + 40 = 120340. A value below 1 means no digit before the
    // comma, and is refused before the byte is read.
    const qsizetype comma = magnitudeSize - 3;
    qint64 units = 0;
    qint64 hundredths = 0;
    if (comma < 1 || magnitude[comma] != ',' || !digitsOnly(magnitude, comma, units)
        || !digitsOnly(magnitude + comma + 1, 2, hundredths))
        return false;
    total = units * 100 + hundredths;
    // The sign is applied to the sum, not to the units: "-0,05" has units 0, which would lose it,
    // and must give -5.
    if (negative)
        total = -total;
    return true;
}

// The layout of an integrity line: "INTEGRITY;A;", 15 bytes of serial
// field without ";", ";", 7 bytes of number (spaces, then digits), ";", 11
// bytes of total (spaces, then an optional "-", digits, "," and two
// digits), ";", 8 lowercase hex digits; ASCII, no zero byte.
bool integrityLayout(const char* line, qsizetype size, qint64& shownNumber, bool& sevenDigits, qint64& total)
{
    const QByteArray& protocol = protocolTag();
    const QByteArray& prefix = integrityPrefix();
    // The size is compared first because everything after reads at fixed offsets. These follow
    // from the layout: the serial field starts at 12 and its separator is at 12 + 15 = 27, then 28
    // + 7 = 35 and 36 + 11 = 47, with the signature from 48. A protocol tag of another length
    // would shift them all.
    if (size != LedgerFormat::integrityLineSize || !startsWith(line, size, prefix)
        || std::memcmp(line + prefix.size(), protocol.constData(), size_t(protocol.size())) != 0
        || line[prefix.size() + protocol.size()] != ';' || line[27] != ';' || line[35] != ';' || line[47] != ';'
        || std::memchr(line, '\0', size_t(size)) || !ascii(line, size) || std::memchr(line + 12, ';', 15))
        return false;
    const char* numberField = line + 28;
    const qsizetype numberSpaces = leadingSpaces(numberField, 7);
    const char* totalField = line + 36;
    const qsizetype totalSpaces = leadingSpaces(totalField, 11);
    // A field of spaces alone leaves size 0, which digitsOnly() and shownTotal() refuse.
    // shownNumber may already be written when the total or the signature digits then fail.
    if (!digitsOnly(numberField + numberSpaces, 7 - numberSpaces, shownNumber)
        || !shownTotal(totalField + totalSpaces, 11 - totalSpaces, total))
        return false;
    sevenDigits = numberSpaces == 0;
    return lowercaseHex(line + 48, 8);
}

// The classification, with the signature check of each kind of line given:
// authenticate(text, textSize, signature, signatureSize).
template<typename Authenticate>
AuditLine::Facts readFactsWith(const char* bytes, qsizetype size, Authenticate&& authenticate)
{
    using Kind = AuditLine::Kind;
    AuditLine::Facts facts;
    const QByteArray& report = reportLine();
    // The report carries no signature: being equal byte for byte is all that makes it genuine.
    if (size == report.size() && std::memcmp(bytes, report.constData(), size_t(size)) == 0) {
        facts.kind = Kind::Report;
        facts.genuine = true;
        return facts;
    }
    if (startsWith(bytes, size, integrityPrefix())) {
        facts.kind = Kind::Integrity;
        // Says only that the line has its full length in ASCII; it can be true while the layout or
        // the signature is refused.
        facts.wholeSignature = size == LedgerFormat::integrityLineSize && ascii(bytes, size);
        qint64 total = 0;
        constexpr int signedSize = LedgerFormat::integrityLineSize - signatureDigits;
        // The number shown goes straight into facts and is kept for a line that is not genuine,
        // while the total waits in a local until the signature has been checked. The signed text
        // runs up to and includes the last separator.
        if (integrityLayout(bytes, size, facts.shownNumber, facts.sevenDigits, total)
            && authenticate(Kind::Integrity, bytes, signedSize, bytes + signedSize, signatureDigits)) {
            facts.genuine = true;
            facts.totalTaxable = total;
        }
        return facts;
    }
    FieldBorders borders;
    // Filled apart from facts, so that a line refused halfway returns the default facts and not a
    // few stray numbers.
    AuditLine::Facts shape;
    if (!transactionShape(bytes, size, borders, shape))
        return facts;
    facts = shape;
    facts.kind = Kind::Transaction;
    const char* signature = bytes + facts.signatureStart;
    facts.wholeSignature = facts.signatureSize == signatureDigits && lowercaseHex(signature, facts.signatureSize);
    // The signature check stands last, so no digest is computed for a line that fails the byte
    // tests. Bytes that are not UTF-8 must be refused before it: readFactsThrough() decodes the
    // line to a QString, which would replace them.
    facts.genuine = !std::memchr(bytes, '\0', size_t(size)) && FileNames::isUtf8(bytes, size)
        && authenticate(Kind::Transaction, bytes, facts.signatureStart, signature, facts.signatureSize);
    return facts;
}

// A signer other than the library's own is asked through its interface.
AuditLine::Facts readFactsThrough(SignatureStrategy& signer, const QByteArray& bytes)
{
    return readFactsWith(bytes.constData(), bytes.size(),
                         [&signer, &bytes](AuditLine::Kind kind, const char*, qsizetype, const char*, qsizetype) {
                             // The whole line is handed over, as these library calls take it with
                             // its signature. Latin-1 is enough for an integrity line:
                             // integrityLayout() has let only ASCII through by now.
                             return kind == AuditLine::Kind::Integrity
                                 ? LedgerFormat::integrityLineValid(signer, QString::fromLatin1(bytes))
                                 : LedgerFormat::lineSignatureValid(signer, QString::fromUtf8(bytes));
                         });
}
} // namespace

bool lowercaseHex(const QByteArray& text)
{
    return lowercaseHex(text.constData(), text.size());
}

// Looks at the form alone: true does not mean that the signature matches the text.
bool completeTransactionShape(const QByteArray& line)
{
    FieldBorders borders;
    AuditLine::Facts facts;
    return transactionShape(line.constData(), line.size(), borders, facts) && facts.signatureSize == signatureDigits
        && lowercaseHex(line.constData() + facts.signatureStart, facts.signatureSize);
}

} // namespace LineShapes

QString AuditLine::text() const
{
    // Malformed UTF-8 comes out as replacement characters, so two different lines can give the
    // same text; compare bytes where that matters.
    return QString::fromUtf8(bytes);
}

AuditLine::Facts AuditLine::readFacts(LineAuthenticator& authenticator, const char* bytes, qsizetype size)
{
    return LineShapes::readFactsWith(
        bytes, size,
        [&authenticator](Kind, const char* text, qsizetype textSize, const char* signature, qsizetype signatureSize) {
            return authenticator.authenticates(text, size_t(textSize), signature, size_t(signatureSize));
        });
}

// bytes must be the very line the facts were read from, since the serial number and signature are
// cut out by the offsets in facts.
AuditLine AuditLine::fromFacts(const QByteArray& bytes, const Facts& facts)
{
    AuditLine line;
    line.bytes = bytes;
    line.kind = facts.kind;
    line.genuine = facts.genuine;
    line.wholeSignature = facts.wholeSignature;
    if (facts.kind == Kind::Integrity) {
        line.shownNumber = facts.shownNumber;
        line.sevenDigits = facts.sevenDigits;
        // For an integrity line that is not genuine, the serial field and total keep their
        // defaults; only the number shown is passed on.
        if (facts.genuine) {
            line.serialField = bytes.mid(12, 15);
            line.totalTaxable = facts.totalTaxable;
        }
    } else if (facts.kind == Kind::Transaction) {
        // Unlike those of an integrity line, these fields are filled whether or not the line is
        // genuine, so check genuine before relying on them.
        line.serialNumber = bytes.mid(facts.serialStart, facts.serialSize);
        line.transactionNumber = facts.transactionNumber;
        line.taxableAmount = facts.taxableAmount;
        line.totalTaxable = facts.totalTaxable;
        line.signature = bytes.mid(facts.signatureStart, facts.signatureSize);
    }
    return line;
}

AuditLine AuditLine::classify(SignatureStrategy& signer, const QByteArray& bytes)
{
    // The library's own signer is checked on the bytes, by its salt.
    if (auto* own = dynamic_cast<SignatureStrategy1*>(&signer)) {
        // Built once for each thread, from the salt of the first signer seen there, and reused for
        // later ones. This relies on all SignatureStrategy1 objects of a build having the same
        // salt.
        thread_local LineAuthenticator authenticator(own->salt());
        return fromFacts(bytes, readFacts(authenticator, bytes.constData(), bytes.size()));
    }
    return fromFacts(bytes, LineShapes::readFactsThrough(signer, bytes));
}
