// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Forward-secure seals as the library writes them: the key's one-way steps,
// the seal line and the sealing state's slots, and the recording engine with
// a sealing state: seals at the epoch interval and at shutdown over exactly
// the ledger's final bytes, the key moved on and the old one gone from the
// file, each state a stop part way through a seal leaves taken up by the next
// start, and a seal that cannot be written never failing a sale.

#include "ledgerdirectories.h"
#include "sealingsupport.h"
#include "testsupport.h"

#include <sealchain.h>
#include <sealer.h>
#include <sealingstate.h>
#include <sealkey.h>
#include <sealrecord.h>
#include <wipingsha256.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTest>

#include <cstring>
#include <memory>

using AccountingPrivate::SealingState;
using AccountingPrivate::SealKey;
using AccountingPrivate::SealPosition;
using AccountingPrivate::SealRecord;
using AccountingPrivate::TransactionRequest;
using AccountingPrivate::WipingSha256;
using SealingSupport::sealsIn;
using TestSupport::errorLogEntriesSince;
using TestSupport::errorLogMark;
using TestSupport::logEntry;
using TestSupport::readFile;

namespace {
const QString serialNumber = QStringLiteral("SN-SEAL");
const QString rawHeaders = QStringLiteral("Item|Quantity");
const QString otherHeaders = QStringLiteral("Item|Quantity|Note");
constexpr char separator = '|';
constexpr int integrityTail = 57; // the integrity line and its line feed

// The log texts, stated by the test (never the library's constants).
const QString sealerStartUpWhere = QStringLiteral("void Sealer::startUp()");
const QString writeSealWhere = QStringLiteral("bool Sealer::writeSeal()");

QByteArray bytesOf(const char* hex)
{
    return QByteArray::fromHex(hex);
}

SealKey keyOf(const QByteArray& bytes)
{
    SealKey key;
    SealKey::fromBytes(bytes, key);
    return key;
}

QByteArray firstKeyBytes()
{
    QByteArray bytes;
    for (int i = 0; i < SealKey::size; ++i)
        bytes += char(i);
    return bytes;
}

SealRecord sampleRecord()
{
    SealRecord record;
    record.epoch = 42;
    record.time = 1772366400; // 2026-03-01T12:00:00Z
    record.keyId = bytesOf("0123456789abcdef");
    record.from = {0, 1234};
    record.to = {3, 98765};
    record.transactionNumber = 4711;
    record.totalTaxable = -250;
    record.chain = QByteArray(SealRecord::chainSize, '\x5a');
    record.mac = QByteArray(SealRecord::chainSize, '\xa5');
    return record;
}

// A device: the recording engine on its own directories, commissioned or not.
class Device
{
public:
    explicit Device(bool sealed, int epochWrites = 1)
    {
        if (sealed)
            commissioned = SealingSupport::commission(directories.backupDirectory(), firstKey, epochWrites);
    }

    bool valid() const { return directories.isValid() && commissioned; }
    QString ledger() const { return directories.ledgerDirectory(); }
    QString backup() const { return directories.backupDirectory(); }
    QString sealFile() const { return SealRecord::path(ledger()); }
    QString stateFile() const { return SealingState::path(backup()); }
    QString ledgerPath(int index = 0) const { return directories.ledgerPath(index); }

    void start(const QString& headers = rawHeaders)
    {
        engine.reset();
        engine = std::make_unique<TestSupport::Engine>(ledger(), backup(), serialNumber, separator, headers);
    }
    // One batch of count sales, then a seal if one is due; whether one was
    // written.
    bool sell(int count = 1)
    {
        QList<TransactionRequest> requests;
        for (int i = 0; i < count; ++i)
            requests << TransactionRequest{QStringLiteral("Sale %1|1").arg(++sold), 100 + sold};
        engine->record(requests);
        return engine->recorder().sealIfDue();
    }
    // Destroying the engine writes the shutdown seal.
    void stop() { engine.reset(); }
    AccountingPrivate::Recorder& recorder() { return engine->recorder(); }

    SealKey firstKey;

private:
    TestSupport::LedgerDirectories directories;
    bool commissioned = true;
    std::unique_ptr<TestSupport::Engine> engine;
    int sold = 0;
};

// Every seal in the file checked as an auditor checks it: epochs from 0,
// each beginning where the one before ends, its chain over exactly those
// bytes, its MAC under its epoch's key; and the state after the last.
QStringList sealProblems(const Device& device)
{
    QStringList problems;
    const QList<SealRecord> seals = sealsIn(device.ledger());
    QByteArray previous(SealRecord::chainSize, '\0');
    SealPosition from{0, 0};
    for (int i = 0; i < seals.size(); ++i) {
        const SealRecord& seal = seals.at(i);
        if (seal.epoch != i)
            problems << QStringLiteral("seal %1 has epoch %2").arg(i).arg(seal.epoch);
        if (seal.from != from)
            problems << QStringLiteral("seal %1 begins at %2:%3, not at %4:%5")
                            .arg(i)
                            .arg(seal.from.fileIndex)
                            .arg(seal.from.offset)
                            .arg(from.fileIndex)
                            .arg(from.offset);
        if (seal.chain != SealingSupport::chainOver(device.ledger(), previous, seal.from, seal.to))
            problems << QStringLiteral("seal %1's chain is not that of its bytes").arg(i);
        if (SealingSupport::keyOfEpoch(device.firstKey, seal.epoch).mac(seal.signedPart()) != seal.mac)
            problems << QStringLiteral("seal %1's MAC fails").arg(i);
        if (seal.keyId != device.firstKey.keyId())
            problems << QStringLiteral("seal %1 has another key id").arg(i);
        previous = seal.chain;
        from = seal.to;
    }
    SealingState::State state;
    int slot = 0;
    bool otherUsed = true;
    if (!SealingSupport::readState(device.backup(), state, slot, otherUsed))
        return problems << QStringLiteral("the sealing state cannot be read");
    if (state.epoch != seals.size())
        problems << QStringLiteral("the state is at epoch %1 after %2 seals").arg(state.epoch).arg(seals.size());
    if (state.key != SealingSupport::keyOfEpoch(device.firstKey, state.epoch))
        problems << QStringLiteral("the state's key is not that of epoch %1").arg(state.epoch);
    if (otherUsed)
        problems << QStringLiteral("the older slot still holds something");
    if (!seals.isEmpty() && (state.chain != seals.last().chain || state.sealed != seals.last().to))
        problems << QStringLiteral("the state does not follow the last seal");
    return problems;
}

// Where the last final byte of a ledger file is: before its integrity line.
SealPosition finalEnd(const Device& device, int index = 0)
{
    return {index, QFileInfo(device.ledgerPath(index)).size() - integrityTail};
}
} // namespace

class tst_Sealer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sha256MatchesTheStandard();
    void keyStepsAreHmacSha256();
    void keyIsWipedWhenDropped();
    void sealLineRoundTrips();
    void sealLineRejects_data();
    void sealLineRejects();
    void interruptedWrites_data();
    void interruptedWrites();
    void tags_data();
    void tags();
    void stateSlots();

    void unsealedLedgerTouchesNoSealingFile();
    void sealsAtTheEpochIntervalAndAtShutdown();
    void aSealSpansTheFilesStartedSinceTheLastOne();
    void aSealTheStateWasNotMovedPastIsTakenUp();
    void aTornSealIsClosedByTheNext();
    void anOlderSlotIsWipedAtStartUp();
    void aDamagedStateIsLoggedAndSealsNothing();
    void aSealThatCannotBeWrittenIsTriedAgain();
    void aLedgerCutBehindItsSealPausesSealing();
    void filesRemovedWhileOpenAreWrittenAgain();
};

// The standard's own vectors, then every length around the padding's
// borders (55, 56 and 64 bytes into a block) against Qt's SHA-256, the
// message handed over whole and in uneven pieces.
void tst_Sealer::sha256MatchesTheStandard()
{
    const auto digestOf = [](const QList<QByteArray>& pieces) {
        WipingSha256 hash;
        for (const QByteArray& piece : pieces)
            hash.add(piece.constData(), size_t(piece.size()));
        unsigned char digest[WipingSha256::digestSize];
        hash.finish(digest);
        return QByteArray(reinterpret_cast<const char*>(digest), int(sizeof digest)).toHex();
    };
    QCOMPARE(digestOf({}), QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    QCOMPARE(digestOf({"abc"}), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    QCOMPARE(digestOf({"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"}),
             QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"));

    QRandomGenerator random(256);
    for (int size = 0; size <= 200; ++size) {
        QByteArray message(size, Qt::Uninitialized);
        for (char& byte : message)
            byte = char(random.bounded(256));
        const QByteArray expected = QCryptographicHash::hash(message, QCryptographicHash::Sha256).toHex();
        QCOMPARE(digestOf({message}), expected);
        const int cut = size / 3;
        QCOMPARE(digestOf({message.left(cut), message.mid(cut, 1), message.mid(cut + 1)}), expected);
    }
    // One object, used again after each digest, starts afresh.
    WipingSha256 hash;
    unsigned char first[WipingSha256::digestSize];
    unsigned char second[WipingSha256::digestSize];
    hash.add("abc", 3);
    hash.finish(first);
    hash.add("abc", 3);
    hash.finish(second);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(second), int(sizeof second)),
             QByteArray(reinterpret_cast<const char*>(first), int(sizeof first)));
}

// Pinned vectors (Python's hmac and hashlib) for the key 00 01 ... 1f, and
// random keys against Qt's own HMAC.
void tst_Sealer::keyStepsAreHmacSha256()
{
    const SealKey first = keyOf(firstKeyBytes());
    QCOMPARE(first.mac("abc").toHex(), QByteArray("f0133729c4163dede81e21cd47839256da58171238c8a0d874397c73b14e1e47"));
    QCOMPARE(QByteArray::fromRawData(reinterpret_cast<const char*>(first.next().bytes()), SealKey::size).toHex(),
             QByteArray("3c45aae6bc4ed2881b558f8ce6e649464697aab8ad8bacefde4fc028534b0f3e"));
    QCOMPARE(first.keyId().toHex(), QByteArray("595a00450fbfb0f0"));

    QRandomGenerator random(31);
    for (int i = 0; i < 20; ++i) {
        QByteArray keyBytes(SealKey::size, Qt::Uninitialized);
        QByteArray message(int(random.bounded(0, 300)), Qt::Uninitialized);
        for (char& byte : keyBytes)
            byte = char(random.bounded(256));
        for (char& byte : message)
            byte = char(random.bounded(256));
        QCOMPARE(keyOf(keyBytes).mac(message),
                 QMessageAuthenticationCode::hash(message, keyBytes, QCryptographicHash::Sha256));
    }
    SealKey drawn;
    int error = 0;
    QVERIFY(SealKey::generate(drawn, error));
    QVERIFY(!drawn.isZero());
    SealKey another;
    QVERIFY(SealKey::generate(another, error));
    QVERIFY(drawn != another);
}

// What held a key is overwritten; a buffer shared with another holder is
// left to that holder.
void tst_Sealer::keyIsWipedWhenDropped()
{
    SealKey key = keyOf(firstKeyBytes());
    QVERIFY(!key.isZero());
    key.wipe();
    QVERIFY(key.isZero());
    unsigned char buffer[SealKey::size];
    std::memcpy(buffer, firstKeyBytes().constData(), sizeof buffer);
    SealKey::wipe(buffer, sizeof buffer);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer), int(sizeof buffer)), QByteArray(SealKey::size, '\0'));
    QByteArray bytes = firstKeyBytes();
    const QByteArray keep = bytes;
    SealKey::wipe(bytes);
    QVERIFY(bytes.isEmpty());
    QCOMPARE(keep, firstKeyBytes());
}

void tst_Sealer::sealLineRoundTrips()
{
    const SealRecord record = sampleRecord();
    const QByteArray line = record.line();
    QCOMPARE(line.size(), SealRecord::lineSize);
    QCOMPARE(line,
             QByteArray("SEAL;1;0123456789abcdef;0000000042;2026-03-01T12:00:00Z;0000000000;0000000000000001234;"
                        "0000000003;0000000000000098765;0000004711;-0000000250;")
                 + QByteArray(32, '\x5a').toHex() + ';' + QByteArray(32, '\xa5').toHex());
    SealRecord read;
    QVERIFY(SealRecord::parse(line, read));
    QCOMPARE(read.line(), line);
    QCOMPARE(read.from, record.from);
    QCOMPARE(read.to, record.to);
    QCOMPARE(read.totalTaxable, qint64(-250));
    QVERIFY(line.startsWith(record.signedPart()));
    QCOMPARE(record.signedPart().size(), SealRecord::lineSize - 64);
}

void tst_Sealer::sealLineRejects_data()
{
    QTest::addColumn<QByteArray>("line");
    const QByteArray line = sampleRecord().line();
    const auto with = [&line](int at, const char* text) {
        QByteArray changed = line;
        changed.replace(at, int(qstrlen(text)), text);
        return changed;
    };
    QTest::newRow("one byte short") << line.left(SealRecord::lineSize - 1);
    QTest::newRow("one byte more") << line + '0';
    QTest::newRow("another format version") << with(5, "2");
    QTest::newRow("upper-case hex") << with(7, "A");
    QTest::newRow("a letter in the epoch") << with(24, "x");
    QTest::newRow("no such day") << with(35, "2026-02-30");
    QTest::newRow("no sign on the total") << with(129, "0");
    QTest::newRow("a file index past int") << with(56, "9999999999");
}

void tst_Sealer::sealLineRejects()
{
    QFETCH(QByteArray, line);
    SealRecord record;
    QVERIFY(!SealRecord::parse(line, record));
}

void tst_Sealer::interruptedWrites_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<bool>("stored");
    const QByteArray line = sampleRecord().line();
    for (const int cut : {1, 5, 100, 200, SealRecord::lineSize - 1})
        QTest::newRow(qPrintable(QStringLiteral("cut after %1 bytes").arg(cut))) << line.left(cut) << true << false;
    QTest::newRow("cut after 40 bytes, zeros after") << line.left(40) + QByteArray(231, '\0') << true << false;
    QTest::newRow("only zeros") << QByteArray(271, '\0') << true << false;
    QTest::newRow("whole, zeros where its line feed was") << line + QByteArray(1, '\0') << false << true;
    QTest::newRow("whole") << line << false << true;
    QTest::newRow("empty") << QByteArray() << false << false;
    QTest::newRow("other text") << QByteArray("SEAL;1;0123;x") << false << false;
    QTest::newRow("zeros, then text") << line.left(40) + QByteArray(3, '\0') + "ab" << false << false;
}

void tst_Sealer::interruptedWrites()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, interrupted);
    QFETCH(bool, stored);
    QCOMPARE(SealRecord::isInterruptedWrite(line), interrupted);
    SealRecord record;
    bool zerosAfter = false;
    QCOMPARE(SealRecord::parseStored(line, record, zerosAfter), stored);
}

void tst_Sealer::tags_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("epoch");
    QTest::newRow("a seal's tag") << QStringLiteral("42-5a5a5a5a5a5a5a5a") << true << qint64(42);
    QTest::newRow("upper case read as lower") << QStringLiteral("0-ABCDEF0123456789") << true << qint64(0);
    QTest::newRow("15 digits") << QStringLiteral("42-5a5a5a5a5a5a5a5") << false << qint64(0);
    QTest::newRow("no epoch") << QStringLiteral("-5a5a5a5a5a5a5a5a") << false << qint64(0);
    QTest::newRow("a sign") << QStringLiteral("+4-5a5a5a5a5a5a5a5a") << false << qint64(0);
    QTest::newRow("not hex") << QStringLiteral("4-5a5a5a5a5a5a5a5g") << false << qint64(0);
}

void tst_Sealer::tags()
{
    QFETCH(QString, tag);
    QFETCH(bool, valid);
    QFETCH(qint64, epoch);
    qint64 parsed = -1;
    QString digits;
    QCOMPARE(SealRecord::parseTag(tag, parsed, digits), valid);
    if (valid)
        QCOMPARE(parsed, epoch);
    QCOMPARE(sampleRecord().tag(), QStringLiteral("42-5a5a5a5a5a5a5a5a"));
}

// Each slot checks itself; the highest valid epoch is the state, and a torn
// or changed slot is none.
void tst_Sealer::stateSlots()
{
    SealingState::State state;
    state.epoch = 7;
    state.key = keyOf(firstKeyBytes());
    state.keyId = state.key.keyId();
    state.sealed = {2, 4096};
    state.chain = QByteArray(SealRecord::chainSize, '\x11');
    state.lastSealTime = 1772366400;
    const QByteArray slot = SealingState::encodeSlot(state);
    QCOMPARE(slot.size(), SealingState::slotSize);
    SealingState::State read;
    QVERIFY(SealingState::decodeSlot(slot, read));
    QCOMPARE(read.epoch, qint64(7));
    QCOMPARE(read.sealed, state.sealed);
    QVERIFY(read.key == state.key);
    for (const int at : {0, 9, 40, 100, 130, 159}) {
        QByteArray changed = slot;
        changed[at] = char(changed.at(at) ^ 1);
        QVERIFY2(!SealingState::decodeSlot(changed, read), qPrintable(QString::number(at)));
    }
    QVERIFY(!SealingState::decodeSlot(slot.left(100) + QByteArray(60, '\0'), read));

    TestSupport::LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString path = directories.filePath(QStringLiteral("state"));
    SealingState::State older = state;
    older.epoch = 6;
    QVERIFY(TestSupport::writeFile(path, SealingState::encodeSlot(older) + slot));
    SealingState file(path);
    QVERIFY(file.open());
    int live = -1;
    bool otherUsed = false;
    QVERIFY(file.read(read, live, otherUsed));
    QCOMPARE(live, 1);
    QCOMPARE(read.epoch, qint64(7));
    QVERIFY(otherUsed);
    QVERIFY(file.wipeSlot(0));
    QVERIFY(file.read(read, live, otherUsed));
    QVERIFY(!otherUsed);
    QCOMPARE(readFile(path).left(SealingState::slotSize), QByteArray(SealingState::slotSize, '\0'));
    QCOMPARE(SealingState::create(path, state), EEXIST);
}

// A ledger without a sealing state is recorded exactly as before: no file
// of sealing appears, and nothing is logged.
void tst_Sealer::unsealedLedgerTouchesNoSealingFile()
{
    Device device(false);
    QVERIFY(device.valid());
    device.start();
    for (int i = 0; i < 5; ++i)
        QVERIFY(!device.sell(i + 1));
    QVERIFY(device.recorder().sealTag().isEmpty());
    device.stop();
    QCOMPARE(QDir(device.ledger()).entryList(QDir::Files), QStringList{QStringLiteral("accounting.csv")});
    QCOMPARE(QDir(device.backup()).entryList(QDir::Files), QStringList{QStringLiteral("secureBackup.bin")});
}

// Every third write seals, and so does the shutdown, each seal up to the
// integrity line its write left, which is never sealed.
void tst_Sealer::sealsAtTheEpochIntervalAndAtShutdown()
{
    Device device(true, 3);
    QVERIFY(device.valid());
    const TestSupport::LogMark log = errorLogMark(device.ledger());
    device.start();
    QList<bool> sealed;
    for (int i = 0; i < 7; ++i)
        sealed << device.sell(i % 3 + 1);
    QCOMPARE(sealed, (QList<bool>{false, false, true, false, false, true, false}));
    QList<SealRecord> seals = sealsIn(device.ledger());
    QCOMPARE(seals.size(), 2);
    QCOMPARE(device.recorder().sealTag(), seals.last().tag());
    QCOMPARE(seals.last().transactionNumber, qint64(12));
    device.stop();
    seals = sealsIn(device.ledger());
    QCOMPARE(seals.size(), 3);
    QCOMPARE(seals.last().to, finalEnd(device));
    QCOMPARE(seals.last().transactionNumber, qint64(13));
    QCOMPARE(readFile(device.sealFile()).size(), 3 * (SealRecord::lineSize + 1));
    const QStringList problems = sealProblems(device);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QCOMPARE(errorLogEntriesSince(log), QStringList());

    // A restart with nothing new to seal writes no seal.
    device.start();
    QCOMPARE(device.recorder().sealTag(), seals.last().tag());
    device.stop();
    QCOMPARE(sealsIn(device.ledger()).size(), 3);
}

// The integrity line that closed a file becomes final when the next file
// starts: the seal after that covers it, and the new file up to its own.
void tst_Sealer::aSealSpansTheFilesStartedSinceTheLastOne()
{
    Device device(true, 2);
    QVERIFY(device.valid());
    device.start();
    device.sell();
    QVERIFY(device.sell());
    device.sell();
    device.stop();
    device.start(otherHeaders);
    QVERIFY(!device.sell(2));
    device.stop();
    device.start(rawHeaders);
    QVERIFY(!device.sell());
    device.stop();
    const QList<SealRecord> seals = sealsIn(device.ledger());
    QCOMPARE(seals.size(), 4);
    QCOMPARE(seals.at(1).to, finalEnd(device, 0));
    QCOMPARE(seals.at(2).from, finalEnd(device, 0));
    QCOMPARE(seals.at(2).to, finalEnd(device, 1));
    QCOMPARE(seals.at(3).to, finalEnd(device, 2));
    const QStringList problems = sealProblems(device);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// A stop between the seal's write and the state's leaves the seal of the
// state's own epoch at the end: the next start takes it up and moves the
// state on past it, so that its key is never used again.
void tst_Sealer::aSealTheStateWasNotMovedPastIsTakenUp()
{
    Device device(true);
    QVERIFY(device.valid());
    device.start();
    QVERIFY(device.sell());
    const QByteArray stateBefore = readFile(device.stateFile());
    QVERIFY(device.sell());
    device.stop();
    QVERIFY(TestSupport::writeFile(device.stateFile(), stateBefore));
    const TestSupport::LogMark log = errorLogMark(device.ledger());
    device.start();
    QCOMPARE(errorLogEntriesSince(log),
             QStringList{logEntry(sealerStartUpWhere,
                                  QStringLiteral("seal 1 reached %1, but sealing state %2 was not moved on past it: it "
                                                 "is now")
                                      .arg(device.sealFile(), device.stateFile()))});
    QVERIFY(device.sell());
    device.stop();
    QCOMPARE(sealsIn(device.ledger()).size(), 3);
    const QStringList problems = sealProblems(device);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// A seal cut short (with its state not moved on, as a stop leaves it) stays
// in the file as it is; the next seal is written after it, on a line of its
// own, and takes the epoch the cut one did not get.
void tst_Sealer::aTornSealIsClosedByTheNext()
{
    Device device(true);
    QVERIFY(device.valid());
    device.start();
    QVERIFY(device.sell());
    device.stop();
    const QByteArray sealsBefore = readFile(device.sealFile());
    const QByteArray stateBefore = readFile(device.stateFile());
    device.start();
    QVERIFY(device.sell());
    device.stop();
    const QByteArray torn = readFile(device.sealFile()).mid(sealsBefore.size(), 100);
    QVERIFY(TestSupport::writeFile(device.sealFile(), sealsBefore + torn));
    QVERIFY(TestSupport::writeFile(device.stateFile(), stateBefore));
    const TestSupport::LogMark log = errorLogMark(device.ledger());
    device.start();
    QVERIFY(device.sell());
    device.stop();
    QCOMPARE(errorLogEntriesSince(log), QStringList());
    const QList<QByteArray> lines = TestSupport::fileLines(device.sealFile());
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(1), torn);
    const QList<SealRecord> seals = sealsIn(device.ledger());
    QCOMPARE(seals.size(), 2);
    QCOMPARE(seals.last().epoch, qint64(1));
    const QStringList problems = sealProblems(device);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// Both slots valid is what a stop between the new state's write and the old
// one's wipe leaves: the old key is wiped at the next start, before anything
// else.
void tst_Sealer::anOlderSlotIsWipedAtStartUp()
{
    Device device(true);
    QVERIFY(device.valid());
    device.start();
    QVERIFY(device.sell());
    const QByteArray first = readFile(device.stateFile());
    QVERIFY(device.sell());
    device.stop();
    const auto liveSlot = [](const QByteArray& file) {
        return file.left(SealingState::slotSize).count('\0') == SealingState::slotSize ? 1 : 0;
    };
    QByteArray both = readFile(device.stateFile());
    const int live = liveSlot(both);
    both.replace(qsizetype(1 - live) * SealingState::slotSize, SealingState::slotSize,
                 first.mid(qsizetype(liveSlot(first)) * SealingState::slotSize, SealingState::slotSize));
    QVERIFY(TestSupport::writeFile(device.stateFile(), both));
    SealingState::State state;
    int slot = 0;
    bool otherUsed = false;
    QVERIFY(SealingSupport::readState(device.backup(), state, slot, otherUsed));
    QVERIFY(otherUsed);
    device.start();
    QVERIFY(SealingSupport::readState(device.backup(), state, slot, otherUsed));
    QVERIFY(!otherUsed);
    QCOMPARE(slot, live);
    device.stop();
    const QStringList problems = sealProblems(device);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void tst_Sealer::aDamagedStateIsLoggedAndSealsNothing()
{
    Device device(true);
    QVERIFY(device.valid());
    QByteArray state = readFile(device.stateFile());
    state[40] = char(state.at(40) ^ 0x20);
    QVERIFY(TestSupport::writeFile(device.stateFile(), state));
    const TestSupport::LogMark log = errorLogMark(device.ledger());
    device.start();
    QVERIFY(!device.sell());
    device.stop();
    QCOMPARE(errorLogEntriesSince(log),
             QStringList{logEntry(sealerStartUpWhere,
                                  QStringLiteral("sealing state %1 holds no valid state: no seal is written until the "
                                                 "device is commissioned again")
                                      .arg(device.stateFile()))});
    QVERIFY(!QFile::exists(device.sealFile()));
    QCOMPARE(readFile(device.stateFile()), state);
}

// A seal file that cannot be written fails no sale: the seal is logged and
// tried again at the next epoch, and then covers everything since the last
// seal that was written.
void tst_Sealer::aSealThatCannotBeWrittenIsTriedAgain()
{
    Device device(true);
    QVERIFY(device.valid());
    QVERIFY(QDir(device.ledger()).mkdir(SealRecord::fileName));
    const TestSupport::LogMark log = errorLogMark(device.ledger());
    device.start();
    QVERIFY(!device.sell());
    QVERIFY(!device.sell());
    const QString notWritten =
        QStringLiteral("seal 0 not written: cannot open %1: Is a directory; tried again at the next epoch")
            .arg(device.sealFile());
    QCOMPARE(errorLogEntriesSince(log),
             (QStringList{logEntry(writeSealWhere, notWritten), logEntry(writeSealWhere, notWritten)}));
    QVERIFY(device.recorder().sealTag().isEmpty());
    QVERIFY(QDir(device.ledger()).rmdir(SealRecord::fileName));
    QVERIFY(device.sell());
    device.stop();
    const QList<SealRecord> seals = sealsIn(device.ledger());
    QCOMPARE(seals.size(), 1);
    QCOMPARE(seals.first().from, (SealPosition{0, 0}));
    QCOMPARE(seals.first().transactionNumber, qint64(3));
    const QStringList problems = sealProblems(device);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// Sealed bytes that are gone (the ledger file replaced by a shorter one
// behind the writer's back) are no history to seal on from: sealing waits,
// said once, and the seal file keeps what it has.
void tst_Sealer::aLedgerCutBehindItsSealPausesSealing()
{
    Device device(true);
    QVERIFY(device.valid());
    device.start();
    for (int i = 0; i < 4; ++i)
        QVERIFY(device.sell());
    device.stop();
    const QByteArray seals = readFile(device.sealFile());
    QVERIFY(QFile::remove(device.ledgerPath()));
    const TestSupport::LogMark log = errorLogMark(device.ledger());
    device.start();
    const SealPosition sealed = sealsIn(device.ledger()).last().to;
    QVERIFY(!device.sell());
    QVERIFY(!device.sell());
    device.stop();
    const QStringList entries = errorLogEntriesSince(log);
    const QString paused = logEntry(writeSealWhere,
                                    QStringLiteral("the ledger no longer reaches what the last seal covers (%1, byte "
                                                   "%2): no seal is written until it does")
                                        .arg(device.ledgerPath())
                                        .arg(sealed.offset));
    QCOMPARE(entries.count(paused), 1);
    QCOMPARE(readFile(device.sealFile()), seals);
}

// A seal file or sealing state removed while the writer runs would take
// every later seal, or state, with it: each is written again, the state from
// the one the writer holds, and the seals go on where they were.
void tst_Sealer::filesRemovedWhileOpenAreWrittenAgain()
{
    Device device(true);
    QVERIFY(device.valid());
    device.start();
    QVERIFY(device.sell());
    const QByteArray firstSeal = readFile(device.sealFile());
    const TestSupport::LogMark log = errorLogMark(device.ledger());
    QVERIFY(QFile::remove(device.sealFile()));
    QVERIFY(QFile::remove(device.stateFile()));
    QVERIFY(device.sell());
    device.stop();
    QCOMPARE(errorLogEntriesSince(log),
             (QStringList{logEntry(writeSealWhere,
                                   QStringLiteral("seal file %1 was removed or replaced while open: "
                                                  "the next seal starts it again")
                                       .arg(device.sealFile())),
                          logEntry(QStringLiteral("bool Sealer::writeSealingState()"),
                                   QStringLiteral("sealing state %1 was removed or replaced while open: it is written "
                                                  "again from memory")
                                       .arg(device.stateFile()))}));
    const QList<SealRecord> seals = sealsIn(device.ledger());
    QCOMPARE(seals.size(), 1);
    QCOMPARE(seals.first().epoch, qint64(1));
    SealRecord first;
    QVERIFY(SealRecord::parse(firstSeal.trimmed(), first));
    QCOMPARE(seals.first().from, first.to);
    SealingState::State state;
    int slot = 0;
    bool otherUsed = true;
    QVERIFY(SealingSupport::readState(device.backup(), state, slot, otherUsed));
    QCOMPARE(state.epoch, qint64(2));
    QVERIFY(state.key == SealingSupport::keyOfEpoch(device.firstKey, 2));
    QVERIFY(!otherUsed);
}

QTEST_GUILESS_MAIN(tst_Sealer)
#include "tst_sealer.moc"
