// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Line signing, protocol "A": salted SHA-1, last 4 digest bytes as
// 8 lowercase hex digits. The salt depends on five build settings
// (ACCOUNTING_SALT_FILL and ACCOUNTING_SALT_OFFSET1..4, passed in by
// tests/CMakeLists.txt). For two of them, the defaults of src/CMakeLists.txt
// and a second setting that tst_signaturestrategy1_secondsalt is built with,
// the salt and the signatures of the texts below were computed outside C++
// and are pinned here: they show both the signing steps and that salt() is
// the result of the walk of inHouseCooking(). A build with other settings
// has no pinned vectors; it skips those cases and runs the rest.

#include "signaturestrategy.h"
#include "signaturestrategy1.h"

#include <QCryptographicHash>
#include <QList>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <memory>

#if !defined(ACCOUNTING_SALT_FILL) || !defined(ACCOUNTING_SALT_OFFSET1) || !defined(ACCOUNTING_SALT_OFFSET2) \
    || !defined(ACCOUNTING_SALT_OFFSET3) || !defined(ACCOUNTING_SALT_OFFSET4)
#error "tests/CMakeLists.txt must pass the five salt build settings to this test"
#endif

namespace {

// The texts signed, by name.
struct SignedText
{
    // cppcheck-suppress unusedStructMember ; read by the rows of knownVectors_data()
    const char* name;
    // cppcheck-suppress unusedStructMember ; read by the rows of knownVectors_data()
    QString text;
};

QList<SignedText> signedTexts()
{
    return {
        {"one character", QStringLiteral("a")},
        {"abc", QStringLiteral("abc")},
        {"space", QStringLiteral(" ")},
        {"separator only", QStringLiteral(";")},
        {"transaction line text", QStringLiteral("A;SN-0001;1;2021-10-19;coffee;250;250;")},
        {"integrity line text", QStringLiteral("INTEGRITY;A;SN-0001;0000000001;0000000250;")},
        {"line feed inside", QStringLiteral("a\nb")},
        {"carriage return", QStringLiteral("a\r")},
        {"long text", QString(5000, QLatin1Char('x'))},
        {"64 bytes, one SHA-1 block", QString(64, QLatin1Char('q'))},
        {"e acute", QStringLiteral("caf\u00e9")},
        {"euro sign", QStringLiteral("\u20ac 12,50")},
        {"CJK", QStringLiteral("\u65e5\u672c")},
        {"outside the BMP", QString::fromUtf8("\xf0\x9f\x98\x80 smile")},
    };
}

// One salt setting: the five settings, the salt as hex, the signature of
// each of signedTexts() in order, and that of the salt alone (no text).
struct PinnedSalt
{
    int settings[5];
    const char* saltHex;
    const char* signatures[14];
    const char* saltAloneSignature;
};

const PinnedSalt pinnedSalts[] = {
    {{0x5a, 0x3d, 0x91, 0x17, 0xc6},
     "9702ee5945b09c07f35e4ac0fa69a3124fbaa6119e0d47b6f05f990842b1eb5a",
     {"8955a30d", "83a9bfc5", "0e35c738", "0db3881c", "39bb9e5f", "8db7ff19", "5279cf73", "5933ef59", "04379c97",
      "8970f28e", "57766e1d", "8ab623ed", "40be0557", "09e7ccd5"},
     "94939b2f"},
    {{0x13, 0x21, 0x7f, 0x05, 0xe4},
     "349797fafa5d5dc0c02323f10d8eaa2b4cafaf1281021e9fbb3c58d9f5769213",
     {"69e89759", "147df586", "48a19fc4", "5bc6bb5a", "104fa756", "3ccf1644", "ce73c5c2", "5f6d713b", "81bf6342",
      "ad4395fd", "617a6780", "4623b7ff", "8189cdf2", "a345f44c"},
     "080e06a7"},
};

// The pinned vectors of this build's settings, or none.
const PinnedSalt* pinnedForThisBuild()
{
    const int settings[5] = {ACCOUNTING_SALT_FILL, ACCOUNTING_SALT_OFFSET1, ACCOUNTING_SALT_OFFSET2,
                             ACCOUNTING_SALT_OFFSET3, ACCOUNTING_SALT_OFFSET4};
    for (const PinnedSalt& pinned : pinnedSalts) {
        if (std::equal(std::begin(settings), std::end(settings), std::begin(pinned.settings)))
            return &pinned;
    }
    return nullptr;
}

bool defaultSaltSettings()
{
    return pinnedForThisBuild() == &pinnedSalts[0];
}

QByteArray pinnedSalt()
{
    const PinnedSalt* pinned = pinnedForThisBuild();
    return pinned ? QByteArray::fromHex(pinned->saltHex) : QByteArray();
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
    if (!pinnedForThisBuild())
        QSKIP("no pinned salt for this build's salt settings");
    SignatureStrategy1 strategy;
    const QByteArray expected = pinnedSalt();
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
    QCOMPARE(strategy.sign(QStringLiteral("abc")), QString::fromLatin1(pinnedForThisBuild()->signatures[1]));
}

// The default settings' salt, whatever the build: the salt of every ledger
// signed by a build that keeps the defaults.
void TestSignatureStrategy1::saltPinnedForDefaultSettings()
{
    // cppcheck-suppress knownConditionTrueFalse ; constant only for the salt build settings of this build, set in CMake
    if (!defaultSaltSettings())
        QSKIP("the salt build settings are not the defaults of src/CMakeLists.txt");
    const QByteArray pinned = "9702ee5945b09c07f35e4ac0fa69a3124fbaa6119e0d47b6f05f990842b1eb5a";
    QCOMPARE(SignatureStrategy1().salt().toHex(), pinned);
}

void TestSignatureStrategy1::knownVectors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("signature");
    const PinnedSalt* pinned = pinnedForThisBuild();
    const QList<SignedText> texts = signedTexts();
    for (int k = 0; k < texts.size(); ++k)
        QTest::newRow(texts.at(k).name) << texts.at(k).text
                                        << (pinned ? QString::fromLatin1(pinned->signatures[k]) : QString());
}

void TestSignatureStrategy1::knownVectors()
{
    QFETCH(QString, text);
    QFETCH(QString, signature);
    if (signature.isEmpty())
        QSKIP("no pinned signatures for this build's salt settings");
    SignatureStrategy1 strategy;
    QCOMPARE(strategy.sign(text), signature);
    QVERIFY(strategy.lineAuthenticated(text, signature));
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
    QCOMPARE(SignatureStrategy1().sign(text), signature);
}

void TestSignatureStrategy1::emptyTextSignsToNull()
{
    SignatureStrategy1 strategy;
    QVERIFY(strategy.sign(QString()).isNull());
    QVERIFY(strategy.sign(QStringLiteral("")).isNull());
    QVERIFY(strategy.sign(QString::fromLatin1("")).isNull());
    // Not the signature of the salt alone.
    if (const PinnedSalt* pinned = pinnedForThisBuild())
        QVERIFY(strategy.sign(QString()) != QString::fromLatin1(pinned->saltAloneSignature));
}

void TestSignatureStrategy1::emptyTextIsNeverAuthenticated_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("signature");
    QTest::newRow("null, null") << QString() << QString();
    QTest::newRow("empty, empty") << QStringLiteral("") << QStringLiteral("");
    QTest::newRow("null, empty") << QString() << QStringLiteral("");
    QTest::newRow("empty, null") << QStringLiteral("") << QString();
    if (const PinnedSalt* pinned = pinnedForThisBuild())
        QTest::newRow("empty, signature of the salt alone")
            << QString() << QString::fromLatin1(pinned->saltAloneSignature);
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
    const QString signature = strategy.sign(text);
    QVERIFY(strategy.lineAuthenticated(text, signature));
    // Another strategy, as a reader of the ledger has it, agrees.
    QVERIFY(SignatureStrategy1().lineAuthenticated(text, signature));
}

void TestSignatureStrategy1::refusesOtherSignatures_data()
{
    const QString text = QStringLiteral("A;SN-0001;3;x;10;30;");
    const QString good = SignatureStrategy1().sign(text);
    // The salt only serves to make wrong signatures of the right shape here;
    // a build without a pinned salt takes its own.
    const QByteArray salt = SignatureStrategy1().salt();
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
        << QString::fromLatin1(QCryptographicHash::hash(text.toUtf8() + salt, QCryptographicHash::Sha1).toHex());
    QTest::newRow("first four digest bytes")
        << text
        << QString::fromLatin1(
               QCryptographicHash::hash(text.toUtf8() + salt, QCryptographicHash::Sha1).left(4).toHex());
    QTest::newRow("signature of another text")
        << text << SignatureStrategy1().sign(QStringLiteral("A;SN-0001;3;x;10;31;"));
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
        const QString signature = strategy.sign(text);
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
    // The UTF-8 bytes and the salt, as the scheme has it: not the Latin-1
    // bytes, not the UTF-16 code units.
    const QByteArray salt = strategy.salt();
    const auto tailOf = [&salt](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes + salt, QCryptographicHash::Sha1).right(4).toHex());
    };
    QCOMPARE(signature, tailOf(text.toUtf8()));
    QVERIFY(signature != tailOf(text.toLatin1()));
    QVERIFY(signature != tailOf(QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)));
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
