// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "diskimage.h"
#include "faultsupport.h"
#include "ledgerdirectories.h"
#include "logtexts.h"
#include "scratchmount.h"
#include "testsupport.h"

#include <accounter.h>
#include <accounterworker.h>
#include <ledgerstore.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>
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
    void startUpWhileFull();
    void burstsFillingTheDisk_data();
    void burstsFillingTheDisk();
    void syncRefusedBelowTheFileSystem_data();
    void syncRefusedBelowTheFileSystem();
    void saleWhoseSyncIsRefused();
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

// The sales of the bursts: "Burst N<i>|<i mod 5>", with amounts that go up
// and down, so that an amount counted or lost shows in the total.
QString burstSaleText(int index)
{
    return QStringLiteral("Burst N%1|%2").arg(index).arg(index % 5);
}

int burstSaleAmount(int index)
{
    return index * 37 % 500 - 100;
}

QList<int> sizesOf(const QString& bursts)
{
    QList<int> sizes;
    for (const QString& field : bursts.split(QLatin1Char(',')))
        sizes << field.toInt();
    return sizes;
}

// Records sales first to last in bursts of the sizes given, in turn, each
// handed over at once, and notes how each went.
void recordBursts(TestSupport::Engine& engine, int first, int last, const QList<int>& sizes, const QString& when,
                  QList<SaleOutcome>& sales)
{
    int index = first;
    for (int burst = 0; index <= last; ++burst) {
        const int size = qMin(sizes.at(burst % sizes.size()), last - index + 1);
        QList<AccountingPrivate::TransactionRequest> requests;
        for (int i = index; i < index + size; ++i)
            requests << AccountingPrivate::TransactionRequest{burstSaleText(i), burstSaleAmount(i)};
        const QList<AccountingPrivate::TransactionReport> reports = engine.record(requests);
        for (int k = 0; k < size; ++k) {
            const int status = k < reports.size() ? int(reports.at(k).status) : int(TestSupport::noStatus);
            sales << SaleOutcome{storedHostFields(burstSaleText(index + k)), statusName(status),
                                 k < reports.size() ? reports.at(k).transactionNumber : -1,
                                 QStringLiteral("sale %1 %2").arg(index + k).arg(when)};
        }
        index += size;
    }
}

int countOf(const QList<SaleOutcome>& sales, const QString& status)
{
    int count = 0;
    for (const SaleOutcome& sale : sales)
        count += sale.status == status ? 1 : 0;
    return count;
}

} // namespace

void TestDiskFull::initTestCase()
{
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
// restart. Nothing stored before may change, a request is Recorded exactly
// when its transaction line landed whole, no number is handed out twice, the
// counters follow the ledger's lines, and the ledger ends repaired.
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
    // needs, all its writes and its transaction line whole, and that with
    // room both are recorded.
    const LedgerDirectories reference;
    QVERIFY2(reference.isValid(), qPrintable(reference.errorString()));
    QList<qint64> needed;
    QList<qint64> neededForTheLine;
    {
        QVERIFY(copyDirectory(scratch.ledgerDirectory(), reference.ledgerDirectory()));
        QVERIFY(copyDirectory(scratch.backupDirectory(), reference.backupDirectory()));
        std::unique_ptr<AccounterWorker> worker = startWorker(reference);
        const QString path = currentLedgerPath(reference.ledgerDirectory());
        for (int i = 5; i <= 6; ++i) {
            const qint64 sizeBefore = fileSize(path);
            QCOMPARE(statusName(record(*worker, saleText(i), amount)), statusName(AccounterWorker::Recorded));
            needed << fileSize(path) - sizeBefore;
            const QByteArray content = TestSupport::readFile(path);
            const QList<TransactionLine> lines = signedTransactionLines(reference.ledgerDirectory());
            QCOMPARE(lines.last().hostFields, storedHostFields(saleText(i)));
            // The line takes the place of an integrity line, the one that
            // ended the file or the one a repair wrote first, which must have
            // been written whole before.
            const qint64 lineStart = content.lastIndexOf(lines.last().bytes + '\n');
            const qint64 lineEnd = lineStart + lines.last().bytes.size() + 1;
            constexpr qint64 integrityLineWithFeed = 57;
            neededForTheLine << qMax(lineEnd, lineStart + integrityLineWithFeed) - sizeBefore;
        }
    }

    QVERIFY(!fillFileSystem(scratch.mount->path()).isEmpty());
    QCOMPARE(freeBlocks(scratch.ledgerDirectory()), qint64(0));
    const QByteArray before = TestSupport::readFile(ledgerPath);

    // A request is recorded when its transaction line fits whole, even where
    // the integrity line after it no longer does: the next request repairs
    // the end. A request that runs out of room fills the last page to its
    // end, so once one has met the full disk every later one fails.
    QList<int> statusesWhileFull;
    qint64 roomLeft = room;
    bool ranOut = false;
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(*scratch.directories);
        for (int i = 5; i <= 6; ++i) {
            const bool lineFits = !ranOut && roomLeft >= neededForTheLine.at(i - 5);
            statusesWhileFull << record(*worker, saleText(i), amount);
            QCOMPARE(statusName(statusesWhileFull.last()),
                     statusName(lineFits ? AccounterWorker::Recorded : AccounterWorker::WriteFailed));
            ranOut = ranOut || roomLeft < needed.at(i - 5);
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
        // A failed request left no number and no amount in the counters.
        const QStringList counters = counterFindings(verified);
        QVERIFY2(counters.isEmpty(), qPrintable(describeFindings(counters)));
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

// A start-up that cannot write its first bytes (the backup file's counters,
// the new ledger file's header) leaves no ledger to record in: the host is
// told so, and why, rather than hearing it is ready.
void TestDiskFull::startUpWhileFull()
{
    Scratch scratch;
    QString error;
    QVERIFY2(setUpScratch(scratch, error), qPrintable(error));
    QVERIFY(!fillFileSystem(scratch.mount->path()).isEmpty());

    Accounter accounter(scratch.ledgerDirectory(), scratch.backupDirectory(), serialNumber, '|', rawHeaders);
    QVERIFY(!accounter.isReady());
    QCOMPARE(accounter.error(), Accounter::NoSpaceError);
    QCOMPARE(accounter.errorString(),
             LogTexts::cannotWrite(scratch.directories->backupPath(), QStringLiteral("No space left on device")));
}

void TestDiskFull::burstsFillingTheDisk_data()
{
    QTest::addColumn<QString>("bursts");
    QTest::addColumn<int>("freePages");
    // A page holds some 90 lines of these sales; a burst of up to 128 (the
    // most the library writes at once) crosses the last free page inside its
    // lines.
    QTest::newRow("one at a time, 8 pages free") << QStringLiteral("1") << 8;
    QTest::newRow("bursts of 2 to 13, 8 pages free") << QStringLiteral("2,5,13,3,8") << 8;
    QTest::newRow("bursts of up to 128, 8 pages free") << QStringLiteral("128,7,64,1,100") << 8;
    QTest::newRow("bursts of up to 128, 1 page free") << QStringLiteral("100,128,1,64") << 1;
    QTest::newRow("bursts of 128, 20 pages free") << QStringLiteral("128") << 20;
}

// A small file system fills up under bursts of sales: the ledger takes the
// free pages a filler left it, and the sales after that find no room. Once
// the filler is gone and the till restarted, the ledger must say what the
// statuses said: a Recorded sale's line is in it whole, a WriteFailed sale's
// is not, and the failed sales' amounts are not in the total, which verify
// finds running without a break.
void TestDiskFull::burstsFillingTheDisk()
{
    QFETCH(QString, bursts);
    QFETCH(int, freePages);
    Scratch scratch;
    QString error;
    QVERIFY2(setUpScratch(scratch, error), qPrintable(error));
    const qint64 page = blockSize(scratch.ledgerDirectory());
    // Enough sales to fill the free pages twice over.
    const int saleCount = int(qint64(2) * freePages * page / 40 + 200);

    QList<SaleOutcome> sales;
    {
        TestSupport::Engine engine(scratch.ledgerDirectory(), scratch.backupDirectory(), serialNumber, '|', rawHeaders);
        const QString filler = fillFileSystem(scratch.mount->path());
        QVERIFY(!filler.isEmpty());
        QFile fill(filler);
        QVERIFY(fill.resize(qMax<qint64>(0, fileSize(filler) - freePages * page)));
        recordBursts(engine, 1, saleCount, sizesOf(bursts), QStringLiteral("while the disk filled up"), sales);
        QVERIFY(QFile::remove(filler));
    }
    {
        TestSupport::Engine engine(scratch.ledgerDirectory(), scratch.backupDirectory(), serialNumber, '|', rawHeaders);
        recordBursts(engine, saleCount + 1, saleCount + 3, {3}, QStringLiteral("after the restart"), sales);
    }
    const int recorded = countOf(sales, QStringLiteral("Recorded"));
    const int failed = countOf(sales, QStringLiteral("WriteFailed"));
    qInfo("%s: %d sales, %d Recorded, %d WriteFailed, %d OutcomeUnknown", QTest::currentDataTag(), int(sales.size()),
          recorded, failed, countOf(sales, QStringLiteral("OutcomeUnknown")));
    QVERIFY2(failed > 0, "no sale met the full disk");
    QVERIFY2(recorded > 3, "no sale was recorded before the disk was full");
    for (int i = 0; i < 3; ++i)
        QCOMPARE(sales.at(sales.size() - 1 - i).status, QStringLiteral("Recorded"));

    // Every check, so that a failure shows all that is wrong at once.
    QStringList problems;
    const auto note = [&problems](const QString& what, const QStringList& found) {
        if (!found.isEmpty())
            problems << summarized(what, found);
    };
    note(QStringLiteral("statuses the ledger contradicts"), statusContradictions(sales, scratch.ledgerDirectory()));
    const QString regression = countersRegression(scratch.ledgerDirectory());
    note(QStringLiteral("numbers fall back"), regression.isEmpty() ? QStringList() : QStringList{regression});
    const QString total =
        totalDisagreement(scratch.ledgerDirectory(), scratch.backupDirectory() + QStringLiteral("/secureBackup.bin"));
    note(QStringLiteral("the total"), total.isEmpty() ? QStringList() : QStringList{total});
    QVERIFY2(verifierAvailable(), "the accounting tool was not built");
    const VerifyResult verified = runVerify(scratch.ledgerDirectory(), scratch.backupDirectory());
    QVERIFY2(verified.exitCode == 0 || verified.exitCode == 1, verified.errors.constData());
    note(QStringLiteral("verify found the counters off the ledger"), counterFindings(verified));
    note(QStringLiteral("verify found what the full disk does not explain"),
         unexplainedFindings(verified, scratch.ledgerDirectory()));
    note(QStringLiteral("verify found errors or warnings"), errorsAndWarnings(verified));
    if (!endsWithIntegrityLine(TestSupport::readFile(currentLedgerPath(scratch.ledgerDirectory()))))
        problems << QStringLiteral("the ledger does not end with a valid integrity line after the restart");
    for (const QString& problem : problems)
        qWarning().noquote() << problem;
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 problems, each above").arg(problems.size())));
}

namespace {
using StoreWrite = std::function<bool(AccountingPrivate::LedgerStore&)>;
} // namespace

Q_DECLARE_METATYPE(StoreWrite)

void TestDiskFull::syncRefusedBelowTheFileSystem_data()
{
    QTest::addColumn<bool>("backup"); // the write goes to the backup file, not the ledger
    QTest::addColumn<StoreWrite>("write");
    QTest::addColumn<QString>("where");

    const QByteArray integrityLine(56, 'I');
    QTest::newRow("ledger: header") << false << StoreWrite([](AccountingPrivate::LedgerStore& store) {
        return store.writeHeader(QStringLiteral("PROTOCOL;SERIAL"));
    }) << LogTexts::writeToCSVWhere;
    QTest::newRow("ledger: integrity line")
        << false << StoreWrite([integrityLine](AccountingPrivate::LedgerStore& store) {
               return store.writeIntegrityLine(QString::fromLatin1(integrityLine));
           })
        << LogTexts::writeToCSVWhere;
    QTest::newRow("ledger: report") << false << StoreWrite([](AccountingPrivate::LedgerStore& store) {
        return store.writeError(LogTexts::corruptionReport);
    }) << LogTexts::writeToCSVWhere;
    QTest::newRow("ledger: appended transaction line")
        << false << StoreWrite([integrityLine](AccountingPrivate::LedgerStore& store) {
               return store.appendTransactionLine(QStringLiteral("A;SN;1;x;1;1;00000000"), integrityLine + '\n').synced;
           })
        << LogTexts::writeToCSVWhere;
    QTest::newRow("backup: counters") << true << StoreWrite([](AccountingPrivate::LedgerStore& store) {
        return store.writeBackupValues(300, 7);
    }) << LogTexts::writeBackupValuesWhere;
}

// A write the file system takes into its cache, whose sync the device below
// refuses: an ext4 image whose backing file lies on a tmpfs that is full, so
// that the loop device cannot store the blocks the sync sends it. The write
// comes back false, and the system's reason is logged with the "where" text
// of the file it went to; the host is told the file as well. (The log is on
// the same file system: its entry is in the cache, which is where it is read
// back from.)
void TestDiskFull::syncRefusedBelowTheFileSystem()
{
    QFETCH(bool, backup);
    QFETCH(StoreWrite, write);
    QFETCH(QString, where);
    const QString reason = DiskImage::unavailableReason(QStringLiteral("ext4"));
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));

    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    const QString backing = root.filePath(QStringLiteral("backing"));
    const QString files = root.filePath(QStringLiteral("files"));
    QVERIFY(QDir().mkpath(backing) && QDir().mkpath(files));
    ScratchMount backingMount(backing);
    QVERIFY2(backingMount.mountTmpfs(qint64(16) * 1024 * 1024), qPrintable(backingMount.errorString()));
    DiskImage image(backing + QStringLiteral("/image"), files);
    QVERIFY2(image.create(QStringLiteral("ext4"), qint64(8) * 1024 * 1024), qPrintable(image.errorString()));
    QVERIFY2(image.mount(QStringLiteral("ext4"), QStringLiteral("errors=continue")), qPrintable(image.errorString()));

    AccountingPrivate::LedgerStore store(56, files, files);
    QVERIFY(backup ? store.openBackupFile() : store.createNextLedgerFile() && store.openLedger());
    QVERIFY(!fillFileSystem(backing).isEmpty());
    const auto mark = TestSupport::errorLogMark(files);
    QVERIFY(!write(store));
    const QString noSpace = QString::fromLatin1(std::strerror(ENOSPC));
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), QStringList{TestSupport::logEntry(where, noSpace)});
    const QString file = files + (backup ? QStringLiteral("/secureBackup.bin") : QStringLiteral("/accounting.csv"));
    QCOMPARE(store.failure().text, LogTexts::cannotSync(file, noSpace));
    QCOMPARE(store.failure().systemError, ENOSPC);
}

// The same refusal under a sale: its line is in the file, whether it is on
// the device is not known. The status says so, with the reason a host can
// show: the file and the system's text, for what the device reported (the
// loop device's refusal reaches a data write's sync as EIO or ENOSPC).
void TestDiskFull::saleWhoseSyncIsRefused()
{
    const QString reason = DiskImage::unavailableReason(QStringLiteral("ext4"));
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));

    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    const QString backing = root.filePath(QStringLiteral("backing"));
    const QString files = root.filePath(QStringLiteral("files"));
    const QString backupDirectory = root.filePath(QStringLiteral("backup"));
    QVERIFY(QDir().mkpath(backing) && QDir().mkpath(files) && QDir().mkpath(backupDirectory));
    ScratchMount backingMount(backing);
    QVERIFY2(backingMount.mountTmpfs(qint64(16) * 1024 * 1024), qPrintable(backingMount.errorString()));
    DiskImage image(backing + QStringLiteral("/image"), files);
    QVERIFY2(image.create(QStringLiteral("ext4"), qint64(8) * 1024 * 1024), qPrintable(image.errorString()));
    QVERIFY2(image.mount(QStringLiteral("ext4"), QStringLiteral("errors=continue")), qPrintable(image.errorString()));

    // The ledger on the image, the backup file on a file system that syncs.
    TestSupport::Engine engine(files, backupDirectory, serialNumber, '|', rawHeaders);
    QVERIFY(!fillFileSystem(backing).isEmpty());
    const QList<AccountingPrivate::TransactionReport> reports =
        engine.record({AccountingPrivate::TransactionRequest{saleText(1), amount}});
    QCOMPARE(reports.size(), 1);
    QCOMPARE(statusName(reports.first().status), statusName(AccounterWorker::OutcomeUnknown));
    const int error = reports.first().failure.systemError;
    QVERIFY2(error == EIO || error == ENOSPC, std::strerror(error));
    QCOMPARE(
        reports.first().failure.text,
        LogTexts::cannotSync(files + QStringLiteral("/accounting.csv"), QString::fromLatin1(std::strerror(error))));
}

QTEST_GUILESS_MAIN(TestDiskFull)
#include "tst_diskfull.moc"
