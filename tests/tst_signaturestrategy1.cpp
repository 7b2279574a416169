// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Line signing, protocol "A": salted SHA-1, last 4 digest bytes as
// 8 lowercase hex digits. The salt is re-derived here, independently of the
// library, from the five build settings (ACCOUNTING_SALT_FILL and
// ACCOUNTING_SALT_OFFSET1..4, passed in by tests/CMakeLists.txt), so the
// vectors below prove both the signing steps and that salt() is the result
// of the walk of inHouseCooking().

#include "signaturestrategy.h"
#include "signaturestrategy1.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTest>

#include <array>
#include <cstdint>
#include <memory>

#if !defined(ACCOUNTING_SALT_FILL) || !defined(ACCOUNTING_SALT_OFFSET1) || !defined(ACCOUNTING_SALT_OFFSET2) \
    || !defined(ACCOUNTING_SALT_OFFSET3) || !defined(ACCOUNTING_SALT_OFFSET4)
#error "tests/CMakeLists.txt must pass the five salt build settings to this test"
#endif

namespace {

// The salt walk, written out step by step: fill, then ten
// passes with p = 31, 29, ..., 13, each step reading the array as the
// previous step left it, all arithmetic modulo 256.
QByteArray expectedSalt()
{
    const std::uint8_t fill = ACCOUNTING_SALT_FILL;
    const std::uint8_t offset1 = ACCOUNTING_SALT_OFFSET1;
    const std::uint8_t offset2 = ACCOUNTING_SALT_OFFSET2;
    const std::uint8_t offset3 = ACCOUNTING_SALT_OFFSET3;
    const std::uint8_t offset4 = ACCOUNTING_SALT_OFFSET4;

    std::array<std::uint8_t, 32> s{};
    s.fill(fill);
    int i = 30;
    int j = 0;
    for (int p = 31; p >= 13; p -= 2) {
        s.at(j) = std::uint8_t(s.at(p) + offset1);
        s.at(i) = std::uint8_t(s.at(p) + offset2);
        s.at(j + 1) = std::uint8_t(s.at(i) + offset3);
        s.at(p - 2) = std::uint8_t(s.at(i) + offset4);
        j += 2;
        i -= 2;
    }
    QByteArray salt;
    for (std::uint8_t byte : s)
        salt.append(char(byte));
    return salt;
}

// The signing steps, from the test's own salt.
QString expectedSignature(const QByteArray& textBytes)
{
    const QByteArray digest = QCryptographicHash::hash(textBytes + expectedSalt(), QCryptographicHash::Sha1);
    const QByteArray tail = digest.mid(16, 4);
    QString hex;
    static const char digits[] = "0123456789abcdef";
    for (char c : tail) {
        const auto byte = std::uint8_t(c);
        hex += QLatin1Char(digits[byte >> 4]);
        hex += QLatin1Char(digits[byte & 0x0f]);
    }
    return hex;
}

bool defaultSaltSettings()
{
    return ACCOUNTING_SALT_FILL == 0x5a && ACCOUNTING_SALT_OFFSET1 == 0x3d && ACCOUNTING_SALT_OFFSET2 == 0x91
        && ACCOUNTING_SALT_OFFSET3 == 0x17 && ACCOUNTING_SALT_OFFSET4 == 0xc6;
}

const QRegularExpression lowerHex8(QStringLiteral("^[0-9a-f]{8}$"));

} // namespace

class TestSignatureStrategy1 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void saltIsTheResultOfTheWalk();
    void saltPinnedForDefaultSettings();
    void knownVectors_data();
    void knownVectors();
    void pinnedVectorsForDefaultSettings_data();
    void pinnedVectorsForDefaultSettings();
    void emptyTextSignsToNull();
    void emptyTextIsNeverAuthenticated_data();
    void emptyTextIsNeverAuthenticated();
    void authenticatesItsOwnSignature_data();
    void authenticatesItsOwnSignature();
    void refusesOtherSignatures_data();
    void refusesOtherSignatures();
    void upperCaseHexRefused();
    void nonAsciiSignsUtf8Bytes_data();
    void nonAsciiSignsUtf8Bytes();
    void alwaysEightLowercaseHexDigits();
    void twoStrategiesIdentical();
    void versionAndSize();
};

void TestSignatureStrategy1::saltIsTheResultOfTheWalk()
{
    SignatureStrategy1 strategy;
    const QByteArray expected = expectedSalt();
    QCOMPARE(expected.size(), 32);
    QCOMPARE(strategy.salt().size(), 32);
    QCOMPARE(strategy.salt().toHex(), expected.toHex());
    // inHouseCooking() derives the same salt afresh each time.
    QCOMPARE(strategy.inHouseCooking().toHex(), expected.toHex());
    QCOMPARE(strategy.inHouseCooking().toHex(), expected.toHex());
    // salt() hands out a copy: changing it does not change the strategy.
    QByteArray copy = strategy.salt();
    // cppcheck-suppress unreadVariable ; the copy is changed only to show that the strategy's salt stays as it was
    copy[0] = char(copy[0] ^ 0xff);
    QCOMPARE(strategy.salt().toHex(), expected.toHex());
    QCOMPARE(strategy.sign(QStringLiteral("abc")), expectedSignature("abc"));
}

// A third, separate derivation (done outside C++ for the default build
// settings), so that an error shared by the library's walk and the walk above
// would still show.
void TestSignatureStrategy1::saltPinnedForDefaultSettings()
{
    // cppcheck-suppress knownConditionTrueFalse ; constant only for the salt build settings of this build, set in CMake
    if (!defaultSaltSettings())
        QSKIP("the salt build settings are not the defaults of src/CMakeLists.txt");
    const QByteArray pinned = "9702ee5945b09c07f35e4ac0fa69a3124fbaa6119e0d47b6f05f990842b1eb5a";
    QCOMPARE(expectedSalt().toHex(), pinned);
    QCOMPARE(SignatureStrategy1().salt().toHex(), pinned);
}

void TestSignatureStrategy1::knownVectors_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("one character") << QStringLiteral("a");
    QTest::newRow("abc") << QStringLiteral("abc");
    QTest::newRow("space") << QStringLiteral(" ");
    QTest::newRow("separator only") << QStringLiteral(";");
    QTest::newRow("transaction line text") << QStringLiteral("A;SN-0001;1;2021-10-19;coffee;250;250;");
    QTest::newRow("integrity line text") << QStringLiteral("INTEGRITY;A;SN-0001;0000000001;0000000250;");
    QTest::newRow("line feed inside") << QStringLiteral("a\nb");
    QTest::newRow("carriage return") << QStringLiteral("a\r");
    QTest::newRow("long text") << QString(5000, QLatin1Char('x'));
    QTest::newRow("64 bytes, one SHA-1 block") << QString(64, QLatin1Char('q'));
    QTest::newRow("e acute") << QStringLiteral("caf\u00e9");
    QTest::newRow("euro sign") << QStringLiteral("\u20ac 12,50");
    QTest::newRow("CJK") << QStringLiteral("\u65e5\u672c");
    QTest::newRow("outside the BMP") << QString::fromUtf8("\xf0\x9f\x98\x80 smile");
}

void TestSignatureStrategy1::knownVectors()
{
    QFETCH(QString, text);
    SignatureStrategy1 strategy;
    const QString signature = strategy.sign(text);
    QCOMPARE(signature, expectedSignature(text.toUtf8()));
    QVERIFY(strategy.lineAuthenticated(text, expectedSignature(text.toUtf8())));
    // The same through the interface the recording worker uses.
    std::unique_ptr<SignatureStrategy> base(new SignatureStrategy1);
    QCOMPARE(base->sign(text), signature);
    QVERIFY(base->lineAuthenticated(text, signature));
}

// Signatures computed outside C++ (SHA-1 of the UTF-8 text and the default
// salt, last four bytes), for the default build settings.
void TestSignatureStrategy1::pinnedVectorsForDefaultSettings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("signature");
    QTest::newRow("abc") << QStringLiteral("abc") << QStringLiteral("83a9bfc5");
    QTest::newRow("transaction line text") << QStringLiteral("A;SN-0001;1;x;100;100;") << QStringLiteral("8cbdb687");
    QTest::newRow("e acute") << QStringLiteral("\u00e9") << QStringLiteral("51ad8d5d");
    QTest::newRow("euro") << QStringLiteral("\u20acuro") << QStringLiteral("decbd821");
}

void TestSignatureStrategy1::pinnedVectorsForDefaultSettings()
{
    // cppcheck-suppress knownConditionTrueFalse ; constant only for the salt build settings of this build, set in CMake
    if (!defaultSaltSettings())
        QSKIP("the salt build settings are not the defaults of src/CMakeLists.txt");
    QFETCH(QString, text);
    QFETCH(QString, signature);
    QCOMPARE(expectedSignature(text.toUtf8()), signature);
    QCOMPARE(SignatureStrategy1().sign(text), signature);
}

void TestSignatureStrategy1::emptyTextSignsToNull()
{
    SignatureStrategy1 strategy;
    QVERIFY(strategy.sign(QString()).isNull());
    QVERIFY(strategy.sign(QStringLiteral("")).isNull());
    QVERIFY(strategy.sign(QString::fromLatin1("")).isNull());
    // Not the signature of the salt alone.
    QVERIFY(strategy.sign(QString()) != expectedSignature(QByteArray()));
}

void TestSignatureStrategy1::emptyTextIsNeverAuthenticated_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("signature");
    QTest::newRow("null, null") << QString() << QString();
    QTest::newRow("empty, empty") << QStringLiteral("") << QStringLiteral("");
    QTest::newRow("null, empty") << QString() << QStringLiteral("");
    QTest::newRow("empty, null") << QStringLiteral("") << QString();
    QTest::newRow("empty, signature of the salt alone") << QString() << expectedSignature(QByteArray());
}

void TestSignatureStrategy1::emptyTextIsNeverAuthenticated()
{
    QFETCH(QString, text);
    QFETCH(QString, signature);
    SignatureStrategy1 strategy;
    QVERIFY(!strategy.lineAuthenticated(text, signature));
}

void TestSignatureStrategy1::authenticatesItsOwnSignature_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QStringLiteral("A;SN;1;x;1;1;");
    QTest::newRow("non-ascii") << QStringLiteral("\u00fcber;\u20ac;");
    QTest::newRow("single space") << QStringLiteral(" ");
}

void TestSignatureStrategy1::authenticatesItsOwnSignature()
{
    QFETCH(QString, text);
    SignatureStrategy1 strategy;
    QVERIFY(strategy.lineAuthenticated(text, strategy.sign(text)));
    QVERIFY(strategy.lineAuthenticated(text, expectedSignature(text.toUtf8())));
}

void TestSignatureStrategy1::refusesOtherSignatures_data()
{
    const QString text = QStringLiteral("A;SN-0001;3;x;10;30;");
    const QString good = expectedSignature(text.toUtf8());
    QString flipped = good;
    flipped[7] = flipped[7] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');

    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("signature");
    QTest::newRow("empty signature") << text << QString();
    QTest::newRow("last digit changed") << text << flipped;
    QTest::newRow("seven digits") << text << good.left(7);
    QTest::newRow("nine characters") << text << good + QLatin1Char('0');
    QTest::newRow("leading space") << text << QLatin1Char(' ') + good;
    QTest::newRow("trailing space") << text << good + QLatin1Char(' ');
    QTest::newRow("whole digest tail")
        << text
        << QString::fromLatin1(
               QCryptographicHash::hash(text.toUtf8() + expectedSalt(), QCryptographicHash::Sha1).toHex());
    QTest::newRow("first four digest bytes")
        << text
        << QString::fromLatin1(
               QCryptographicHash::hash(text.toUtf8() + expectedSalt(), QCryptographicHash::Sha1).left(4).toHex());
    QTest::newRow("signature of another text") << text << expectedSignature("A;SN-0001;3;x;10;31;");
    QTest::newRow("unsalted SHA-1 tail")
        << text
        << QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).right(4).toHex());
}

void TestSignatureStrategy1::refusesOtherSignatures()
{
    QFETCH(QString, text);
    QFETCH(QString, signature);
    SignatureStrategy1 strategy;
    QVERIFY(signature != strategy.sign(text));
    QVERIFY(!strategy.lineAuthenticated(text, signature));
}

void TestSignatureStrategy1::upperCaseHexRefused()
{
    SignatureStrategy1 strategy;
    // Find texts whose signatures hold letters; almost every text does.
    int checked = 0;
    for (int n = 0; n < 200 && checked < 20; ++n) {
        const QString text = QStringLiteral("line %1;").arg(n);
        const QString signature = expectedSignature(text.toUtf8());
        QCOMPARE(strategy.sign(text), signature);
        if (signature.toUpper() == signature)
            continue; // digits only: no upper-case form
        ++checked;
        QVERIFY2(!strategy.lineAuthenticated(text, signature.toUpper()), qPrintable(signature));
        // A single upper-case letter is enough to refuse.
        QString oneUpper = signature;
        for (QChar& c : oneUpper) {
            if (c.isLetter()) {
                c = c.toUpper();
                break;
            }
        }
        QVERIFY2(!strategy.lineAuthenticated(text, oneUpper), qPrintable(oneUpper));
        QVERIFY(strategy.lineAuthenticated(text, signature));
    }
    QCOMPARE(checked, 20);
}

void TestSignatureStrategy1::nonAsciiSignsUtf8Bytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("e acute (Latin-1 range)") << QStringLiteral("caf\u00e9;");
    QTest::newRow("u umlaut") << QStringLiteral("M\u00fcller;12;");
    QTest::newRow("euro sign") << QStringLiteral("\u20ac;");
    QTest::newRow("surrogate pair") << QString::fromUtf8("\xf0\x9f\x92\xb6;");
}

void TestSignatureStrategy1::nonAsciiSignsUtf8Bytes()
{
    QFETCH(QString, text);
    SignatureStrategy1 strategy;
    const QString signature = strategy.sign(text);
    QCOMPARE(signature, expectedSignature(text.toUtf8()));
    // Not the Latin-1 bytes, not the UTF-16 code units, not the local 8-bit.
    QVERIFY(signature != expectedSignature(text.toLatin1()));
    QVERIFY(signature != expectedSignature(QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)));
    QVERIFY(text.toUtf8().size() > text.size());
}

void TestSignatureStrategy1::alwaysEightLowercaseHexDigits()
{
    SignatureStrategy1 strategy;
    QCOMPARE(strategy.signatureSize(), 8);
    for (int n = 1; n <= 2000; ++n) {
        QString text;
        for (int k = 0; k < n % 97 + 1; ++k)
            text += QChar(ushort(0x20 + (n * 31 + k * 7) % 0x3000));
        const QString signature = strategy.sign(text);
        QVERIFY2(lowerHex8.match(signature).hasMatch(), qPrintable(signature));
        QCOMPARE(signature.size(), strategy.signatureSize());
    }
}

void TestSignatureStrategy1::twoStrategiesIdentical()
{
    SignatureStrategy1 first;
    std::unique_ptr<SignatureStrategy> second(new SignatureStrategy1);
    auto* secondConcrete = dynamic_cast<SignatureStrategy1*>(second.get());
    QVERIFY(secondConcrete);
    QCOMPARE(first.salt(), secondConcrete->salt());
    for (const QString& text : {QStringLiteral("a"), QStringLiteral("A;SN;1;x;1;1;"), QStringLiteral("\u00e9")}) {
        QCOMPARE(first.sign(text), second->sign(text));
        QVERIFY(second->lineAuthenticated(text, first.sign(text)));
        QVERIFY(first.lineAuthenticated(text, second->sign(text)));
    }
    // Deleting through the base pointer destroys the concrete strategy (a
    // sanitizer build checks that nothing leaks or is freed twice).
    second.reset();
    SignatureStrategy1 third;
    QCOMPARE(third.salt(), first.salt());
}

void TestSignatureStrategy1::versionAndSize()
{
    std::unique_ptr<SignatureStrategy> strategy(new SignatureStrategy1);
    QCOMPARE(strategy->version(), QStringLiteral("A"));
    QCOMPARE(strategy->signatureSize(), 8);
    const SignatureStrategy1 concrete;
    QCOMPARE(concrete.version(), QStringLiteral("A"));
    QCOMPARE(concrete.signatureSize(), 8);
}

QTEST_GUILESS_MAIN(TestSignatureStrategy1)
#include "tst_signaturestrategy1.moc"
