// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "faultsupport.h"
#include "ledgerdirectories.h"
#include "scratchmount.h"
#include "testsupport.h"

#include <accounterworker.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace FaultSupport;
using TestSupport::blockSize;
using TestSupport::fillFileSystem;
using TestSupport::freeBlocks;
using TestSupport::LedgerDirectories;
using TestSupport::record;
using TestSupport::ScratchMount;

// The ledger directory on a tmpfs of its own, filled until the kernel refuses
// another page. A tmpfs hands out whole pages, so the room left for the
// ledger is what remains of the last page of its file: shaping the file's
// size sets that room to the byte.
class TestDiskFull : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void recordingWhileFull_data();
    void recordingWhileFull();
    void startingANewFileWhileFull();
};

namespace {

const QString serialNumber = QStringLiteral("SN-FULL");
const QString rawHeaders = QStringLiteral("Item|Quantity");
const QString otherRawHeaders = QStringLiteral("Item|Quantity|Note");
constexpr qint64 tmpfsSize = 256LL * 1024;
constexpr int amount = 100;
// Bytes cut off the end of the ledger to stand for a write torn by a power
// loss before the disk filled up: the next request must repair it.
constexpr int tornTailBytes = 10;

// A tmpfs with a ledger and a backup directory on it, the way a device keeps
// both on its one flash. Taken apart in reverse: the directories, the mount,
// the mount point.
struct Scratch
{
    QTemporaryDir root;
    std::unique_ptr<ScratchMount> mount;
    std::unique_ptr<LedgerDirectories> directories;

    QString ledgerDirectory() const { return directories->ledgerDirectory(); }
    QString backupDirectory() const { return directories->backupDirectory(); }
};

bool setUpScratch(Scratch& scratch, QString& error)
{
    if (!scratch.root.isValid()) {
        error = scratch.root.errorString();
        return false;
    }
    const QString mountPoint = scratch.root.filePath(QStringLiteral("medium"));
    QDir().mkpath(mountPoint);
    scratch.mount = std::make_unique<ScratchMount>(mountPoint);
    if (!scratch.mount->mountTmpfs(tmpfsSize)) {
        error = scratch.mount->errorString();
        return false;
    }
    scratch.directories = std::make_unique<LedgerDirectories>(mountPoint + QStringLiteral("/XXXXXX"));
    if (!scratch.directories->isValid()) {
        error = scratch.directories->errorString();
        return false;
    }
    return true;
}

std::unique_ptr<AccounterWorker> startWorker(const LedgerDirectories& directories, const QString& headers = rawHeaders)
{
    return std::make_unique<AccounterWorker>(directories.ledgerDirectory(), directories.backupDirectory(), serialNumber,
                                             '|', headers);
}

qint64 fileSize(const QString& path)
{
    return QFileInfo(path).size();
}

// Bytes the file can still grow by without a new page.
qint64 roomInLastPage(qint64 size, qint64 page)
{
    return (page - size % page) % page;
}

bool copyDirectory(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    for (const QString& name : QDir(from).entryList(QDir::Files))
        if (!QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
    return true;
}

QString saleText(int index)
{
    return QStringLiteral("Sale %1|1").arg(index);
}

QString describeFindings(const QStringList& findings)
{
    return findings.join(QStringLiteral("\n"));
}

} // namespace

void TestDiskFull::initTestCase()
{
    TestSupport::pinErrorLog();
    const QString reason = mountUnavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
}

void TestDiskFull::recordingWhileFull_data()
{
    QTest::addColumn<int>("cut");
    QTest::addColumn<int>("room");
    // Enough rooms to tear every write of two requests at every byte: the
    // repair's report and integrity line, the transaction line and the
    // integrity line after it.
    for (int cut : {0, tornTailBytes}) {
        for (int room = 0; room <= 200; ++room) {
            const QByteArray name =
                (cut == 0 ? QByteArray("intact, room ") : QByteArray("torn tail, room ")) + QByteArray::number(room);
            QTest::newRow(name.constData()) << cut << room;
        }
    }
}

// Fills the disk to within `room` bytes of the ledger's end, records two
// transactions, frees the space and records two more, one of them after a
// restart. Nothing stored before may change, a request with room for all its
// writes is recorded, each status says what the ledger holds (Recorded
// exactly when the sale's whole line is in it, even when the integrity line
// after it found no room), no number is handed out twice, and the ledger
// ends repaired.
void TestDiskFull::recordingWhileFull()
{
    QFETCH(int, cut);
    QFETCH(int, room);

    Scratch scratch;
    QString error;
    QVERIFY2(setUpScratch(scratch, error), qPrintable(error));
    const qint64 page = blockSize(scratch.ledgerDirectory());

    // Two ordinary transactions and a calibration, then one whose text is
    // sized so that the ledger ends `room` bytes before a page boundary once
    // the tail is cut.
    QString ledgerPath;
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(*scratch.directories);
        ledgerPath = currentLedgerPath(scratch.ledgerDirectory());
        for (int i = 1; i <= 2; ++i)
            QCOMPARE(statusName(record(*worker, saleText(i), amount)), statusName(AccounterWorker::Recorded));
        const qint64 sizeBefore = fileSize(ledgerPath);
        const QString calibration = QStringLiteral("calibration");
        QCOMPARE(statusName(record(*worker, calibration, amount)), statusName(AccounterWorker::Recorded));
        // Transactions 3 and 4 have as many digits in their counters, so a
        // line of the same text grows the file alike.
        const qint64 growthWithoutText = fileSize(ledgerPath) - sizeBefore - calibration.size();
        const qint64 sizeNow = fileSize(ledgerPath);
        qint64 spacerLength = ((-room - sizeNow - growthWithoutText + cut) % page + 2 * page) % page;
        if (spacerLength == 0)
            spacerLength = page;
        QCOMPARE(statusName(record(*worker, QString(int(spacerLength), QLatin1Char('x')), amount)),
                 statusName(AccounterWorker::Recorded));
    }
    if (cut > 0) {
        QFile ledger(ledgerPath);
        QVERIFY(ledger.resize(fileSize(ledgerPath) - cut));
    }
    QCOMPARE(roomInLastPage(fileSize(ledgerPath), page), qint64(room));

    // The same requests on a copy with room to spare say how much each one
    // needs, and that with room both are recorded.
    const LedgerDirectories reference;
    QVERIFY2(reference.isValid(), qPrintable(reference.errorString()));
    QList<qint64> needed;
    {
        QVERIFY(copyDirectory(scratch.ledgerDirectory(), reference.ledgerDirectory()));
        QVERIFY(copyDirectory(scratch.backupDirectory(), reference.backupDirectory()));
        std::unique_ptr<AccounterWorker> worker = startWorker(reference);
        const QString path = currentLedgerPath(reference.ledgerDirectory());
        for (int i = 5; i <= 6; ++i) {
            const qint64 sizeBefore = fileSize(path);
            QCOMPARE(statusName(record(*worker, saleText(i), amount)), statusName(AccounterWorker::Recorded));
            needed << fileSize(path) - sizeBefore;
        }
    }

    QVERIFY(!fillFileSystem(scratch.mount->path()).isEmpty());
    QCOMPARE(freeBlocks(scratch.ledgerDirectory()), qint64(0));
    const QByteArray before = TestSupport::readFile(ledgerPath);

    // A request that runs out of room fills the last page to its end, so
    // once one has run out, every later one fails too.
    QList<int> statusesWhileFull;
    qint64 roomLeft = room;
    bool ranOut = false;
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(*scratch.directories);
        for (int i = 5; i <= 6; ++i) {
            const bool fits = roomLeft >= needed.at(i - 5) && !ranOut;
            statusesWhileFull << record(*worker, saleText(i), amount);
            if (fits)
                QCOMPARE(statusName(statusesWhileFull.last()), statusName(AccounterWorker::Recorded));
            else
                QVERIFY(statusesWhileFull.last() == AccounterWorker::Recorded
                        || statusesWhileFull.last() == AccounterWorker::WriteFailed);
            ranOut = ranOut || !fits;
            roomLeft -= needed.at(i - 5);
        }
        QVERIFY2(TestSupport::readFile(ledgerPath).startsWith(bytesThatMustSurvive(before)),
                 "a full disk damaged what the ledger held before");

        QVERIFY(QFile::remove(scratch.mount->path() + QStringLiteral("/filler")));
        QCOMPARE(statusName(record(*worker, saleText(7), amount)), statusName(AccounterWorker::Recorded));
    }
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(*scratch.directories);
        QCOMPARE(statusName(record(*worker, saleText(8), amount)), statusName(AccounterWorker::Recorded));
    }

    QCOMPARE(currentLedgerPath(scratch.ledgerDirectory()), ledgerPath);
    const QByteArray after = TestSupport::readFile(ledgerPath);
    QVERIFY2(after.startsWith(bytesThatMustSurvive(before)), "what the ledger held before the disk filled changed");

    // A number that reached the ledger, whole or torn, is not handed out
    // again to the requests after it.
    const QString regression = countersRegression(scratch.ledgerDirectory());
    QVERIFY2(regression.isEmpty(), qPrintable(regression));
    const QList<TransactionLine> lines = signedTransactionLines(scratch.ledgerDirectory());
    for (int i = 5; i <= 6; ++i)
        QCOMPARE(occurrences(lines, saleText(i)), statusesWhileFull.at(i - 5) == AccounterWorker::Recorded ? 1 : 0);
    QCOMPARE(occurrences(lines, saleText(7)), 1);
    QCOMPARE(occurrences(lines, saleText(8)), 1);
    const TransactionLine& last = lines.last();
    QCOMPARE(last.hostFields, storedHostFields(saleText(8)));
    QCOMPARE(finalIntegrityNumber(after), last.transactionNumber);
    int backupNumber = 0;
    int backupTotal = 0;
    QVERIFY(readBackup(scratch.backupDirectory() + QStringLiteral("/secureBackup.bin"), backupNumber, backupTotal));
    QCOMPARE(backupNumber, last.transactionNumber);
    QCOMPARE(qint64(backupTotal), last.totalTaxable);

    {
        const VerifyResult verified = verifyInProcess(scratch.ledgerDirectory(), scratch.backupDirectory());
        QVERIFY2(verified.exitCode == 0 || verified.exitCode == 1, verified.errors.constData());
        const QStringList unexplained = unexplainedFindings(verified, scratch.ledgerDirectory());
        QVERIFY2(unexplained.isEmpty(), qPrintable(describeFindings(unexplained)));
        const bool everythingLanded = cut == 0 && !statusesWhileFull.contains(AccounterWorker::WriteFailed);
        if (everythingLanded)
            QVERIFY2(verified.exitCode == 0, verified.output.constData());
    }
}

// A start-up that must begin a new ledger file (the host's columns changed)
// while not one page is free: the file can be created, but not one byte of
// it written. Once space returns, the new file must become a proper ledger
// file, and the old one stays as it was.
void TestDiskFull::startingANewFileWhileFull()
{
    Scratch scratch;
    QString error;
    QVERIFY2(setUpScratch(scratch, error), qPrintable(error));

    {
        std::unique_ptr<AccounterWorker> worker = startWorker(*scratch.directories);
        for (int i = 1; i <= 2; ++i)
            QCOMPARE(statusName(record(*worker, saleText(i), amount)), statusName(AccounterWorker::Recorded));
    }
    const QString oldLedgerPath = currentLedgerPath(scratch.ledgerDirectory());
    const QByteArray oldLedger = TestSupport::readFile(oldLedgerPath);

    const QString filler = fillFileSystem(scratch.mount->path());
    QVERIFY(!filler.isEmpty());
    QCOMPARE(freeBlocks(scratch.ledgerDirectory()), qint64(0));
    QString newLedgerPath;
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(*scratch.directories, otherRawHeaders);
        newLedgerPath = currentLedgerPath(scratch.ledgerDirectory());
        QVERIFY(newLedgerPath != oldLedgerPath);
        QCOMPARE(statusName(record(*worker, saleText(3), amount)), statusName(AccounterWorker::WriteFailed));
        QVERIFY(QFile::remove(filler));
        QCOMPARE(statusName(record(*worker, saleText(4), amount)), statusName(AccounterWorker::Recorded));
    }
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(*scratch.directories, otherRawHeaders);
        QCOMPARE(statusName(record(*worker, saleText(5), amount)), statusName(AccounterWorker::Recorded));
    }

    QCOMPARE(TestSupport::readFile(oldLedgerPath), oldLedger);
    const QString expectedHeader = QStringLiteral(
        "PROTOCOL;SERIAL;TRANSACTION NUMBER;Item;Quantity;Note;TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION");
    for (const QString& path : ledgerPaths(scratch.ledgerDirectory())) {
        const QList<QByteArray> lines = TestSupport::fileLines(path);
        QVERIFY2(!lines.isEmpty(), qPrintable(path + QStringLiteral(" is empty")));
        if (path != oldLedgerPath)
            QVERIFY2(QString::fromUtf8(lines.first()) == expectedHeader,
                     qPrintable(QStringLiteral("%1 starts with \"%2\", not with its header line")
                                    .arg(path, QString::fromUtf8(lines.first()))));
    }
    // Both requests after the full start-up were recorded in the file the
    // start-up began: the host's columns did not change again.
    QCOMPARE(currentLedgerPath(scratch.ledgerDirectory()), newLedgerPath);
    const QList<TransactionLine> lines = signedTransactionLines(scratch.ledgerDirectory());
    const QString regression = countersRegression(scratch.ledgerDirectory());
    QVERIFY2(regression.isEmpty(), qPrintable(regression));
    QCOMPARE(occurrences(lines, saleText(4)), 1);
    QCOMPARE(occurrences(lines, saleText(5)), 1);
    QCOMPARE(lines.last().hostFields, storedHostFields(saleText(5)));
    QCOMPARE(finalIntegrityNumber(TestSupport::readFile(newLedgerPath)), lines.last().transactionNumber);

    {
        QVERIFY2(verifierAvailable(), "the accounting tool was not built");
        const VerifyResult verified = runVerify(scratch.ledgerDirectory(), scratch.backupDirectory());
        QVERIFY2(verified.exitCode == 0 || verified.exitCode == 1, verified.errors.constData());
        const QStringList unexplained = unexplainedFindings(verified, scratch.ledgerDirectory());
        QVERIFY2(unexplained.isEmpty(), qPrintable(describeFindings(unexplained)));
    }
}

QTEST_GUILESS_MAIN(TestDiskFull)
#include "tst_diskfull.moc"
