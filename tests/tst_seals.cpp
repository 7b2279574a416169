// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Sealed ledgers as an operator commissions them and an auditor checks them,
// through the built tool: `accounting seal init`, then ledgers recorded by
// `accounting record` and audited by `accounting verify`. The forger of the
// threat model holds the library and its signer: a ledger whose history he
// rewrote with it, totals, signatures, integrity line, backup file and the
// seals' chain recomputed, passes every check that needs no key, and fails
// with the verification key at the seal it breaks; a ledger and seal file
// cut back together fail against a checkpoint printed before.

#include "accountingtoolsupport.h"
#include "ledgerdirectories.h"
#include "sealingsupport.h"
#include "testsupport.h"

#include <backuprecord.h>
#include <ledgerformat.h>
#include <sealingstate.h>
#include <sealrecord.h>
#include <verificationkey.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <functional>
#include <utime.h>

using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerFormat;
using AccountingPrivate::SealingState;
using AccountingPrivate::SealPosition;
using AccountingPrivate::SealRecord;
using AccountingPrivate::VerificationKey;
using namespace AccountingToolSupport;
using TestSupport::readFile;

namespace {
const QString serialNumber = QStringLiteral("SN-0042");
const QString headers = QStringLiteral("Item|Quantity");
constexpr int runs = 4;
constexpr int salesPerRun = 3;

// One ledger directory and backup directory, and the verification key,
// under one root.
struct Device
{
    explicit Device(const QString& root)
        : root(root)
        , ledger(QDir(root).filePath(QStringLiteral("ledger")))
        , backup(QDir(root).filePath(QStringLiteral("backup")))
        , key(QDir(root).filePath(QStringLiteral("verification.key")))
    {
    }
    QString ledgerFile(int index = 0) const
    {
        return QDir(ledger).filePath(index == 0 ? QStringLiteral("accounting.csv")
                                                : QStringLiteral("accounting%1.csv").arg(index));
    }
    QString sealFile() const { return SealRecord::path(ledger); }
    QString stateFile() const { return SealingState::path(backup); }

    QString root;
    QString ledger;
    QString backup;
    QString key;
};

QStringList initArguments(const Device& device)
{
    return {QStringLiteral("seal"),
            QStringLiteral("init"),
            device.ledger,
            QStringLiteral("--backup-dir"),
            device.backup,
            QStringLiteral("--verification-key"),
            device.key};
}

// Sales recorded by the tool, one run; each run ends with its shutdown seal.
Run recordSales(const Device& device, int first, int count)
{
    QByteArray input;
    for (int i = first; i < first + count; ++i)
        input += QStringLiteral("Sale %1|%2\t%3\n").arg(i).arg(i % 3 + 1).arg(100 * i + 50).toUtf8();
    return runTool(recordArguments(device.ledger, device.backup, serialNumber, headers), input);
}

QStringList verifyArguments(const Device& device, const QStringList& extra = {})
{
    return QStringList{QStringLiteral("verify"), QStringLiteral("--json")} + extra + QStringList{device.ledger};
}

QStringList withKey(const Device& device)
{
    return {QStringLiteral("--verification-key"), device.key};
}

QList<QByteArray> linesOf(const QByteArray& content)
{
    QList<QByteArray> lines = content.split('\n');
    if (content.endsWith('\n'))
        lines.removeLast();
    return lines;
}

QByteArray joinLines(const QList<QByteArray>& lines)
{
    QByteArray content;
    for (const QByteArray& line : lines)
        content += line + '\n';
    return content;
}

QList<qint64> lineStarts(const QByteArray& content)
{
    QList<qint64> starts{0};
    for (int i = 0; i < content.size(); ++i) {
        if (content.at(i) == '\n')
            starts << i + 1;
    }
    return starts;
}

// The seal file rewritten as a forger who has the library can: each seal's
// place moved to where its line went, and its chain recomputed over the bytes
// as they are now. Only the MACs stay: no key of a past epoch is left to make
// them.
bool rewriteSealChains(const Device& device, const QByteArray& ledgerBefore)
{
    const QList<qint64> before = lineStarts(ledgerBefore);
    const QList<qint64> after = lineStarts(readFile(device.ledgerFile()));
    const auto moved = [&](const SealPosition& position) {
        return SealPosition{position.fileIndex, after.value(int(before.indexOf(position.offset)), -1)};
    };
    QByteArray previous(SealRecord::chainSize, '\0');
    QByteArray seals;
    for (SealRecord seal : SealingSupport::sealsIn(device.ledger)) {
        seal.from = moved(seal.from);
        seal.to = moved(seal.to);
        seal.chain = SealingSupport::chainOver(device.ledger, previous, seal.from, seal.to);
        previous = seal.chain;
        seals += seal.line() + '\n';
    }
    // The sealing state's chain and place too: its checksum needs no key.
    SealingState::State state;
    int slot = 0;
    bool otherUsed = false;
    const QList<SealRecord> written = SealingSupport::sealsIn(device.ledger);
    if (!TestSupport::writeFile(device.sealFile(), seals)
        || !SealingSupport::readState(device.backup, state, slot, otherUsed))
        return false;
    state.chain = previous;
    state.sealed = SealingSupport::sealsIn(device.ledger).last().to;
    QByteArray file = readFile(device.stateFile());
    file.replace(qsizetype(slot) * SealingState::slotSize, SealingState::slotSize, SealingState::encodeSlot(state));
    return !written.isEmpty() && TestSupport::writeFile(device.stateFile(), file);
}

// The forgery: one amount changed, and every later total, every signature,
// the integrity line and the backup file recomputed with the library's own
// signer, so that the ledger's own checks find nothing.
bool forgeAmount(const Device& device, int transactionNumber, int newAmount, bool rewriteSeals)
{
    const QByteArray ledgerBefore = readFile(device.ledgerFile());
    QList<QByteArray> lines = linesOf(ledgerBefore);
    qint64 total = 0;
    int number = 0;
    for (int i = 1; i < lines.size(); ++i) {
        LedgerFormat::TransactionFields fields;
        if (LedgerFormat::isHeaderLine(QString::fromUtf8(lines.at(i)))
            || !LedgerFormat::parseTransactionLine(QString::fromUtf8(lines.at(i)), fields)
            || lines.at(i).startsWith("INTEGRITY"))
            continue;
        number = fields.transactionNumber.toInt();
        const int amount = number == transactionNumber ? newAmount : fields.taxableAmount.toInt();
        total = number < transactionNumber ? fields.totalTaxable.toLongLong() : total + amount;
        if (number < transactionNumber)
            continue;
        QString host = fields.hostFields;
        host.replace(QLatin1Char(';'), QLatin1Char('|'));
        lines[i] = TestSupport::expectedTransactionLine(serialNumber, number, host, '|', amount, int(total)).toUtf8();
    }
    lines.last() = TestSupport::expectedIntegrityLine(serialNumber, number, int(total)).toUtf8();
    if (!TestSupport::writeFile(device.ledgerFile(), joinLines(lines))
        || !TestSupport::writeFile(QDir(device.backup).filePath(QStringLiteral("secureBackup.bin")),
                                   BackupRecord::encode(int(total), number)))
        return false;
    return !rewriteSeals || rewriteSealChains(device, ledgerBefore);
}

// The ledger and the seal file cut back together to the end of a seal, the
// ledger closed with the integrity line of its counters there and the backup
// file rewritten to match, as one who wants sales gone would leave them.
bool cutBackToSeal(const Device& device, int epoch)
{
    const QList<SealRecord> seals = SealingSupport::sealsIn(device.ledger);
    const SealRecord& seal = seals.at(epoch);
    const QByteArray ledger = readFile(device.ledgerFile());
    const QByteArray integrity =
        TestSupport::expectedIntegrityLine(serialNumber, int(seal.transactionNumber), int(seal.totalTaxable)).toUtf8();
    QByteArray sealLines;
    for (int i = 0; i <= epoch; ++i)
        sealLines += seals.at(i).line() + '\n';
    return TestSupport::writeFile(device.ledgerFile(), ledger.left(int(seal.to.offset)) + integrity + '\n')
        && TestSupport::writeFile(device.sealFile(), sealLines)
        && TestSupport::writeFile(QDir(device.backup).filePath(QStringLiteral("secureBackup.bin")),
                                  BackupRecord::encode(int(seal.totalTaxable), int(seal.transactionNumber)));
}

QJsonObject sealsOf(const Run& run)
{
    return jsonOf(run).object().value(QStringLiteral("seals")).toObject();
}

QStringList findingKinds(const Run& run)
{
    return findingsOf(jsonOf(run));
}

bool setModificationTime(const QString& path, qint64 seconds)
{
    const utimbuf times{time_t(seconds), time_t(seconds)};
    return ::utime(QFile::encodeName(path).constData(), &times) == 0;
}

using Damage = std::function<bool(const Device&)>;
} // namespace

Q_DECLARE_METATYPE(Damage)

class tst_Seals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void initCommissions();
    void initRefuses_data();
    void initRefuses();
    void initTakesOverACommissioningCutShort();
    void sealedLedgerVerifies();
    void forgedLedgerFailsOnlyWithTheKey_data();
    void forgedLedgerFailsOnlyWithTheKey();
    void cutBackFailsAgainstACheckpoint();
    void eachLedgerHasItsOwnKey();
    void damage_data();
    void damage();

private:
    bool copyPristine(TestSupport::LedgerDirectories& scratch, Device& device) const;

    TestSupport::LedgerDirectories pristineRoot;
    Device pristine{pristineRoot.root()};
};

// runs runs of the tool, salesPerRun sales each: seals 0 to runs - 1.
void tst_Seals::initTestCase()
{
    QVERIFY2(pristineRoot.isValid(), qPrintable(pristineRoot.errorString()));
    const Run init = runTool(initArguments(pristine) + QStringList{QStringLiteral("--serial"), serialNumber});
    QVERIFY2(init.exitCode == 0, qPrintable(describe(init)));
    for (int run = 0; run < runs; ++run) {
        const Run recorded = recordSales(pristine, run * salesPerRun + 1, salesPerRun);
        QVERIFY2(recorded.exitCode == 0, qPrintable(describe(recorded)));
    }
    QCOMPARE(SealingSupport::sealsIn(pristine.ledger).size(), runs);
}

bool tst_Seals::copyPristine(TestSupport::LedgerDirectories& scratch, Device& device) const
{
    device = Device(scratch.filePath(QStringLiteral("device")));
    return scratch.isValid() && QDir().mkpath(device.root) && copyTree(pristine.root, device.root);
}

// The key file for the auditor (owner-readable only), and a sealing state of
// epoch 0 with the same key in the backup directory; the serial number is
// the one the ledger shows when none is given.
void tst_Seals::initCommissions()
{
    TestSupport::LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    Device device(directories.root());
    QVERIFY(recordSales(device, 1, 2).exitCode == 0);
    const Run init = runTool(initArguments(device)
                             + QStringList{QStringLiteral("--epoch-writes"), QStringLiteral("7"),
                                           QStringLiteral("--epoch-minutes"), QStringLiteral("5")});
    QVERIFY2(init.exitCode == 0 && init.err.isEmpty(), qPrintable(describe(init)));
    VerificationKey key;
    QString error;
    QVERIFY2(VerificationKey::read(device.key, key, error), qPrintable(error));
    QCOMPARE(key.serialNumber, serialNumber);
    QCOMPARE(key.epochWrites, 7);
    QCOMPARE(key.epochSeconds, 300);
    QVERIFY(qAbs(key.commissioned - QDateTime::currentSecsSinceEpoch()) < 600);
    QCOMPARE(QFileInfo(device.key).permissions()
                 & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());
    QVERIFY2(init.out.contains(QString::fromLatin1(key.keyId().toHex())), qPrintable(init.out));
    // The sealing state holds the current key: its owner's alone too.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    QCOMPARE(QFileInfo(device.stateFile()).permissions() & others, QFile::Permissions());
    QCOMPARE(QFileInfo(device.key).permissions() & others, QFile::Permissions());
    SealingState::State state;
    int slot = -1;
    bool otherUsed = true;
    QVERIFY(SealingSupport::readState(device.backup, state, slot, otherUsed));
    QCOMPARE(state.epoch, qint64(0));
    QVERIFY(state.key == key.key);
    QCOMPARE(state.epochWrites, 7);
    QVERIFY(!state.sealed.isSet());
    QVERIFY(!QFile::exists(device.sealFile()));
    // The writer's next start seals: its shutdown, the whole ledger.
    QVERIFY(recordSales(device, 3, 1).exitCode == 0);
    const Run verify = runTool(verifyArguments(device, withKey(device)));
    QVERIFY2(verify.exitCode == 0, qPrintable(describe(verify)));
    QCOMPARE(sealsOf(verify).value(QStringLiteral("seals")).toInt(), 1);
    QCOMPARE(sealsOf(verify).value(QStringLiteral("authenticated")).toBool(), true);
}

void tst_Seals::initRefuses_data()
{
    QTest::addColumn<Damage>("setUp");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("error");
    QTest::newRow("a sealing state exists") << Damage([](const Device& device) {
        AccountingPrivate::SealKey key;
        return SealingSupport::commission(device.backup, key);
    }) << QStringList() << QStringLiteral("sealingState.bin exists already: a sealing state is never overwritten");
    QTest::newRow("the ledger was sealed before")
        << Damage([](const Device& device) { return TestSupport::writeFile(device.sealFile(), QByteArray()); })
        << QStringList() << QStringLiteral("accounting.seals exists already: this ledger was commissioned before");
    QTest::newRow("the key file exists") << Damage([](const Device& device) {
        return TestSupport::writeFile(device.key, "keep me");
    }) << QStringList() << QStringLiteral("verification.key exists already");
    QTest::newRow("no serial number to be had") << Damage([](const Device&) { return true; }) << QStringList()
                                                << QStringLiteral("the ledger shows no serial number: give --serial");
    QTest::newRow("an epoch of no writes")
        << Damage([](const Device&) { return true; })
        << QStringList{QStringLiteral("--serial"), serialNumber, QStringLiteral("--epoch-writes"), QStringLiteral("0")}
        << QStringLiteral("must be at least 1");
}

// Nothing is written by a commissioning that is refused.
void tst_Seals::initRefuses()
{
    QFETCH(Damage, setUp);
    QFETCH(QStringList, extra);
    QFETCH(QString, error);
    TestSupport::LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    Device device(directories.root());
    QVERIFY(setUp(device));
    const QMap<QString, QString> before = snapshot(device.root);
    const Run init = runTool(initArguments(device) + extra);
    QCOMPARE(init.exitCode, 2);
    QVERIFY2(init.err.contains(error), qPrintable(describe(init)));
    QCOMPARE(snapshot(device.root), before);
}

// A commissioning that stopped part way leaves a sealing state with no valid
// slot (empty, or its first slot torn), which seals nothing: the next one
// takes its place.
void tst_Seals::initTakesOverACommissioningCutShort()
{
    TestSupport::LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    Device device(directories.root());
    AccountingPrivate::SealKey first;
    QVERIFY(SealingSupport::commission(device.backup, first));
    QVERIFY(TestSupport::writeFile(device.stateFile(), readFile(device.stateFile()).left(100)));
    const Run init = runTool(initArguments(device) + QStringList{QStringLiteral("--serial"), serialNumber});
    QVERIFY2(init.exitCode == 0, qPrintable(describe(init)));
    VerificationKey key;
    QString error;
    QVERIFY2(VerificationKey::read(device.key, key, error), qPrintable(error));
    SealingState::State state;
    int slot = -1;
    bool otherUsed = true;
    QVERIFY(SealingSupport::readState(device.backup, state, slot, otherUsed));
    QVERIFY(state.key == key.key);
    QVERIFY(!otherUsed);
}

// Every seal authentic and chained; without the key the same audit passes
// and says that the seals were not authenticated.
void tst_Seals::sealedLedgerVerifies()
{
    const Run withTheKey = runTool(
        verifyArguments(pristine, withKey(pristine) + QStringList{QStringLiteral("--backup-dir"), pristine.backup}));
    QVERIFY2(withTheKey.exitCode == 0, qPrintable(describe(withTheKey)));
    QCOMPARE(findingKinds(withTheKey), QStringList());
    const QJsonObject seals = sealsOf(withTheKey);
    QCOMPARE(seals.value(QStringLiteral("seals")).toInt(), runs);
    QCOMPARE(seals.value(QStringLiteral("authenticated")).toBool(), true);
    QCOMPARE(seals.value(QStringLiteral("unsealed")).toObject().value(QStringLiteral("bytes")).toInt(), 0);
    const QJsonObject last = seals.value(QStringLiteral("lastSeal")).toObject();
    QCOMPARE(last.value(QStringLiteral("transactionNumber")).toInt(), runs * salesPerRun);
    QCOMPARE(last.value(QStringLiteral("tag")).toString(), SealingSupport::sealsIn(pristine.ledger).last().tag());

    const Run without = runTool(verifyArguments(pristine));
    QVERIFY2(without.exitCode == 0, qPrintable(describe(without)));
    QCOMPARE(findingKinds(without),
             QStringList{
                 findingAt(QStringLiteral("seal-authentication"), SealRecord::fileName, 0, QStringLiteral("notice"))});
    QCOMPARE(sealsOf(without).value(QStringLiteral("authenticated")).toBool(), false);
}

void tst_Seals::forgedLedgerFailsOnlyWithTheKey_data()
{
    QTest::addColumn<bool>("rewriteSeals");
    QTest::newRow("the seals' chain recomputed too") << true;
    QTest::newRow("the seal file left as it was") << false;
}

// Transaction 5 is in the second run: seal 1 covers it, from the line of
// transaction 4 (line 5) on; every seal after it covers totals it moved.
void tst_Seals::forgedLedgerFailsOnlyWithTheKey()
{
    QFETCH(bool, rewriteSeals);
    TestSupport::LedgerDirectories scratch;
    Device device(scratch.root());
    QVERIFY(copyPristine(scratch, device));
    QVERIFY(forgeAmount(device, 5, 1, rewriteSeals));

    const QStringList ledgerChecks{QStringLiteral("--backup-dir"), device.backup, QStringLiteral("--strict")};
    const Run without = runTool(verifyArguments(device, ledgerChecks));
    const Run withTheKey = runTool(verifyArguments(device, ledgerChecks + withKey(device)));
    QStringList expectedWithKey;
    for (int epoch = 1; epoch < runs; ++epoch)
        expectedWithKey << findingAt(rewriteSeals ? QStringLiteral("seal-authentication")
                                                  : QStringLiteral("seal-chain"),
                                     QStringLiteral("accounting.csv"), 2 + epoch * salesPerRun);
    if (rewriteSeals) {
        // Nothing without the key, not even with --strict but for the notice
        // that says the seals were not authenticated.
        QCOMPARE(without.exitCode, 1);
        QCOMPARE(findingKinds(without),
                 QStringList{findingAt(QStringLiteral("seal-authentication"), SealRecord::fileName, 0,
                                       QStringLiteral("notice"))});
        const Run plain = runTool(verifyArguments(device, {QStringLiteral("--backup-dir"), device.backup}));
        QVERIFY2(plain.exitCode == 0, qPrintable(describe(plain)));
    } else {
        QCOMPARE(without.exitCode, 1);
        QStringList expected = expectedWithKey;
        expected << findingAt(QStringLiteral("seal-authentication"), SealRecord::fileName, 0, QStringLiteral("notice"));
        expected.sort();
        QCOMPARE(findingKinds(without), expected);
    }
    QCOMPARE(withTheKey.exitCode, 1);
    expectedWithKey.sort();
    QCOMPARE(findingKinds(withTheKey), expectedWithKey);
    // The first finding names the seal the change breaks, the file and the
    // line where what it seals begins.
    const QJsonObject first =
        jsonOf(withTheKey).object().value(QStringLiteral("findings")).toArray().first().toObject();
    QCOMPARE(first.value(QStringLiteral("line")).toInt(), 5);
    QVERIFY2(first.value(QStringLiteral("message")).toString().contains(QStringLiteral("seal 1 ")),
             qPrintable(first.value(QStringLiteral("message")).toString()));
    QCOMPARE(first.value(QStringLiteral("expected")).toObject().value(QStringLiteral("epoch")).toInt(), 1);
}

// Cut back together, ledger and seal file pass every check of their own,
// key included; only the checkpoint printed at seal 2 shows that seal 2 is
// gone (and the sealing state, where the auditor has the backup directory).
void tst_Seals::cutBackFailsAgainstACheckpoint()
{
    TestSupport::LedgerDirectories scratch;
    Device device(scratch.root());
    QVERIFY(copyPristine(scratch, device));
    const QList<SealRecord> seals = SealingSupport::sealsIn(device.ledger);
    const QString laterTag = seals.at(2).tag();
    const QString earlierTag = seals.at(1).tag();
    QVERIFY(cutBackToSeal(device, 1));

    const Run plain = runTool(verifyArguments(device, withKey(device)));
    QVERIFY2(plain.exitCode == 0, qPrintable(describe(plain)));
    QCOMPARE(findingKinds(plain), QStringList());

    const Run later =
        runTool(verifyArguments(device, withKey(device) + QStringList{QStringLiteral("--checkpoint"), laterTag}));
    QCOMPARE(later.exitCode, 1);
    QCOMPARE(findingKinds(later), QStringList{findingAt(QStringLiteral("seal-checkpoint"), SealRecord::fileName, 0)});
    QCOMPARE(sealsOf(later).value(QStringLiteral("checkpoint")).toObject().value(QStringLiteral("held")).toBool(),
             false);
    const Run withoutKey = runTool(verifyArguments(device, {QStringLiteral("--checkpoint"), laterTag}));
    QCOMPARE(withoutKey.exitCode, 1);

    const Run earlier =
        runTool(verifyArguments(device, withKey(device) + QStringList{QStringLiteral("--checkpoint"), earlierTag}));
    QVERIFY2(earlier.exitCode == 0, qPrintable(describe(earlier)));
    QCOMPARE(sealsOf(earlier).value(QStringLiteral("checkpoint")).toObject().value(QStringLiteral("held")).toBool(),
             true);

    const Run state =
        runTool(verifyArguments(device, withKey(device) + QStringList{QStringLiteral("--backup-dir"), device.backup}));
    QCOMPARE(state.exitCode, 1);
    QCOMPARE(findingKinds(state), QStringList{findingAt(QStringLiteral("seal-state"), SealingState::fileName, 0)});

    const Run badTag = runTool(verifyArguments(device, {QStringLiteral("--checkpoint"), QStringLiteral("2-xyz")}));
    QCOMPARE(badTag.exitCode, 2);
}

// Several ledger directories in one run: a key and a checkpoint belong to one
// device each, given once per directory in the same order, or not at all.
void tst_Seals::eachLedgerHasItsOwnKey()
{
    TestSupport::LedgerDirectories scratch;
    Device other(scratch.root());
    QVERIFY(copyPristine(scratch, other));
    const QString checkpoint = SealingSupport::sealsIn(pristine.ledger).last().tag();
    const Run both = runTool({QStringLiteral("verify"), QStringLiteral("--verification-key"), pristine.key,
                              QStringLiteral("--verification-key"), other.key, QStringLiteral("--checkpoint"),
                              checkpoint, QStringLiteral("--checkpoint"), checkpoint, pristine.ledger, other.ledger});
    QVERIFY2(both.exitCode == 0, qPrintable(describe(both)));
    QCOMPARE(both.out.count(QStringLiteral("Checkpoint %1: held").arg(checkpoint)), 2);
    const Run one = runTool(
        {QStringLiteral("verify"), QStringLiteral("--verification-key"), pristine.key, pristine.ledger, other.ledger});
    QCOMPARE(one.exitCode, 2);
    QVERIFY2(one.err.contains(QStringLiteral("1 --verification-key for 2 LEDGER_DIRs")), qPrintable(describe(one)));
}

void tst_Seals::damage_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QStringList>("findings");
    const QString seals = SealRecord::fileName;
    const QString ledger = QStringLiteral("accounting.csv");
    const auto editSeals = [](const std::function<void(QList<QByteArray>&)>& edit) {
        return Damage([edit](const Device& device) {
            QList<QByteArray> lines = linesOf(readFile(device.sealFile()));
            edit(lines);
            return TestSupport::writeFile(device.sealFile(), joinLines(lines));
        });
    };
    const QStringList key{QStringLiteral("--verification-key")};

    // Seal 2 then follows seal 0: its epoch and place do not, and its chain,
    // made on seal 1's, is not that of its bytes after seal 0's.
    QTest::newRow("a seal in the middle gone")
        << editSeals([](QList<QByteArray>& lines) { lines.removeAt(1); }) << QStringList()
        << QStringList{findingAt(QStringLiteral("seal-sequence"), seals, 2),
                       findingAt(QStringLiteral("seal-sequence"), seals, 2),
                       findingAt(QStringLiteral("seal-chain"), ledger, 2 + 2 * salesPerRun)};
    // The ledger's last write dated at the last seal left, however long the
    // fixture took to make: the tail is recent, a notice.
    const auto writtenAtLastSeal = [](const Damage& damage) {
        return Damage([damage](const Device& device) {
            const QList<SealRecord> left = SealingSupport::sealsIn(device.ledger);
            return damage(device) && !left.isEmpty() && setModificationTime(device.ledgerFile(), left.last().time);
        });
    };
    QTest::newRow("the last seal gone: the tail is unsealed")
        << writtenAtLastSeal(editSeals([](QList<QByteArray>& lines) { lines.removeLast(); })) << QStringList()
        << QStringList{
               findingAt(QStringLiteral("seal-tail"), ledger, 2 + (runs - 1) * salesPerRun, QStringLiteral("notice"))};
    QTest::newRow("the last seal gone, long before the ledger's last write")
        << Damage([](const Device& device) {
               QList<QByteArray> lines = linesOf(readFile(device.sealFile()));
               lines.removeLast();
               SealRecord last;
               return SealRecord::parse(lines.last(), last)
                   && TestSupport::writeFile(device.sealFile(), joinLines(lines))
                   && setModificationTime(device.ledgerFile(),
                                          last.time + qint64(3) * SealingState::defaultEpochSeconds);
           })
        << key
        << QStringList{
               findingAt(QStringLiteral("seal-tail"), ledger, 2 + (runs - 1) * salesPerRun, QStringLiteral("warning"))};
    QTest::newRow("the last seal cut short by a stop")
        << writtenAtLastSeal(Damage([](const Device& device) {
               const QByteArray content = readFile(device.sealFile());
               return TestSupport::writeFile(device.sealFile(), content.left(content.size() - 100));
           }))
        << QStringList()
        << QStringList{
               findingAt(QStringLiteral("seal-file"), seals, runs, QStringLiteral("notice")),
               findingAt(QStringLiteral("seal-tail"), ledger, 2 + (runs - 1) * salesPerRun, QStringLiteral("notice"))};
    QTest::newRow("the seal file removed")
        << Damage([](const Device& device) { return QFile::remove(device.sealFile()); }) << key
        << QStringList{findingAt(QStringLiteral("seal-file"), seals, 0),
                       findingAt(QStringLiteral("seal-tail"), ledger, 1, QStringLiteral("notice"))};
    QTest::newRow("a line that is no seal")
        << editSeals([](QList<QByteArray>& lines) { lines.insert(2, "SEAL;1;forged"); }) << QStringList()
        << QStringList{findingAt(QStringLiteral("seal-file"), seals, 3)};
    QTest::newRow("a clock set back") << editSeals([](QList<QByteArray>& lines) {
        lines[2].replace(35, 4, "2001");
    }) << QStringList() << QStringList{findingAt(QStringLiteral("seal-sequence"), seals, 3, QStringLiteral("warning"))};
    QTest::newRow("a clock set back, with the key")
        << editSeals([](QList<QByteArray>& lines) { lines[2].replace(35, 4, "2001"); }) << key
        << QStringList{findingAt(QStringLiteral("seal-sequence"), seals, 3, QStringLiteral("warning")),
                       findingAt(QStringLiteral("seal-authentication"), ledger, 2 + 2 * salesPerRun)};
    QTest::newRow("a byte of a sealed line")
        << Damage([](const Device& device) {
               QByteArray content = readFile(device.ledgerFile());
               content.replace("Sale 2;", "Sale 9;");
               return TestSupport::writeFile(device.ledgerFile(), content);
           })
        << QStringList()
        << QStringList{findingAt(QStringLiteral("transaction-signature"), ledger, 3),
                       findingAt(QStringLiteral("seal-chain"), ledger, 1)};
    // Keys are derived one epoch at a time: a forged epoch far ahead is
    // refused at once, not derived for hours.
    QTest::newRow("an epoch no ledger reaches, with the key")
        << editSeals([](QList<QByteArray>& lines) { lines.last().replace(24, 10, "9999999999"); }) << key
        << QStringList{findingAt(QStringLiteral("seal-sequence"), seals, runs),
                       findingAt(QStringLiteral("seal-authentication"), seals, runs)};
    QTest::newRow("another device's key") << Damage([](const Device& device) {
        AccountingPrivate::SealKey other;
        TestSupport::LedgerDirectories elsewhere;
        return QFile::remove(device.key)
            && SealingSupport::commission(elsewhere.backupDirectory(), other, 1, SealingState::defaultEpochSeconds,
                                          device.key);
    }) << key << QStringList{findingAt(QStringLiteral("seal-authentication"), seals, 0)};
}

void tst_Seals::damage()
{
    QFETCH(Damage, damage);
    QFETCH(QStringList, extra);
    QFETCH(QStringList, findings);
    TestSupport::LedgerDirectories scratch;
    Device device(scratch.root());
    QVERIFY(copyPristine(scratch, device));
    QVERIFY(damage(device));
    if (extra == QStringList{QStringLiteral("--verification-key")})
        extra << device.key;
    const Run run = runTool(verifyArguments(device, extra));
    QStringList expected = findings;
    if (!extra.contains(QStringLiteral("--verification-key")) && QFile::exists(device.sealFile()))
        expected << findingAt(QStringLiteral("seal-authentication"), SealRecord::fileName, 0, QStringLiteral("notice"));
    expected.sort();
    QCOMPARE(findingKinds(run), expected);
    const bool problems = std::any_of(findings.cbegin(), findings.cend(), [](const QString& finding) {
        return !finding.endsWith(QLatin1String(" notice"));
    });
    QCOMPARE(run.exitCode, problems ? 1 : 0);
}

QTEST_GUILESS_MAIN(tst_Seals)
#include "tst_seals.moc"
