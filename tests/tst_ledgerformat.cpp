// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Autotests for the layout of every ledger line: the header line,
// transaction lines, the 56-byte integrity line and the checks that read them
// back; and for the other rules about a ledger's bytes: canonical numbers,
// the ranges a line can carry, how a stored line is decoded and the check a
// file's last line must pass. The expected texts are written out literally
// wherever a literal can be written; signatures are checked with a fresh
// SignatureStrategy1, over everything before the last field, as an auditor
// would check them.

#include "ledgerformat.h"
#include "signaturestrategy1.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTest>

#include <climits>
#include <clocale>

using AccountingPrivate::LedgerFormat;

namespace {

// The two halves of the header line around the host's column names. The front ends with ";" and
// the back begins with ";", so the names, joined with ";", fit between them without any further
// separator. Most header rows spell out the full text instead, so an error in these constants
// cannot hide behind itself there.
const QString fixedHeaderFront = QStringLiteral("PROTOCOL;SERIAL;TRANSACTION NUMBER;");
const QString fixedHeaderBack = QStringLiteral(";TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION");

// A 15-character serial number whose UTF-8 form is 31 bytes.
QString nonAsciiSerial()
{
    // Twelve of the characters take two bytes, "€" takes three and "£" and "¥" take two each: 24 +
    // 3 + 4 = 31. In an integrity line the serial therefore fills its 15 columns exactly, yet the
    // line comes to 56 - 15 + 31 = 72 bytes. That separates a check on characters from a check on
    // bytes.
    return QString::fromUtf8("\xc3\x84\xc3\x96\xc3\x9c\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9\xc3\xa8\xc3\xaa"
                             "\xc3\xa0\xc3\xa7\xe2\x82\xac\xc2\xa3\xc2\xa5"); // ÄÖÜäöüßéèêàç€£¥
}

// The text an auditor signs: everything up to and including the last ";".
QString signedPart(const QString& line)
{
    // Without a ";" lastIndexOf gives -1, the length becomes 0 and the result is empty.
    // lastField() then returns the whole line, so the two results joined give back the line in
    // that case too.
    return line.left(line.lastIndexOf(QLatin1Char(';')) + 1);
}

QString lastField(const QString& line)
{
    return line.mid(line.lastIndexOf(QLatin1Char(';')) + 1);
}

// Builds the expected line from a literal text. The signer is created anew for each call, so no
// state of a signer used earlier can enter the expected signature. The text must already end with
// ";", because the signature is appended directly and covers that last separator.
QString signedWithFreshSigner(const QString& text)
{
    SignatureStrategy1 signer;
    return text + signer.sign(text);
}

// Checks the form of a signature, not its value: lower-case hexadecimal digits, no capitals. The
// tests pair it with a comparison against a newly computed signature, which settles the value.
bool isSignature(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{8}$"));
    return hex.match(text).hasMatch();
}

// Takes the total before the transaction number, the reverse of their order in the written line
// and of the order in composedTransaction(). Both are int, so swapped arguments would compile
// without a complaint.
QString composedIntegrity(const QString& serial, int total, int number)
{
    SignatureStrategy1 signer;
    return LedgerFormat::composeIntegrityLine(signer, serial, total, number);
}

// Composes with a signer of its own, like composedIntegrity(). The running total is handed in and
// written as given; the rows below must therefore supply a total that suits their story, since
// nothing adds up the amounts.
QString composedTransaction(const QString& serial, int number, const QString& hostText, char separator, int amount,
                            int total)
{
    SignatureStrategy1 signer;
    return LedgerFormat::composeTransactionLine(signer, serial, number, hostText, separator, amount, total);
}

// A transaction line of exactly 56 characters, correctly signed.
QString transactionLineOf56()
{
    // The text around the host field takes 25 characters: "A;SN1;1;" is 8, ";250;250;" is 9 and
    // the signature is 8. The first line has 26, and each turn adds one, so the loop meets 56
    // exactly, with 31 times "x", and cannot jump over it. A longer serial or amount must leave
    // the first line at 56 or less for this to hold.
    QString host = QStringLiteral("x");
    QString transaction;
    do {
        transaction = composedTransaction(QStringLiteral("SN1"), 1, host, ';', 250, 250);
        host += QLatin1Char('x');
    } while (transaction.size() < 56);
    return transaction;
}

// The array is taken by value, so the write detaches a copy and the caller's bytes stay as they
// were. Rows can derive several damaged variants from one line this way. The position must lie
// inside the array.
QByteArray withByte(QByteArray bytes, int at, char byte)
{
    bytes[at] = byte;
    return bytes;
}

} // namespace

// Qt Test calls the private slots in the order of declaration. A slot whose name ends in _data
// fills a table first, and the slot of the same name without the ending then runs once for each
// row. The object has no members and no init or cleanup slots, so tests share nothing through it;
// the locale test is the one that touches process-wide state, and it puts that back itself.
class TstLedgerFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitHostFields_data();
    void splitHostFields();
    void headerLine_data();
    void headerLine();
    void transactionLine_data();
    void transactionLine();
    // This test and integrityLineIgnoresLocale() have no _data partner and run once, with their
    // values in the body.
    void integrityLineFreshStart();
    void integrityLine_data();
    void integrityLine();
    void integrityLineIgnoresLocale();
    void renderAmount_data();
    void renderAmount();
    void integrityLineValid_data();
    void integrityLineValid();
    void lineSignatureValid_data();
    void lineSignatureValid();
    void parseTransactionLine_data();
    void parseTransactionLine();
    void parseComposedLine_data();
    void parseComposedLine();
    void parseCanonicalInteger_data();
    void parseCanonicalInteger();
    void ledgerRanges_data();
    void ledgerRanges();
    void decodeStoredLine_data();
    void decodeStoredLine();
    void zeroByteNeverReadsAsIntactLine_data();
    void zeroByteNeverReadsAsIntactLine();
    void lastLineCheck_data();
    void lastLineCheck();
};

void TstLedgerFormat::splitHostFields_data()
{
    // The values streamed into a row must follow the order and the exact types of these columns:
    // '|' is a char and needs addColumn<char>. QFETCH later looks a column up by name and type, so
    // renaming or retyping one means changing both functions.
    QTest::addColumn<QString>("rawText");
    QTest::addColumn<char>("separator");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("two fields") << QStringLiteral("A|B") << '|'
                                << QStringList{QStringLiteral("A"), QStringLiteral("B")};
    // n separators always give n+1 fields, empty ones included.
    QTest::newRow("empty text") << QString() << '|' << QStringList{QString()};
    // Two separators enclose nothing but still delimit three fields, so empty parts must be kept
    // when splitting. Dropping them would shift the host's columns against its header.
    QTest::newRow("only separators") << QStringLiteral("||") << '|' << QStringList{QString(), QString(), QString()};
    QTest::newRow("trailing separator") << QStringLiteral("A|B|") << '|'
                                        << QStringList{QStringLiteral("A"), QStringLiteral("B"), QString()};
    QTest::newRow("leading separator") << QStringLiteral("|A") << '|' << QStringList{QString(), QStringLiteral("A")};
    QTest::newRow("no separator") << QStringLiteral("A,B") << '|' << QStringList{QStringLiteral("A,B")};
    // The capital "X" is no separator here; only the lower-case "x" splits, which gives "aXb" and
    // "c".
    QTest::newRow("case-sensitive") << QStringLiteral("aXbxc") << 'x'
                                    << QStringList{QStringLiteral("aXb"), QStringLiteral("c")};
    QTest::newRow("semicolon separator") << QStringLiteral("A;B") << ';'
                                         << QStringList{QStringLiteral("A"), QStringLiteral("B")};
    // The separator byte stands for the Latin-1 character of the same code.
    QTest::newRow("Latin-1 separator") << QString::fromUtf8("A\xc2\xa7"
                                                            "B")
                                       << '\xa7' << QStringList{QStringLiteral("A"), QStringLiteral("B")};
    QTest::newRow("semicolon inside a field")
        << QStringLiteral("a;b|c") << '|' << QStringList{QStringLiteral("a;b"), QStringLiteral("c")};
}

void TstLedgerFormat::splitHostFields()
{
    QFETCH(QString, rawText);
    QFETCH(char, separator);
    QFETCH(QStringList, fields);
    QCOMPARE(LedgerFormat::splitHostFields(rawText, separator), fields);
}

void TstLedgerFormat::headerLine_data()
{
    QTest::addColumn<QString>("rawHeaders");
    QTest::addColumn<char>("separator");
    QTest::addColumn<QString>("header");

    // Traced: "A|B" splits into "A" and "B", which are written with ";" between the three leading
    // and the three trailing column names, so this header has eight columns.
    QTest::newRow("A|B") << QStringLiteral("A|B") << '|'
                         << QStringLiteral("PROTOCOL;SERIAL;TRANSACTION NUMBER;A;B;TAXABLE AMOUNT;TOTAL TAXABLE;"
                                           "AUTHENTICATION");
    // Empty text still counts as one field, so the header holds one nameless column, seen as ";;".
    // The column count thus agrees with a transaction line whose host text is empty.
    QTest::newRow("empty raw headers")
        << QString() << '|'
        << QStringLiteral("PROTOCOL;SERIAL;TRANSACTION NUMBER;;TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION");
    QTest::newRow("trailing separator")
        << QStringLiteral("A|B|") << '|'
        << QStringLiteral("PROTOCOL;SERIAL;TRANSACTION NUMBER;A;B;;TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION");
    // Three empty fields need four separators in a row: one that closes the front, two between the
    // fields and one that opens the back.
    QTest::newRow("only separators")
        << QStringLiteral("||") << '|'
        << QStringLiteral("PROTOCOL;SERIAL;TRANSACTION NUMBER;;;;TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION");
    // A host separator of ";" makes the host columns indistinguishable from
    // the ledger's own; the library does nothing about it.
    QTest::newRow("host separator ;")
        << QStringLiteral("A;B") << ';'
        << QStringLiteral("PROTOCOL;SERIAL;TRANSACTION NUMBER;A;B;TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION");
    // Splitting yields two fields, "A;B" and "C", yet the header shows three columns. A ";" inside
    // a name is neither escaped nor replaced.
    QTest::newRow("; inside a host name")
        << QStringLiteral("A;B|C") << '|'
        << QStringLiteral("PROTOCOL;SERIAL;TRANSACTION NUMBER;A;B;C;TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION");
    QTest::newRow("one host column") << QStringLiteral("Item") << '|'
                                     << fixedHeaderFront + QStringLiteral("Item") + fixedHeaderBack;
    // The literals are broken before the letter "e" on purpose. A hexadecimal escape takes in
    // every hex digit that follows, so "\x9fe" would be read as one oversized escape instead of
    // the byte 9f and a letter.
    QTest::newRow("non-ASCII names") << QString::fromUtf8("Gr\xc3\xb6\xc3\x9f"
                                                          "e|\xe2\x82\xac")
                                     << '|'
                                     << fixedHeaderFront
            + QString::fromUtf8("Gr\xc3\xb6\xc3\x9f"
                                "e;\xe2\x82\xac")
            + fixedHeaderBack;
}

void TstLedgerFormat::headerLine()
{
    QFETCH(QString, rawHeaders);
    QFETCH(char, separator);
    QFETCH(QString, header);
    QCOMPARE(LedgerFormat::composeHeaderLine(rawHeaders, separator), header);
}

void TstLedgerFormat::transactionLine_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("rawText");
    QTest::addColumn<char>("separator");
    QTest::addColumn<int>("amount");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("signedText");

    QTest::newRow("first transaction") << QStringLiteral("SN1") << 1 << QStringLiteral("Tea|1") << '|' << 250 << 250
                                       << QStringLiteral("A;SN1;1;Tea;1;250;250;");
    // The amounts of the first three rows form a small ledger: 250, then 250 - 5 = 245, then 245 -
    // 300 = -55. Amounts and totals are written as plain hundredths with a minus sign where
    // needed, not with the decimal comma of the integrity line.
    QTest::newRow("negative amount") << QStringLiteral("SN1") << 2 << QStringLiteral("refund") << '|' << -5 << 245
                                     << QStringLiteral("A;SN1;2;refund;-5;245;");
    QTest::newRow("negative total") << QStringLiteral("SN1") << 3 << QStringLiteral("x") << '|' << -300 << -55
                                    << QStringLiteral("A;SN1;3;x;-300;-55;");
    // The text "Tea|" gives the fields "Tea" and "", so two ";" follow "Tea". The empty field has
    // to survive here just as it does in the header.
    QTest::newRow("trailing separator") << QStringLiteral("SN1") << 1 << QStringLiteral("Tea|") << '|' << 250 << 250
                                        << QStringLiteral("A;SN1;1;Tea;;250;250;");
    QTest::newRow("empty host text") << QStringLiteral("SN1") << 1 << QString() << '|' << 0 << 0
                                     << QStringLiteral("A;SN1;1;;0;0;");
    QTest::newRow("host separator ;") << QStringLiteral("SN1") << 4 << QStringLiteral("a;b") << ';' << 7 << 7
                                      << QStringLiteral("A;SN1;4;a;b;7;7;");
    QTest::newRow("; inside a host field") << QStringLiteral("SN1") << 4 << QStringLiteral("a;b|c") << '|' << 7 << 7
                                           << QStringLiteral("A;SN1;4;a;b;c;7;7;");
    // The numbers here are not padded or cut, in contrast to the integrity line, where INT_MAX as
    // a transaction number shrinks to its last seven digits.
    QTest::newRow("32-bit extremes") << QStringLiteral("SN1") << INT_MAX << QStringLiteral("x") << '|' << INT_MIN
                                     << INT_MAX << QStringLiteral("A;SN1;2147483647;x;-2147483648;2147483647;");
    // The serial number is written unchanged, without fill, at any length.
    QTest::newRow("16-character serial") << QStringLiteral("ABCDEFGHIJKLMNOP") << 1 << QStringLiteral("x") << '|' << 1
                                         << 1 << QStringLiteral("A;ABCDEFGHIJKLMNOP;1;x;1;1;");
    QTest::newRow("non-ASCII text") << QStringLiteral("SN1") << 1 << QString::fromUtf8("Caf\xc3\xa9|\xe2\x82\xac")
                                    << '|' << 180 << 180
                                    << QString::fromUtf8("A;SN1;1;Caf\xc3\xa9;\xe2\x82\xac;180;180;");
}

void TstLedgerFormat::transactionLine()
{
    QFETCH(QString, serial);
    QFETCH(int, number);
    QFETCH(QString, rawText);
    QFETCH(char, separator);
    QFETCH(int, amount);
    QFETCH(int, total);
    QFETCH(QString, signedText);

    // The expected text is compared first, so that a mistake in a field shows up as readable text.
    // The comparison of the whole line below then proves that the signature belongs to exactly
    // that text.
    const QString line = composedTransaction(serial, number, rawText, separator, amount, total);
    // Fields, then the signature of exactly the text before it.
    QCOMPARE(signedPart(line), signedText);
    // A comparison through QVERIFY would print no values, so the line itself is passed as the
    // failure message.
    QVERIFY2(isSignature(lastField(line)), qPrintable(line));
    QCOMPARE(line, signedWithFreshSigner(signedText));

    // Both checks get the same line. A valid signature is enough for lineSignatureValid(), while
    // integrityLineValid() must still refuse it, because a transaction line may not stand in for
    // an integrity line.
    SignatureStrategy1 signer;
    QVERIFY(LedgerFormat::lineSignatureValid(signer, line));
    QVERIFY(!LedgerFormat::integrityLineValid(signer, line));
}

// A new ledger starts from total 0 and number 0, so both fields show a zero rather than blanks.
// This test fixes the offsets the later ones use: the serial starts at 12, the number at 28, the
// total at 36 and the signature at 48.
void TstLedgerFormat::integrityLineFreshStart()
{
    const QString line = composedIntegrity(QStringLiteral("SN1"), 0, 0);
    // INTEGRITY;A;SN1 + 12 spaces;6 spaces + 0;7 spaces + 0,00;
    QCOMPARE(line.left(48), QStringLiteral("INTEGRITY;A;SN1            ;      0;       0,00;"));
    // The length is checked in characters and in bytes. The two agree while the line is pure
    // ASCII, and stored lines are located by counting bytes from the end.
    QCOMPARE(line.size(), 56);
    QCOMPARE(line.toUtf8().size(), 56);
    QVERIFY(isSignature(line.mid(48)));
    SignatureStrategy1 signer;
    // The signed text ends with the ";" at position 47. Leaving that separator out of the signed
    // text would give another input to sign, and an auditor working from the last ";" would not be
    // able to confirm the line.
    QCOMPARE(line.mid(48), signer.sign(line.left(48)));
    QVERIFY(LedgerFormat::integrityLineValid(signer, line));
}

void TstLedgerFormat::integrityLine_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("number");
    // Everything before the signature, written out.
    QTest::addColumn<QString>("signedText");
    // Whether the line is a storable integrity line: 56 characters, 56 bytes.
    QTest::addColumn<bool>("fits");

    // "SN1" and twelve spaces, the serial field at its full width of 15. The rows append the
    // fields after it, beginning with ";".
    const QString sn1 = QStringLiteral("SN1            ");
    // Puts the common start "INTEGRITY;A;" in front, so that a row spells out the serial, number
    // and total fields. As in composedIntegrity(), the total comes before the number in the
    // arguments, although the number comes first in the text.
    auto row = [&](const char* name, const QString& serial, int total, int number, const QString& fields, bool fits) {
        QTest::newRow(name) << serial << total << number << QStringLiteral("INTEGRITY;A;") + fields << fits;
    };
    const QString s = QStringLiteral("SN1");

    // Field 5: hundredths shown with two decimals and a comma, right-aligned in 11.
    row("total 0", s, 0, 0, sn1 + QStringLiteral(";      0;       0,00;"), true);
    row("total 250", s, 250, 1, sn1 + QStringLiteral(";      1;       2,50;"), true);
    row("total 5", s, 5, 1, sn1 + QStringLiteral(";      1;       0,05;"), true);
    // Dividing -5 by 100 as integers gives 0, which has no sign. The minus must therefore be
    // written separately from the whole part, or -0,05 would read as 0,05. The rows for -1 and -50
    // depend on the same rule, and -100 is the first value whose whole part carries the sign
    // itself.
    row("total -5", s, -5, 1, sn1 + QStringLiteral(";      1;      -0,05;"), true);
    row("total -1", s, -1, 1, sn1 + QStringLiteral(";      1;      -0,01;"), true);
    row("total -50", s, -50, 1, sn1 + QStringLiteral(";      1;      -0,50;"), true);
    row("total -100", s, -100, 1, sn1 + QStringLiteral(";      1;      -1,00;"), true);
    row("total 99", s, 99, 1, sn1 + QStringLiteral(";      1;       0,99;"), true);
    row("total 1234567", s, 1234567, 1, sn1 + QStringLiteral(";      1;   12345,67;"), true);
    // The lowest total that fits: "-9999999,99" uses all 11 characters and leaves no space behind
    // the ";". One hundredth less needs 12.
    row("total -999,999,999", s, -999999999, 1, sn1 + QStringLiteral(";      1;-9999999,99;"), true);
    // A value that needs more than 11 characters is not cut: the line grows.
    row("total -1,000,000,000", s, -1000000000, 1, sn1 + QStringLiteral(";      1;-10000000,00;"), false);
    row("total INT_MIN", s, INT_MIN, 1, sn1 + QStringLiteral(";      1;-21474836,48;"), false);
    // At the upper end the limit of int comes first: "21474836,47" has exactly 11 characters. A
    // positive total therefore cannot make the line too long, and the range for totals is narrower
    // on the negative side only.
    row("total INT_MAX", s, INT_MAX, 1, sn1 + QStringLiteral(";      1;21474836,47;"), true);

    // Field 3: the serial number, left-aligned in 15.
    row("empty serial", QString(), 0, 0, QStringLiteral("               ;      0;       0,00;"), true);
    row("15-character serial", QStringLiteral("ABCDEFGHIJKLMNO"), 0, 0,
        QStringLiteral("ABCDEFGHIJKLMNO;      0;       0,00;"), true);
    // The serial is not cut to 15, as that would write a different serial number into the ledger.
    // The line grows to 57 characters instead and no longer counts as an integrity line.
    row("16-character serial", QStringLiteral("ABCDEFGHIJKLMNOP"), 0, 0,
        QStringLiteral("ABCDEFGHIJKLMNOP;      0;       0,00;"), false);
    // 15 characters, 56 characters in all, but 31 bytes of serial: no line
    // the store could locate by its size.
    row("non-ASCII 15-character serial", nonAsciiSerial(), 0, 0,
        nonAsciiSerial() + QStringLiteral(";      0;       0,00;"), false);

    // Field 4: the transaction number, right-aligned in 7. A number of more
    // than seven digits keeps its last seven, so the line stays 56 bytes.
    row("number 42", s, 0, 42, sn1 + QStringLiteral(";     42;       0,00;"), true);
    row("number 1234567", s, 0, 1234567, sn1 + QStringLiteral(";1234567;       0,00;"), true);
    row("number 9,999,999", s, 0, 9999999, sn1 + QStringLiteral(";9999999;       0,00;"), true);
    // The field holds the last seven digits as text, leading zeros included. So 10,000,000 appears
    // as "0000000" and 10,000,005 as "0000005", while a real 5 would be padded with spaces. The
    // number field alone does not tell the full transaction number once it passes seven digits.
    row("number 10,000,000", s, 0, 10000000, sn1 + QStringLiteral(";0000000;       0,00;"), true);
    row("number 10,000,005", s, 0, 10000005, sn1 + QStringLiteral(";0000005;       0,00;"), true);
    row("number 12,345,678", s, 0, 12345678, sn1 + QStringLiteral(";2345678;       0,00;"), true);
    row("number INT_MAX", s, 0, INT_MAX, sn1 + QStringLiteral(";7483647;       0,00;"), true);

    // Serial, number and total fill their fields together, so no padding is left and the
    // separators are the only thing between them. It shows that the limits do not add up to an
    // overlong line.
    row("every field at its limit", QStringLiteral("ABCDEFGHIJKLMNO"), -999999999, INT_MAX,
        QStringLiteral("ABCDEFGHIJKLMNO;7483647;-9999999,99;"), true);
}

void TstLedgerFormat::integrityLine()
{
    QFETCH(QString, serial);
    QFETCH(int, total);
    QFETCH(int, number);
    QFETCH(QString, signedText);
    QFETCH(bool, fits);

    const QString line = composedIntegrity(serial, total, number);
    QCOMPARE(signedPart(line), signedText);
    QCOMPARE(line, signedWithFreshSigner(signedText));
    QVERIFY(isSignature(lastField(line)));

    // The size rule is worked out here with plain numbers, not through hasIntegrityLineSize(), so
    // the test has its own opinion of what can be stored. Characters alone would let the non-ASCII
    // serial through.
    const bool storable = line.size() == 56 && line.toUtf8().size() == 56;
    QCOMPARE(storable, fits);
    SignatureStrategy1 signer;
    // Whether the line is accepted as an integrity line depends on its size in these rows, because
    // all of them carry the right tag and a right signature. The next check shows that the
    // signature remains valid even when the size rule refuses the line.
    QCOMPARE(LedgerFormat::integrityLineValid(signer, line), fits);
    QVERIFY(LedgerFormat::lineSignatureValid(signer, line));

    // An overlong line has a field beyond its width, so the widths hold just for rows that fit.
    // Splitting at ";" works since no serial in the table contains one.
    if (fits) {
        // Widths 9, 1, 15, 7, 11, 8 and five separators.
        const QStringList fields = line.split(QLatin1Char(';'));
        QCOMPARE(fields.size(), 6);
        // The widths add up to 51, and with the five separators to 56. Changing one width moves
        // every offset behind it and the size that the tail check reads.
        const QList<int> widths{9, 1, 15, 7, 11, 8};
        for (int i = 0; i < fields.size(); ++i)
            QCOMPARE(fields.at(i).size(), widths.at(i));
    }
}

// The number rendering is independent of every locale setting: a German
// locale (decimal comma, "." grouping) changes nothing.
void TstLedgerFormat::integrityLineIgnoresLocale()
{
    // A default-constructed QLocale takes on the current default, so it has to be created before
    // setDefault() to remember the old one.
    const QLocale previousDefault;
    // With a null pointer setlocale() changes nothing and returns the current setting. The
    // returned string may be overwritten by the next call, which is why it is copied into a
    // QByteArray before the German locale is set.
    const QByteArray previousC = std::setlocale(LC_ALL, nullptr);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // may be missing; the Qt default still applies

    // The total 123456789 is large enough for grouping to show: "1234567,89" would become
    // "1.234.567,89" under German rules. The number 1234 tests the same for the transaction
    // number.
    const QString line = composedIntegrity(QStringLiteral("SN1"), 123456789, 1234);
    const QString amount = LedgerFormat::renderAmount(-123456);

    // The old settings come back before any comparison. QCOMPARE leaves the function when it
    // fails, and a restore placed after it would then be skipped and the German locale would stay
    // in force for the tests that follow.
    QLocale::setDefault(previousDefault);
    std::setlocale(LC_ALL, previousC.constData());

    QCOMPARE(line.left(48), QStringLiteral("INTEGRITY;A;SN1            ;   1234; 1234567,89;"));
    QCOMPARE(amount, QStringLiteral("-1234,56"));
}

void TstLedgerFormat::renderAmount_data()
{
    QTest::addColumn<int>("hundredths");
    QTest::addColumn<QString>("rendered");

    QTest::newRow("0") << 0 << QStringLiteral("0,00");
    QTest::newRow("5") << 5 << QStringLiteral("0,05");
    QTest::newRow("250") << 250 << QStringLiteral("2,50");
    QTest::newRow("-5") << -5 << QStringLiteral("-0,05");
    // -99 and -100 are the two sides of the point where the whole part becomes non-zero: the first
    // takes its "0" and its sign from the rendering, the second yields "-1" with two zeros behind
    // the comma.
    QTest::newRow("-99") << -99 << QStringLiteral("-0,99");
    QTest::newRow("-100") << -100 << QStringLiteral("-1,00");
    // No separator between the thousands, and no padding: the width of 11 is added by the
    // integrity line, not by renderAmount().
    QTest::newRow("100000") << 100000 << QStringLiteral("1000,00");
    QTest::newRow("-999,999,999") << -999999999 << QStringLiteral("-9999999,99");
    QTest::newRow("-1,000,000,000") << -1000000000 << QStringLiteral("-10000000,00");
    QTest::newRow("INT_MAX") << INT_MAX << QStringLiteral("21474836,47");
    // The negative of INT_MIN does not fit in an int, so code that first turns the value positive
    // has to do it in a wider type. The row guards that case.
    QTest::newRow("INT_MIN") << INT_MIN << QStringLiteral("-21474836,48");
}

void TstLedgerFormat::renderAmount()
{
    QFETCH(int, hundredths);
    QFETCH(QString, rendered);
    QCOMPARE(LedgerFormat::renderAmount(hundredths), rendered);
    // The rule in words: divide by 100.0, two decimals, "." turned into ",".
    QString viaDouble = QString::asprintf("%.2f", hundredths / 100.0);
    // An int is exact in a double, and the rounding of the division is far smaller than half a
    // hundredth, so two decimals bring back the digits: -5 gives "-0.05" and then "-0,05". This
    // second route shares no code with the literals of the table.
    viaDouble.replace(QLatin1Char('.'), QLatin1Char(','));
    QCOMPARE(LedgerFormat::renderAmount(hundredths), viaDouble);
}

void TstLedgerFormat::integrityLineValid_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");

    SignatureStrategy1 signer;
    const QString valid = composedIntegrity(QStringLiteral("SN1"), 250, 1);
    // The signed part of the valid line. The rows below change one thing in it and, where noted,
    // sign it again, so that a single rule is left to refuse the line.
    const QString signed48 = valid.left(48);

    QTest::newRow("valid") << valid << true;
    QTest::newRow("valid, limits") << composedIntegrity(QStringLiteral("ABCDEFGHIJKLMNO"), -999999999, 9999999) << true;

    // Position 45 is the first decimal: the total fills 36 to 46, with "2" at 43 and the comma at
    // 44. The old signature stays, so the row fails on the signature and not on the layout.
    QString edited = valid;
    edited[45] = QLatin1Char('6'); // 2,50 -> 2,60
    QTest::newRow("first 48 characters edited") << edited << false;
    QString editedTag = valid;
    editedTag[0] = QLatin1Char('i');
    QTest::newRow("tag edited, old signature") << editedTag << false;

    // 57 characters whose last field signs everything before it.
    const QString long57 = composedIntegrity(QStringLiteral("ABCDEFGHIJKLMNOP"), 0, 0);
    // A comparison inside a data function guards the table itself. If this line were not 57
    // characters long, the row would test something other than its name says.
    QCOMPARE(long57.size(), 57);
    QTest::newRow("57 characters, correct signature") << long57 << false;
    QTest::newRow("57 characters, one trailing space") << valid + QLatin1Char(' ') << false;
    // The check expects the text between line feeds. A caller that leaves the line feed on passes
    // 57 characters and gets false.
    QTest::newRow("with its line feed") << valid + QLatin1Char('\n') << false;
    QTest::newRow("55 characters") << valid.left(55) << false;
    QTest::newRow("empty") << QString() << false;

    // This line has the right size and a right signature, and the next two checks prove both. What
    // remains to refuse it is the tag at its start.
    const QString transaction = transactionLineOf56();
    QCOMPARE(transaction.size(), 56);
    QVERIFY(LedgerFormat::lineSignatureValid(signer, transaction));
    QTest::newRow("56-character transaction line") << transaction << false;

    // The replacement has nine characters like the tag, and mid(9) continues at the first ";", so
    // the size stays 56. The new signature makes the tag the only thing out of place.
    const QString wrongTag = signedWithFreshSigner(QStringLiteral("INTEGRITX") + signed48.mid(9));
    QCOMPARE(wrongTag.size(), 56);
    QTest::newRow("wrong tag, correct signature") << wrongTag << false;
    // Here eleven characters are replaced, the tag with its ";" and the protocol letter. A line of
    // another protocol is refused even if this signer confirms it.
    const QString wrongProtocol = signedWithFreshSigner(QStringLiteral("INTEGRITY;B") + signed48.mid(11));
    QCOMPARE(wrongProtocol.size(), 56);
    QTest::newRow("wrong protocol, correct signature") << wrongProtocol << false;
    const QString lowerTag = signedWithFreshSigner(QStringLiteral("integrity") + signed48.mid(9));
    QTest::newRow("lower-case tag, correct signature") << lowerTag << false;

    QTest::newRow("upper-case signature") << signed48 + valid.mid(48).toUpper() << false;
    // The signature may by chance consist of digits alone, and then toUpper() would change nothing
    // and the line would rightly be accepted. This stops the test with a clear message if an edit
    // to the sample values leads there.
    QVERIFY(valid.mid(48) != valid.mid(48).toUpper()); // the row must differ
    // Eight well-formed digits, but computed for the line showing 2,60. Form alone must not pass;
    // the signature has to match the text in front of it.
    QTest::newRow("signature of another line") << signed48 + signer.sign(edited.left(48)) << false;

    // 56 characters, correctly signed, but more than 56 bytes.
    const QString nonAscii = composedIntegrity(nonAsciiSerial(), 0, 0);
    QCOMPARE(nonAscii.size(), 56);
    QTest::newRow("non-ASCII serial, correct signature") << nonAscii << false;
    // One "é" in place of a padding space keeps 56 characters but makes 57 bytes. It is signed
    // again below, so the signature does not give it away and the byte count has to.
    QString nonAsciiInSerial = signed48;
    nonAsciiInSerial[15] = QChar(0xe9); // SN1 + "é" in the padding
    QTest::newRow("one non-ASCII character, correct signature") << signedWithFreshSigner(nonAsciiInSerial) << false;
}

void TstLedgerFormat::integrityLineValid()
{
    QFETCH(QString, line);
    QFETCH(bool, valid);
    SignatureStrategy1 signer;
    QCOMPARE(LedgerFormat::integrityLineValid(signer, line), valid);
}

void TstLedgerFormat::lineSignatureValid_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");

    // The host text "a;b;" split at ";" ends in an empty field, giving "A;SN1;3;a;b;;-5;10;"
    // before the signature. The check has to find the last ";" and may not count separators from
    // the front.
    const QString transaction = composedTransaction(QStringLiteral("SN1"), 3, QStringLiteral("a;b;"), ';', -5, 10);
    const QString integrity = composedIntegrity(QStringLiteral("SN1"), 10, 3);

    QTest::newRow("transaction line") << transaction << true;
    QTest::newRow("integrity line") << integrity << true;
    // integrityLineValid() refuses this same line for its length. lineSignatureValid() has no rule
    // about size or tag, so it also serves for transaction lines of varying length.
    QTest::newRow("57-character integrity line") << composedIntegrity(QStringLiteral("ABCDEFGHIJKLMNOP"), 0, 0) << true;
    QTest::newRow("non-ASCII transaction line")
        << composedTransaction(QStringLiteral("SN1"), 1, QString::fromUtf8("\xe2\x82\xac"), ';', 1, 1) << true;

    // "A;SN1;" fills positions 0 to 5, so the transaction number stands at 6. The comparison below
    // confirms that the intended character was changed.
    QString edited = transaction;
    edited[6] = QLatin1Char('4'); // transaction number 3 -> 4
    QCOMPARE(edited.left(8), QStringLiteral("A;SN1;4;"));
    QTest::newRow("edited field") << edited << false;
    QTest::newRow("upper-case signature") << signedPart(transaction) + lastField(transaction).toUpper() << false;
    QTest::newRow("signature cut") << transaction.left(transaction.size() - 1) << false;
    QTest::newRow("trailing line feed") << transaction + QLatin1Char('\n') << false;
    // The text ends with ";", so the last field is empty. A missing signature counts as a failed
    // one, not as a line that needs none.
    QTest::newRow("empty signature") << signedPart(transaction) << false;
    // Without a ";" the signed part is empty and the whole text is the last field. Such a line,
    // like the empty one and the report, has to be refused without relying on a separator being
    // found.
    QTest::newRow("no separator") << QStringLiteral("INTEGRITY") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("report line") << QStringLiteral("Last integrity line corrupted") << false;
}

void TstLedgerFormat::lineSignatureValid()
{
    QFETCH(QString, line);
    QFETCH(bool, valid);
    SignatureStrategy1 signer;
    QCOMPARE(LedgerFormat::lineSignatureValid(signer, line), valid);
}

void TstLedgerFormat::parseTransactionLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("fields"); // protocol, serial, number, host, amount, total, signature

    // The signature here is made up and still parses. The parser takes the line apart and makes no
    // statement on whether it is genuine; that is left to lineSignatureValid().
    QTest::newRow("one host field") << QStringLiteral("A;SN1;1;Tea;250;250;0123abcd") << true
                                    << QStringList{QStringLiteral("A"),       QStringLiteral("SN1"),
                                                   QStringLiteral("1"),       QStringLiteral("Tea"),
                                                   QStringLiteral("250"),     QStringLiteral("250"),
                                                   QStringLiteral("0123abcd")};
    // Three fields are taken from the front and three from the back, so the
    // host's fields stay whole even when they hold ";".
    QTest::newRow("host fields holding ;")
        << QStringLiteral("A;SN1;7;a;b;;c;-5;-10;ffffffff") << true
        << QStringList{QStringLiteral("A"),  QStringLiteral("SN1"), QStringLiteral("7"),       QStringLiteral("a;b;;c"),
                       QStringLiteral("-5"), QStringLiteral("-10"), QStringLiteral("ffffffff")};
    // Three fields in front, three at the back and at least one for the host make seven. With
    // "A;SN1;1;;0;0;00000000" the host field is empty but present, so the line is accepted.
    QTest::newRow("minimum: seven fields, empty host field")
        << QStringLiteral("A;SN1;1;;0;0;00000000") << true
        << QStringList{QStringLiteral("A"), QStringLiteral("SN1"), QStringLiteral("1"),       QString(),
                       QStringLiteral("0"), QStringLiteral("0"),   QStringLiteral("00000000")};
    // Six separators make seven fields, and their number is what counts. Empty or senseless
    // contents pass, so a caller that needs numbers has to check them, for example with
    // parseCanonicalInteger().
    QTest::newRow("all fields empty") << QStringLiteral(
        ";;;;;;") << true << QStringList{QString(), QString(), QString(), QString(), QString(), QString(), QString()};
    // One field short: taking three from each end leaves nothing for the host. The line is refused
    // rather than read as one with an empty host field.
    QTest::newRow("six fields") << QStringLiteral("A;SN1;1;0;0;00000000") << false << QStringList();
    QTest::newRow("no separator") << QStringLiteral("Last integrity line corrupted") << false << QStringList();
    QTest::newRow("empty") << QString() << false << QStringList();
}

void TstLedgerFormat::parseTransactionLine()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(QStringList, fields);

    LedgerFormat::TransactionFields parsed;
    QCOMPARE(LedgerFormat::parseTransactionLine(line, parsed), ok);
    // After a refusal the contents of the structure are not looked at, so no promise about them is
    // tested. A caller should use them only after a true result.
    if (!ok)
        return;
    const QStringList got{parsed.protocol,      parsed.serialNumber, parsed.transactionNumber, parsed.hostFields,
                          parsed.taxableAmount, parsed.totalTaxable, parsed.signature};
    QCOMPARE(got, fields);
}

void TstLedgerFormat::parseComposedLine_data()
{
    QTest::addColumn<QString>("rawText");
    QTest::addColumn<char>("separator");
    QTest::addColumn<QString>("hostFields");

    QTest::newRow("one field") << QStringLiteral("Tea") << '|' << QStringLiteral("Tea");
    // The stored form no longer tells which separator the host used: "Tea|2" comes back as
    // "Tea;2". Hence the expected host fields are a column of their own and not simply the raw
    // text.
    QTest::newRow("two fields") << QStringLiteral("Tea|2") << '|' << QStringLiteral("Tea;2");
    QTest::newRow("host separator ;") << QStringLiteral("a;b;c") << ';' << QStringLiteral("a;b;c");
    QTest::newRow("empty fields") << QStringLiteral("||") << '|' << QStringLiteral(";;");
}

// What the composer writes, the parser takes apart again.
void TstLedgerFormat::parseComposedLine()
{
    QFETCH(QString, rawText);
    QFETCH(char, separator);
    QFETCH(QString, hostFields);

    // The two negative-capable numbers differ from each other and from the transaction number, so
    // fields mixed up by the parser cannot compare equal by accident.
    const QString line = composedTransaction(QStringLiteral("SN1"), 12, rawText, separator, -40, 960);
    LedgerFormat::TransactionFields parsed;
    QVERIFY(LedgerFormat::parseTransactionLine(line, parsed));
    QCOMPARE(parsed.protocol, QStringLiteral("A"));
    QCOMPARE(parsed.serialNumber, QStringLiteral("SN1"));
    QCOMPARE(parsed.transactionNumber, QStringLiteral("12"));
    QCOMPARE(parsed.hostFields, hostFields);
    QCOMPARE(parsed.taxableAmount, QStringLiteral("-40"));
    QCOMPARE(parsed.totalTaxable, QStringLiteral("960"));
    QCOMPARE(parsed.signature, lastField(line));
}

void TstLedgerFormat::parseCanonicalInteger_data()
{
    // A text is canonical when it is the one way to write its number. That lets a stored field be
    // compared as text or as a number with the same outcome. For rows with false the value is a
    // filler and is not compared.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("canonical");
    QTest::addColumn<qint64>("value");

    QTest::newRow("0") << QStringLiteral("0") << true << qint64(0);
    QTest::newRow("250") << QStringLiteral("250") << true << qint64(250);
    QTest::newRow("-5") << QStringLiteral("-5") << true << qint64(-5);
    QTest::newRow("32-bit maximum") << QStringLiteral("2147483647") << true << qint64(INT_MAX);
    QTest::newRow("32-bit minimum") << QStringLiteral("-2147483648") << true << qint64(INT_MIN);
    // Wider than a counter, still a number: the range is a separate rule.
    QTest::newRow("past 32 bits") << QStringLiteral("2147483648") << true << qint64(2147483648LL);
    // "07" and "7" name the same number, and accepting both would let a changed line keep its
    // meaning. The sign, space and notation rows below refuse other spellings for the same reason.
    QTest::newRow("leading zero") << QStringLiteral("07") << false << qint64(0);
    QTest::newRow("zero with a sign") << QStringLiteral("-0") << false << qint64(0);
    QTest::newRow("plus sign") << QStringLiteral("+7") << false << qint64(0);
    QTest::newRow("leading space") << QStringLiteral(" 7") << false << qint64(0);
    QTest::newRow("trailing space") << QStringLiteral("7 ") << false << qint64(0);
    QTest::newRow("decimal comma") << QStringLiteral("2,50") << false << qint64(0);
    QTest::newRow("hexadecimal") << QStringLiteral("0x10") << false << qint64(0);
    QTest::newRow("exponent") << QStringLiteral("1e3") << false << qint64(0);
    // One more than the largest qint64. The text is a well-formed number, but it has to be refused
    // instead of wrapping to a negative value.
    QTest::newRow("past 64 bits") << QStringLiteral("9223372036854775808") << false << qint64(0);
    QTest::newRow("empty") << QString() << false << qint64(0);
    // U+0663 counts as a decimal digit in Unicode, so a test for digits in general would accept
    // it. A ledger number may use 0 to 9 only.
    QTest::newRow("Arabic-Indic digit") << QString(QChar(0x0663)) << false << qint64(0);
}

void TstLedgerFormat::parseCanonicalInteger()
{
    QFETCH(QString, text);
    QFETCH(bool, canonical);
    QFETCH(qint64, value);
    // No row expects -1, so a function that reports success without storing a value is caught by
    // the comparison below.
    qint64 parsed = -1;
    QCOMPARE(LedgerFormat::parseCanonicalInteger(text, parsed), canonical);
    if (canonical)
        QCOMPARE(parsed, value);
}

// Two limits are kept apart: what fits a 32-bit ledger number, and what the total field of the
// integrity line can show. From -1,000,000,000 down to INT_MIN a total fits the first and not the
// second, while above zero both end at INT_MAX.
void TstLedgerFormat::ledgerRanges_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<bool>("shownAsTotal");

    QTest::newRow("0") << qint64(0) << true << true;
    QTest::newRow("32-bit maximum") << qint64(INT_MAX) << true << true;
    // The cast comes before the addition, so the sum is formed in 64 bits. INT_MAX + 1 as an int
    // would overflow, which is undefined. The row for the minimum does the same.
    QTest::newRow("past the 32-bit maximum") << qint64(INT_MAX) + 1 << false << false;
    QTest::newRow("lowest shown total") << qint64(-999999999) << true << true;
    QTest::newRow("one below it") << qint64(-1000000000) << true << false;
    QTest::newRow("32-bit minimum") << qint64(INT_MIN) << true << false;
    QTest::newRow("past the 32-bit minimum") << qint64(INT_MIN) - 1 << false << false;
}

// A total the range admits is one the composer fits into 56 bytes, with the
// longest serial number a line has room for.
void TstLedgerFormat::ledgerRanges()
{
    QFETCH(qint64, value);
    QFETCH(bool, fits);
    QFETCH(bool, shownAsTotal);
    QCOMPARE(LedgerFormat::fitsLedgerInteger(value), fits);
    QCOMPARE(LedgerFormat::integrityLineShowsTotal(value), shownAsTotal);
    // Converting to int keeps the value only inside the 32-bit range, so the composer is tried on
    // those rows alone. The serial and the number are at their longest in every row, which leaves
    // the total as the one thing that can change the size.
    if (fits) {
        const QString line = composedIntegrity(QStringLiteral("ABCDEFGHIJKLMNO"), int(value), INT_MAX);
        QCOMPARE(LedgerFormat::hasIntegrityLineSize(line), shownAsTotal);
    }
}

void TstLedgerFormat::decodeStoredLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("ASCII") << QByteArray("A;SN1;1;Tea;250;250;0123abcd")
                           << QStringLiteral("A;SN1;1;Tea;250;250;0123abcd");
    QTest::newRow("UTF-8") << QByteArray("Caf\xc3\xa9;\xe2\x82\xac") << QStringLiteral("Caf\u00e9;\u20ac");
    // A carriage return belongs to the content and is not trimmed. A line that was given Windows
    // line ends is thereby seen as longer than it should be, and the size and signature checks can
    // notice it.
    QTest::newRow("carriage return kept") << QByteArray("abc\r") << QStringLiteral("abc\r");
    QTest::newRow("empty") << QByteArray() << QString();
    // Every byte is decoded: a zero byte neither ends the text nor goes.
    QTest::newRow("zero byte inside") << QByteArray("ab\0cd", 5)
                                      << QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
    // The length is passed because a QByteArray built from a plain literal stops at the first zero
    // byte, which would leave this one empty.
    QTest::newRow("zero byte first") << QByteArray("\0abc", 4) << QChar(0) + QStringLiteral("abc");
    QTest::newRow("zero byte last") << QByteArray("abc\0", 4) << QStringLiteral("abc") + QChar(0);
    QTest::newRow("only zero bytes") << QByteArray(3, '\0') << QString(3, QChar(0));
}

void TstLedgerFormat::decodeStoredLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(LedgerFormat::decodeStoredLine(bytes), text);
    // The form taking a pointer and a length has to agree with the one taking a QByteArray. With
    // zero bytes inside, this proves that it goes by the length and does not search for an end.
    QCOMPARE(LedgerFormat::decodeStoredLine(bytes.constData(), int(bytes.size())), text);
}

void TstLedgerFormat::zeroByteNeverReadsAsIntactLine_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray transaction =
        composedTransaction(QStringLiteral("SN1"), 3, QStringLiteral("Tea"), '|', 250, 750).toUtf8();
    const QByteArray integrity = composedIntegrity(QStringLiteral("SN1"), 750, 3).toUtf8();
    // Adding the char '\0' appends one real byte. Adding the string "\0" instead would append
    // nothing, as it ends at once.
    QTest::newRow("transaction line, zero byte after it") << transaction + '\0';
    QTest::newRow("transaction line, zero byte and more after it") << transaction + QByteArray("\0junk", 5);
    QTest::newRow("transaction line, zero byte for its first character") << withByte(transaction, 0, '\0');
    QTest::newRow("integrity line, zero byte after it") << integrity + '\0';
    // Position 20 lies in the padding of the serial, which runs from 15 to 26 for "SN1". The size
    // stays 56, so the signature has to reveal the damage. Position 55 in the next row is the last
    // digit of the signature itself.
    QTest::newRow("integrity line, zero byte in its padding") << withByte(integrity, 20, '\0');
    QTest::newRow("integrity line, zero byte in its signature") << withByte(integrity, 55, '\0');
}

// A stored line holding a zero byte is damage, and no check reads it as the
// intact line in front of the zero byte.
void TstLedgerFormat::zeroByteNeverReadsAsIntactLine()
{
    QFETCH(QByteArray, bytes);
    SignatureStrategy1 signer;
    const QString text = LedgerFormat::decodeStoredLine(bytes);
    // Makes sure first that decoding kept the zero byte. If it were dropped or ended the text, the
    // checks below would see an intact line or a shorter one and would no longer test what they
    // should.
    QVERIFY(text.contains(QChar(0)));
    QVERIFY(!LedgerFormat::lineSignatureValid(signer, text));
    QVERIFY(!LedgerFormat::integrityLineValid(signer, text));
    // The short line "H" in front supplies the line feed that a tail needs before it. For the rows
    // whose integrity line is still 56 bytes long, the tail therefore stands alone and the
    // contents must be what fails.
    QVERIFY(!LedgerFormat::lastLinePasses(signer, "H\n" + bytes + '\n', true));
}

void TstLedgerFormat::lastLineCheck_data()
{
    // The columns follow the check in its steps: whether the last 57 bytes are a line by
    // themselves, what text they hold, and whether that text is accepted. In the table no row
    // passes without standing alone, but several stand alone and are still refused.
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<bool>("startsFile");
    QTest::addColumn<bool>("standsAlone");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<bool>("passes");

    const QString line = composedIntegrity(QStringLiteral("SN1"), 250, 1);
    const QByteArray integrity = line.toUtf8();
    const QByteArray header = LedgerFormat::composeHeaderLine(QStringLiteral("Item"), '|').toUtf8();
    const QByteArray healthy = header + '\n' + integrity + '\n';

    QTest::newRow("header and integrity line") << healthy << true << true << line << true;
    // These 58 bytes are a line feed, the 56 bytes of the line and its own line feed. The first
    // one proves that the line begins there, so the rest of the file need not be read.
    QTest::newRow("its last 58 bytes, not the file's start") << healthy.right(58) << false << true << line << true;
    QTest::newRow("file of exactly 57 bytes") << integrity + '\n' << true << true << line << true;
    // The byte in front of the tail is not there to be seen.
    QTest::newRow("57 bytes, not the file's start") << integrity + '\n' << false << false << line << false;
    // An older valid integrity line and a report stand above the last line. They have no
    // influence: the check judges the end of the file and does not search upward.
    const QByteArray older = composedIntegrity(QStringLiteral("SN1"), 0, 0).toUtf8();
    QTest::newRow("below an integrity line kept above a report")
        << header + '\n' + older + "\nLast integrity line corrupted\n" + integrity + '\n'
        << true << true << line << true;

    // The last 57 bytes now begin with the line feed that ends the header. The expected text stops
    // at the first line feed in them and is therefore empty, although a complete line follows.
    QTest::newRow("missing final line feed") << header + '\n' + integrity << true << false << QString() << false;
    QTest::newRow("zero byte for the final line feed")
        << header + '\n' + integrity + '\0' << true << false << line + QChar(0) << false;
    // The text of the last 56 characters is a perfect integrity line, but it is glued to the
    // header. Its signature alone would pass, so the byte in front of it has to be looked at as
    // well. The next two rows show that neither a zero byte nor a carriage return can take the
    // place of the line feed.
    QTest::newRow("no line feed before the 57 bytes") << header + integrity + '\n' << true << false << line << false;
    QTest::newRow("zero byte before the 57 bytes") << header + '\0' + integrity + '\n'
                                                   << true << false << line << false;
    QTest::newRow("carriage return before the 57 bytes") << header + '\r' + integrity + '\n'
                                                         << true << false << line << false;
    // The extra byte shifts the window: the last 57 bytes start at the second character of the
    // line and end with the carriage return and the line feed. So the expected text lacks the "I"
    // and has the carriage return at its end.
    QTest::newRow("integrity line with a carriage return") << header + '\n' + integrity + "\r\n"
                                                           << true << false << line.mid(1) + QLatin1Char('\r') << false;
    // Two line feeds at the end shift the window by one as well. The text stops at the first of
    // them, which leaves the line without its first character.
    QTest::newRow("integrity line, then an empty line") << healthy + '\n' << true << false << line.mid(1) << false;

    QString zeroInside = line;
    zeroInside[20] = QChar(0);
    QTest::newRow("zero byte inside the line") << header + '\n' + withByte(integrity, 20, '\0') + '\n'
                                               << true << true << zeroInside << false;
    QString edited = line;
    edited[45] = QLatin1Char('6'); // 2,50 -> 2,60
    QTest::newRow("edited line") << header + '\n' + edited.toUtf8() + '\n' << true << true << edited << false;
    // Size, position and signature are all right here, so the tail stands alone and yields the
    // whole line. It is refused because a ledger has to end with an integrity line, not with a
    // transaction.
    const QString transaction = transactionLineOf56();
    QTest::newRow("56-byte transaction line, correctly signed") << header + '\n' + transaction.toUtf8() + '\n'
                                                                << true << true << transaction << false;
    // "é" takes two bytes and the letters 54, so the tail has 56 bytes but 55 characters. It
    // counts as standing alone, which is a matter of bytes, and then fails as an integrity line.
    const QByteArray nonAscii = "\xc3\xa9" + QByteArray(54, 'x');
    QTest::newRow("56 bytes, not ASCII") << header + '\n' + nonAscii + '\n'
                                         << true << true << QString::fromUtf8(nonAscii) << false;

    // A line and its line feed need 57 bytes. With fewer there is no last line to extract, so the
    // text is empty and the check fails, even at the start of the file.
    QTest::newRow("56 bytes") << integrity << true << false << QString() << false;
    QTest::newRow("short file") << QByteArray("abc\n") << true << false << QString() << false;
    QTest::newRow("empty file") << QByteArray() << true << false << QString() << false;
}

// The check before each transaction, on the last bytes of a file: the tail
// must stand alone and hold an integrity line of this signer.
void TstLedgerFormat::lastLineCheck()
{
    QFETCH(QByteArray, end);
    QFETCH(bool, startsFile);
    QFETCH(bool, standsAlone);
    QFETCH(QString, lastLine);
    QFETCH(bool, passes);
    SignatureStrategy1 signer;
    // The parts are compared before the combined result, so that a failure shows whether the
    // position, the text or the judgement of the line is at fault. lastLineOfTail() gives a text
    // even when the tail does not stand alone; a caller must not take that text as proof of a
    // whole line.
    QCOMPARE(LedgerFormat::tailStandsAlone(end, startsFile), standsAlone);
    QCOMPARE(LedgerFormat::lastLineOfTail(end), lastLine);
    QCOMPARE(LedgerFormat::lastLinePasses(signer, end, startsFile), passes);
    // The check reads no further back than its 58 bytes.
    if (end.size() > LedgerFormat::tailReadSize)
        QCOMPARE(LedgerFormat::lastLinePasses(signer, end.right(LedgerFormat::tailReadSize), false), passes);
}

// Runs the tests under a QCoreApplication, so no display is needed. The include below brings in
// the code moc generates for the Q_OBJECT class, which has to be compiled here because the class
// is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TstLedgerFormat)

#include "tst_ledgerformat.moc"
