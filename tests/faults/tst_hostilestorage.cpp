// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "faultsupport.h"
#include "ledgerdirectories.h"
#include "logtexts.h"
#include "scratchmount.h"
#include "testsupport.h"

#include <accounter.h>
#include <accounterworker.h>
#include <backuprecord.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using AccountingPrivate::BackupRecord;

using namespace FaultSupport;
using TestSupport::LedgerDirectories;
using TestSupport::record;
using TestSupport::ScratchMount;

// Storage that turns against the library: a medium mounted read-only at
// start-up (a read-only mount, because root writes through permission bits),
// the ledger directory removed under a running worker, the backup file
// replaced by a directory. Each time the object must stay usable, answer
// every request, log what went wrong where a log can be written, and lose
// nothing it acknowledged.
class TestHostileStorage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void readOnlyMediumAtStartUp_data();
    void readOnlyMediumAtStartUp();
    void errorLogOfAFreshProcess_data();
    void errorLogOfAFreshProcess();
    void ledgerDirectoryRemovedWhileRunning_data();
    void ledgerDirectoryRemovedWhileRunning();
    void backupFileReplacedByDirectoryAtStartUp_data();
    void backupFileReplacedByDirectoryAtStartUp();
    void backupFileReplacedByDirectoryBetweenRequests();
    void unlistableLedgerDirectory();
    void backupFileLostOrBehind_data();
    void backupFileLostOrBehind();
    void hostileEntries_data();
    void hostileEntries();
    void forkedChildLeavesTheLedgerFree();
};

namespace {

const QString serialNumber = QStringLiteral("SN-HOSTILE");
const QString rawHeaders = QStringLiteral("Item|Quantity");
using LogTexts::createNewCSVWhere;
using LogTexts::initAccounterWhere;
using LogTexts::recordTransactionWhere;
// The store's own entries for a refused open or create, with the system's
// reason, stand before the worker's.
using LogTexts::createNewCSVFileWhere;
using LogTexts::openBackupFileWhere;
using LogTexts::openCSVWhere;
const QString ledgerGoneMessage = LogTexts::csvGone(QStringLiteral("%1/accounting.csv"));
const QString backupFileName = QStringLiteral("secureBackup.bin");

std::unique_ptr<AccounterWorker> startWorker(const QString& ledgerDirectory, const QString& backupDirectory)
{
    return std::make_unique<AccounterWorker>(ledgerDirectory, backupDirectory, serialNumber, '|', rawHeaders);
}

QString saleText(int index)
{
    return QStringLiteral("Sale %1|2").arg(index);
}

// Whether a signed line of the text stands in a ledger file of the directory.
bool recordedInLedger(const QString& ledgerDirectory, const QString& rawText)
{
    return occurrences(signedTransactionLines(ledgerDirectory), rawText) > 0;
}

int highestNumber(const QList<TransactionLine>& lines)
{
    int highest = 0;
    for (const TransactionLine& line : lines)
        highest = qMax(highest, line.transactionNumber);
    return highest;
}

// Every file of a directory with its bytes, to show that nothing changed.
// The files of a directory but its error log, which takes the failures the
// tests read from it.
QMap<QString, QByteArray> snapshot(const QString& directory)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(directory).entryList(QDir::Files | QDir::Hidden)) {
        if (name != QLatin1String("accounting.errors"))
            files.insert(name, TestSupport::readFile(directory + QLatin1Char('/') + name));
    }
    return files;
}

// The ledger and backup directories as mount points, each showing a store of
// its own beside it. Bound read-only, a store stands for a medium mounted
// read-only: root writes through permission bits. Unmounted when the object
// goes, before the directories are removed.
class BoundStores
{
public:
    BoundStores()
        : ledgerMount(directories.ledgerDirectory())
        , backupMount(directories.backupDirectory())
    {
        made = directories.isValid() && QDir().mkpath(ledgerStore()) && QDir().mkpath(backupStore());
        if (!made)
            error = directories.isValid() ? QStringLiteral("cannot make the stores in %1").arg(directories.root())
                                          : directories.errorString();
    }

    // Whether the directories and the stores were made; errorString() says
    // why not, or why the last bind or remount failed.
    bool isValid() const { return made; }
    QString errorString() const { return error; }

    QString ledgerDirectory() const { return directories.ledgerDirectory(); }
    QString backupDirectory() const { return directories.backupDirectory(); }
    QString ledgerStore() const { return directories.filePath(QStringLiteral("ledger-store")); }
    QString backupStore() const { return directories.filePath(QStringLiteral("backup-store")); }

    // Each store shown at its directory, read-only when asked.
    bool bind(bool ledgerReadOnly, bool backupReadOnly)
    {
        return succeeded(ledgerMount, ledgerMount.bind(ledgerStore(), ledgerReadOnly))
            && succeeded(backupMount, backupMount.bind(backupStore(), backupReadOnly));
    }
    bool remountReadWrite()
    {
        return succeeded(ledgerMount, ledgerMount.remountReadWrite())
            && succeeded(backupMount, backupMount.remountReadWrite());
    }

private:
    bool succeeded(const ScratchMount& mount, bool done)
    {
        if (!done)
            error = mount.errorString();
        return done;
    }

    const LedgerDirectories directories;
    ScratchMount ledgerMount;
    ScratchMount backupMount;
    bool made = false;
    QString error;
};

void recordSales(const QString& ledgerDirectory, const QString& backupDirectory, int first, int last)
{
    std::unique_ptr<AccounterWorker> worker = startWorker(ledgerDirectory, backupDirectory);
    for (int i = first; i <= last; ++i)
        QCOMPARE(statusName(record(*worker, saleText(i), 100)), statusName(AccounterWorker::Recorded));
}

// The checks every case ends with: numbers only rise, the newest file ends
// with its integrity line, and verify finds nothing a fault does not explain
// (removedFiles: ledger files the test took away).
void checkLedgerAfterRecovery(const QString& ledgerDirectory, const QString& backupDirectory,
                              const QStringList& removedFiles = {})
{
    const QList<TransactionLine> lines = signedTransactionLines(ledgerDirectory);
    const QString regression = countersRegression(ledgerDirectory);
    QVERIFY2(regression.isEmpty(), qPrintable(regression));
    QVERIFY2(endsWithIntegrityLine(TestSupport::readFile(currentLedgerPath(ledgerDirectory))),
             "the newest ledger file does not end with a valid integrity line");
    {
        QVERIFY2(verifierAvailable(), "the accounting tool was not built");
        const VerifyResult verified = runVerify(ledgerDirectory, backupDirectory);
        QVERIFY2(verified.exitCode == 0 || verified.exitCode == 1, verified.errors.constData());
        const QStringList unexplained = unexplainedFindings(verified, ledgerDirectory, false, removedFiles);
        QVERIFY2(unexplained.isEmpty(), qPrintable(unexplained.join(QLatin1Char('\n'))));
    }
}

} // namespace

void TestHostileStorage::initTestCase() { }

void TestHostileStorage::readOnlyMediumAtStartUp_data()
{
    QTest::addColumn<bool>("ledgerReadOnly");
    QTest::addColumn<bool>("backupReadOnly");
    QTest::addColumn<bool>("fresh");

    QTest::newRow("ledger directory read-only") << true << false << false;
    QTest::newRow("backup directory read-only") << false << true << false;
    QTest::newRow("both read-only") << true << true << false;
    QTest::newRow("empty ledger directory read-only") << true << false << true;
    QTest::newRow("empty backup directory read-only") << false << true << true;
}

// Start-up on read-only directories, with or without an earlier ledger: the
// worker is built, logs the first thing that failed, answers each request
// (an empty one as such, the others as WriteFailed), and changes nothing on
// the read-only side. Remounted writable, recording carries on above every
// number used so far.
void TestHostileStorage::readOnlyMediumAtStartUp()
{
    QFETCH(bool, ledgerReadOnly);
    QFETCH(bool, backupReadOnly);
    QFETCH(bool, fresh);
    const QString reason = mountUnavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));

    BoundStores stores;
    QVERIFY2(stores.isValid(), qPrintable(stores.errorString()));
    const QString ledgerDirectory = stores.ledgerDirectory();
    const QString backupDirectory = stores.backupDirectory();
    if (!fresh)
        recordSales(stores.ledgerStore(), stores.backupStore(), 1, 3);

    QVERIFY2(stores.bind(ledgerReadOnly, backupReadOnly), qPrintable(stores.errorString()));
    const QMap<QString, QByteArray> ledgerBefore = snapshot(ledgerDirectory);
    const QMap<QString, QByteArray> backupBefore = snapshot(backupDirectory);

    const QString backupPath = backupDirectory + QLatin1Char('/') + backupFileName;
    QStringList expectedLog;
    const QString ledgerPath = ledgerDirectory + QStringLiteral("/accounting.csv");
    const QString readOnly = QStringLiteral("Read-only file system");
    if (backupReadOnly)
        expectedLog << TestSupport::logEntry(openBackupFileWhere, LogTexts::cannotOpen(backupPath, readOnly))
                    << TestSupport::logEntry(initAccounterWhere, LogTexts::backupOpenFailed(backupPath));
    else if (fresh)
        expectedLog << TestSupport::logEntry(createNewCSVFileWhere, LogTexts::cannotCreate(ledgerPath, readOnly))
                    << TestSupport::logEntry(createNewCSVWhere, LogTexts::csvCreateFailed(ledgerPath));
    else
        expectedLog << TestSupport::logEntry(openCSVWhere, LogTexts::cannotOpen(ledgerPath, readOnly))
                    << TestSupport::logEntry(initAccounterWhere, LogTexts::csvOpenFailed(ledgerPath));
    // Each later request tries again, and its failure, the same, is not
    // logged again.
    expectedLog << TestSupport::logEntry(recordTransactionWhere, LogTexts::emptyTransaction);
    // The error log is in the ledger directory: read-only, it takes nothing.
    if (ledgerReadOnly)
        expectedLog.clear();

    const auto mark = TestSupport::errorLogMark(ledgerDirectory);
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(ledgerDirectory, backupDirectory);
        QCOMPARE(statusName(record(*worker, saleText(4), 100)), statusName(AccounterWorker::WriteFailed));
        QCOMPARE(statusName(record(*worker, QString(), 0)), statusName(AccounterWorker::EmptyTransaction));
        QCOMPARE(statusName(record(*worker, saleText(5), 100)), statusName(AccounterWorker::WriteFailed));
    }
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), expectedLog);

    if (ledgerReadOnly)
        QCOMPARE(snapshot(ledgerDirectory), ledgerBefore);
    if (backupReadOnly)
        QCOMPARE(snapshot(backupDirectory), backupBefore);
    // A writable side keeps what it held; the counters a writable backup
    // file carries may only have risen with the failed requests.
    for (auto it = ledgerBefore.begin(); it != ledgerBefore.end(); ++it)
        QVERIFY2(TestSupport::readFile(ledgerDirectory + QLatin1Char('/') + it.key()).startsWith(it.value()),
                 qPrintable(it.key()));

    QVERIFY2(stores.remountReadWrite(), qPrintable(stores.errorString()));
    const int usedBefore = highestNumber(signedTransactionLines(ledgerDirectory));
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(ledgerDirectory, backupDirectory);
        QCOMPARE(statusName(record(*worker, saleText(6), 100)), statusName(AccounterWorker::Recorded));
    }
    const QList<TransactionLine> lines = signedTransactionLines(ledgerDirectory);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last().hostFields, storedHostFields(saleText(6)));
    QVERIFY2(lines.last().transactionNumber > usedBefore, "a number was handed out again");
    for (int i = 1; i <= (fresh ? 0 : 3); ++i)
        QVERIFY2(recordedInLedger(ledgerDirectory, saleText(i)), qPrintable(saleText(i)));
    checkLedgerAfterRecovery(ledgerDirectory, backupDirectory);
}

void TestHostileStorage::errorLogOfAFreshProcess_data()
{
    QTest::addColumn<bool>("ledgerReadOnly");
    QTest::addColumn<QString>("expectedEntry");

    QTest::newRow("backup directory read-only")
        << false
        << TestSupport::logEntry(initAccounterWhere, LogTexts::backupOpenFailed(QStringLiteral("%1/secureBackup.bin")));
    QTest::newRow("ledger directory read-only") << true << QString();
}

// A process of its own, whose one error log goes into its ledger directory:
// with a read-only backup directory the failure is logged there; with a
// read-only ledger directory there is nowhere to log, and the requests are
// still answered and the process ends normally.
void TestHostileStorage::errorLogOfAFreshProcess()
{
    QFETCH(bool, ledgerReadOnly);
    QFETCH(QString, expectedEntry);
    const QString reason = mountUnavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));

    BoundStores stores;
    QVERIFY2(stores.isValid(), qPrintable(stores.errorString()));
    const QString ledgerDirectory = stores.ledgerDirectory();
    const QString backupDirectory = stores.backupDirectory();
    QVERIFY2(stores.bind(ledgerReadOnly, !ledgerReadOnly), qPrintable(stores.errorString()));

    QProcess writer;
    writer.start(QStringLiteral(LEDGERWRITER_PATH),
                 {ledgerDirectory, backupDirectory, rawHeaders, QStringLiteral("fresh"), QStringLiteral("2")});
    QVERIFY2(writer.waitForFinished(-1), "the writer did not finish");
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 0);
    QCOMPARE(writer.readAllStandardOutput(), QByteArray("ready\nfailed 1 WriteFailed\nfailed 2 WriteFailed\n"));

    const QString logPath = ledgerDirectory + QStringLiteral("/accounting.errors");
    if (expectedEntry.isEmpty()) {
        QVERIFY(!QFile::exists(logPath));
        return;
    }
    const QList<QByteArray> log = TestSupport::fileLines(logPath);
    QCOMPARE(log.size(), 2);
    QVERIFY2(
        QString::fromLocal8Bit(log.first())
            .endsWith(TestSupport::logEntry(openBackupFileWhere,
                                            LogTexts::cannotOpen(backupDirectory + QStringLiteral("/secureBackup.bin"),
                                                                 QStringLiteral("Read-only file system")))),
        log.first().constData());
    QVERIFY2(QString::fromLocal8Bit(log.last()).endsWith(expectedEntry.arg(backupDirectory)), log.last().constData());
}

void TestHostileStorage::ledgerDirectoryRemovedWhileRunning_data()
{
    QTest::addColumn<bool>("madeAgain");
    QTest::addColumn<QStringList>("expectedLog"); // %1: the ledger directory

    // The error log went with the directory, and there is nowhere to open
    // it again; a directory made again takes a new one.
    QTest::newRow("removed") << false << QStringList();
    QTest::newRow("removed and made again")
        << true << QStringList{TestSupport::logEntry(recordTransactionWhere, ledgerGoneMessage)};
}

// The ledger directory goes away under a running worker, open files and
// all; in one row something makes an empty one in its place. A request may
// report Recorded only when its line is in a ledger file in the ledger
// directory: a line written into a file that no directory holds any more is
// gone with the process. After a restart, recording goes on above every
// number used before.
void TestHostileStorage::ledgerDirectoryRemovedWhileRunning()
{
    QFETCH(bool, madeAgain);
    QFETCH(QStringList, expectedLog);

    const LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString ledgerDirectory = directories.ledgerDirectory();
    const QString backupDirectory = directories.backupDirectory();

    QList<int> statuses;
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(ledgerDirectory, backupDirectory);
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(statusName(record(*worker, saleText(i), 100)), statusName(AccounterWorker::Recorded));
        const auto mark = TestSupport::errorLogMark(ledgerDirectory);
        QVERIFY(QDir(ledgerDirectory).removeRecursively());
        if (madeAgain)
            QVERIFY(QDir().mkpath(ledgerDirectory));
        for (int i = 4; i <= 5; ++i)
            statuses << record(*worker, saleText(i), 100);
        for (QString& entry : expectedLog)
            entry = entry.arg(ledgerDirectory);
        QCOMPARE(TestSupport::errorLogEntriesSince(mark), expectedLog);
    }
    for (int i = 4; i <= 5; ++i) {
        const int status = statuses.at(i - 4);
        QVERIFY2(status == AccounterWorker::Recorded || status == AccounterWorker::WriteFailed,
                 qPrintable(statusName(status)));
        if (status == AccounterWorker::Recorded)
            QVERIFY2(recordedInLedger(ledgerDirectory, saleText(i)),
                     qPrintable(QStringLiteral("request %1 reported Recorded, but its line is in no ledger file of %2")
                                    .arg(i)
                                    .arg(ledgerDirectory)));
    }

    if (!madeAgain)
        QVERIFY(QDir().mkpath(ledgerDirectory));
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(ledgerDirectory, backupDirectory);
        QCOMPARE(statusName(record(*worker, saleText(6), 100)), statusName(AccounterWorker::Recorded));
    }
    const QList<TransactionLine> lines = signedTransactionLines(ledgerDirectory);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last().hostFields, storedHostFields(saleText(6)));
    // Numbers 1 to 3 were acknowledged before the directory went.
    QVERIFY2(lines.last().transactionNumber > 3, qPrintable(QString::number(lines.last().transactionNumber)));
    checkLedgerAfterRecovery(ledgerDirectory, backupDirectory, {QStringLiteral("accounting.csv")});
}

void TestHostileStorage::backupFileReplacedByDirectoryAtStartUp_data()
{
    QTest::addColumn<bool>("fresh");

    QTest::newRow("no ledger yet") << true;
    QTest::newRow("ledger with transactions") << false;
}

// A directory where the backup file should be: start-up logs that the file
// cannot be opened and touches no ledger file; every request is answered and
// none is recorded, so no number is handed out twice. Once the file is back,
// recording carries on from its counters.
void TestHostileStorage::backupFileReplacedByDirectoryAtStartUp()
{
    QFETCH(bool, fresh);

    const LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString ledgerDirectory = directories.ledgerDirectory();
    const QString backupDirectory = directories.backupDirectory();
    const QString backupPath = directories.backupPath();
    if (!fresh)
        recordSales(ledgerDirectory, backupDirectory, 1, 3);
    const QByteArray backupBytes = TestSupport::readFile(backupPath);
    QVERIFY(!QFile::exists(backupPath) || QFile::remove(backupPath));
    QVERIFY(QDir().mkpath(backupPath));
    const QMap<QString, QByteArray> ledgerBefore = snapshot(ledgerDirectory);

    const auto mark = TestSupport::errorLogMark(ledgerDirectory);
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(ledgerDirectory, backupDirectory);
        QCOMPARE(statusName(record(*worker, saleText(4), 100)), statusName(AccounterWorker::WriteFailed));
        QCOMPARE(statusName(record(*worker, QString(), 0)), statusName(AccounterWorker::EmptyTransaction));
    }
    QCOMPARE(TestSupport::errorLogEntriesSince(mark),
             QStringList({TestSupport::logEntry(openBackupFileWhere,
                                                LogTexts::cannotOpen(backupPath, QStringLiteral("Is a directory"))),
                          TestSupport::logEntry(initAccounterWhere, LogTexts::backupOpenFailed(backupPath)),
                          TestSupport::logEntry(recordTransactionWhere, LogTexts::emptyTransaction)}));
    QCOMPARE(snapshot(ledgerDirectory), ledgerBefore);
    QVERIFY2(QFileInfo(backupPath).isDir(), "the directory in the backup file's place was removed");

    if (fresh)
        return;
    QVERIFY(QDir(backupPath).removeRecursively());
    QVERIFY(TestSupport::writeFile(backupPath, backupBytes));
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(ledgerDirectory, backupDirectory);
        QCOMPARE(statusName(record(*worker, saleText(5), 100)), statusName(AccounterWorker::Recorded));
    }
    const QList<TransactionLine> lines = signedTransactionLines(ledgerDirectory);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.last().transactionNumber, 4);
    checkLedgerAfterRecovery(ledgerDirectory, backupDirectory);
}

// The backup file is swapped for a directory while the worker holds it open.
// A request may report Recorded only when its counters are in the backup
// file that a restart reads; a restart then finds the directory, logs it and
// records nothing, so the ledger written so far stays as it is.
void TestHostileStorage::backupFileReplacedByDirectoryBetweenRequests()
{
    const LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString ledgerDirectory = directories.ledgerDirectory();
    const QString backupDirectory = directories.backupDirectory();
    const QString backupPath = directories.backupPath();

    QList<int> statuses;
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(ledgerDirectory, backupDirectory);
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(statusName(record(*worker, saleText(i), 100)), statusName(AccounterWorker::Recorded));
        const auto mark = TestSupport::errorLogMark(ledgerDirectory);
        QVERIFY(QFile::remove(backupPath));
        QVERIFY(QDir().mkpath(backupPath));
        for (int i = 4; i <= 5; ++i)
            statuses << record(*worker, saleText(i), 100);
        QCOMPARE(TestSupport::errorLogEntriesSince(mark),
                 QStringList({TestSupport::logEntry(recordTransactionWhere, LogTexts::backupGone(backupPath)),
                              TestSupport::logEntry(openBackupFileWhere,
                                                    LogTexts::cannotOpen(backupPath, QStringLiteral("Is a directory"))),
                              TestSupport::logEntry(recordTransactionWhere, LogTexts::backupOpenFailed(backupPath))}));
    }
    for (int i = 4; i <= 5; ++i) {
        const int status = statuses.at(i - 4);
        QVERIFY2(status == AccounterWorker::Recorded || status == AccounterWorker::WriteFailed,
                 qPrintable(statusName(status)));
        int number = 0;
        int total = 0;
        if (status == AccounterWorker::Recorded)
            QVERIFY2(readBackup(backupPath, number, total) && number >= i,
                     qPrintable(
                         QStringLiteral("request %1 reported Recorded, but no backup file holds its counters").arg(i)));
    }
    QVERIFY2(QFileInfo(backupPath).isDir(), "the directory in the backup file's place was removed");

    const QMap<QString, QByteArray> ledgerBefore = snapshot(ledgerDirectory);
    const auto mark = TestSupport::errorLogMark(ledgerDirectory);
    {
        std::unique_ptr<AccounterWorker> worker = startWorker(ledgerDirectory, backupDirectory);
        QCOMPARE(statusName(record(*worker, saleText(6), 100)), statusName(AccounterWorker::WriteFailed));
    }
    QCOMPARE(TestSupport::errorLogEntriesSince(mark),
             QStringList({TestSupport::logEntry(openBackupFileWhere,
                                                LogTexts::cannotOpen(backupPath, QStringLiteral("Is a directory"))),
                          TestSupport::logEntry(initAccounterWhere, LogTexts::backupOpenFailed(backupPath))}));
    QCOMPARE(snapshot(ledgerDirectory), ledgerBefore);
    for (int i = 1; i <= 3; ++i)
        QVERIFY2(recordedInLedger(ledgerDirectory, saleText(i)), qPrintable(saleText(i)));
    const QString regression = countersRegression(ledgerDirectory);
    QVERIFY2(regression.isEmpty(), qPrintable(regression));
}

// A ledger directory that can be written but not listed (mode 0300, for a
// user who is not root): the writer cannot see its files and takes it for
// empty. The file it then starts must not replace the one already there.
void TestHostileStorage::unlistableLedgerDirectory()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to give the directories to another user and run the writer as that user");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs setpriv (util-linux) to run the writer as another user");
    // setpriv is a program of the build machine: it cannot start the
    // target's writer under emulation. What is checked here does not depend
    // on the target.
    if (!qEnvironmentVariableIsEmpty("ACCOUNTING_QEMU"))
        QSKIP("runs the writer through setpriv, which cannot start an emulated program");
    constexpr uid_t nobody = 65534;

    const LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    // The other user must reach the directories and the build's writer and
    // library: every directory above them lets others through.
    for (const QString& path : {directories.root(), QStringLiteral(LEDGERWRITER_PATH)}) {
        for (QDir above(QFileInfo(path).absolutePath()); !above.isRoot(); above.cdUp()) {
            if (!(QFileInfo(above.path()).permissions() & QFileDevice::ExeOther))
                QSKIP(
                    qPrintable(QStringLiteral("%1 does not let another user through, to %2").arg(above.path(), path)));
        }
    }
    QVERIFY(QFile::setPermissions(directories.root(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    const QString ledgerDirectory = directories.ledgerDirectory();
    const QString backupDirectory = directories.backupDirectory();
    recordSales(ledgerDirectory, backupDirectory, 1, 3);
    const QByteArray before = TestSupport::readFile(ledgerDirectory + QStringLiteral("/accounting.csv"));
    for (const QString& path : {ledgerDirectory, backupDirectory, ledgerDirectory + QStringLiteral("/accounting.csv"),
                                backupDirectory + QLatin1Char('/') + backupFileName})
        QVERIFY2(::chown(QFile::encodeName(path).constData(), nobody, nobody) == 0, qPrintable(path));
    QVERIFY(::chmod(QFile::encodeName(ledgerDirectory).constData(), 0300) == 0);

    QProcess writer;
    writer.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                  QStringLiteral(LEDGERWRITER_PATH), ledgerDirectory, backupDirectory, rawHeaders,
                  QStringLiteral("late"), QStringLiteral("2")});
    QVERIFY2(writer.waitForFinished(-1), "the writer did not run to its end");
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());
    QCOMPARE(writer.readAllStandardOutput(), QByteArray("ready\nack 1\nack 2\n"));

    QVERIFY(::chmod(QFile::encodeName(ledgerDirectory).constData(), 0700) == 0);
    QCOMPARE(TestSupport::readFile(ledgerDirectory + QStringLiteral("/accounting.csv")), before);
    const QList<TransactionLine> lines = signedTransactionLines(ledgerDirectory);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(QFileInfo(lines.at(4).file).fileName(), QStringLiteral("accounting1.csv"));
    QCOMPARE(lines.at(3).transactionNumber, 4);
    QCOMPARE(lines.at(4).transactionNumber, 5);
}

enum class BackupLoss { Deleted, OlderCopy, CutShort, PartitionNotMounted };
Q_DECLARE_METATYPE(BackupLoss)

void TestHostileStorage::backupFileLostOrBehind_data()
{
    QTest::addColumn<BackupLoss>("loss");
    QTest::addColumn<int>("startNumber");

    for (const int startNumber : {0, 9999998}) {
        const auto name = [startNumber](const char* loss) {
            return QByteArray(loss) + (startNumber == 0 ? QByteArray() : QByteArray(", past seven digits"));
        };
        QTest::newRow(name("deleted").constData()) << BackupLoss::Deleted << startNumber;
        QTest::newRow(name("an older copy").constData()) << BackupLoss::OlderCopy << startNumber;
        QTest::newRow(name("cut to 13 bytes").constData()) << BackupLoss::CutShort << startNumber;
        QTest::newRow(name("its partition not mounted").constData()) << BackupLoss::PartitionNotMounted << startNumber;
    }
}

// Whatever became of the backup file, the next sales carry on the ledger's
// numbering: no number is used twice, and verify finds nothing wrong.
void TestHostileStorage::backupFileLostOrBehind()
{
    QFETCH(BackupLoss, loss);
    QFETCH(int, startNumber);
    if (loss == BackupLoss::PartitionNotMounted) {
        const QString reason = mountUnavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    const LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString ledgerDirectory = directories.ledgerDirectory();
    const QString backupDirectory = directories.backupDirectory();
    // The partition: a directory mounted over the backup directory.
    const QString backupStore = directories.filePath(QStringLiteral("backup-store"));
    QVERIFY(QDir().mkpath(backupStore));
    ScratchMount backupMount(backupDirectory);
    if (loss == BackupLoss::PartitionNotMounted)
        QVERIFY2(backupMount.bind(backupStore, false), qPrintable(backupMount.errorString()));
    const QString backupPath = directories.backupPath();
    QVERIFY(TestSupport::writeFile(backupPath, BackupRecord::encode(0, startNumber)));

    recordSales(ledgerDirectory, backupDirectory, 1, 1);
    const QByteArray olderCopy = TestSupport::readFile(backupPath);
    recordSales(ledgerDirectory, backupDirectory, 2, 3);
    switch (loss) {
    case BackupLoss::Deleted:
        QVERIFY(QFile::remove(backupPath));
        break;
    case BackupLoss::OlderCopy:
        QVERIFY(TestSupport::writeFile(backupPath, olderCopy));
        break;
    case BackupLoss::CutShort:
        QVERIFY(QFile::resize(backupPath, 13));
        break;
    case BackupLoss::PartitionNotMounted:
        QVERIFY2(backupMount.unmount(), qPrintable(backupMount.errorString()));
        QVERIFY(QDir(backupDirectory).isEmpty());
        break;
    }
    recordSales(ledgerDirectory, backupDirectory, 4, 6);

    QList<int> numbers;
    for (const TransactionLine& line : signedTransactionLines(ledgerDirectory))
        numbers << line.transactionNumber;
    QList<int> expected;
    for (int k = 1; k <= 6; ++k)
        expected << startNumber + k;
    QCOMPARE(numbers, expected);
    QCOMPARE(TestSupport::readFile(backupPath), BackupRecord::encode(600, startNumber + 6));
    checkLedgerAfterRecovery(ledgerDirectory, backupDirectory);
}

namespace {

// What stands under a name the library opens, in place of a regular file.
enum class Entry { Fifo, Directory, LinkElsewhere };

struct Obstacle
{
    QString name; // "ledger/NAME" or "backup/NAME"
    Entry entry;
};

using Obstacles = QList<Obstacle>;

// The file outside both directories that a link points to, with what it
// holds: it must hold that still when the test ends.
const QByteArray elsewhereBytes = "not the library's\n";

bool place(const Obstacle& obstacle, const QString& root, const QString& elsewhere)
{
    const QString path = root + QLatin1Char('/') + obstacle.name;
    QFile::remove(path);
    switch (obstacle.entry) {
    case Entry::Fifo:
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case Entry::Directory:
        return QDir().mkdir(path);
    case Entry::LinkElsewhere:
        return QFile::link(elsewhere, path);
    }
    return false;
}

bool stillInPlace(const Obstacle& obstacle, const QString& root)
{
    const QFileInfo info(root + QLatin1Char('/') + obstacle.name);
    switch (obstacle.entry) {
    case Entry::Fifo: {
        struct stat status = {};
        return ::lstat(QFile::encodeName(info.filePath()).constData(), &status) == 0 && S_ISFIFO(status.st_mode);
    }
    case Entry::Directory:
        return info.isDir() && !info.isSymLink() && QDir(info.filePath()).isEmpty();
    case Entry::LinkElsewhere:
        return info.isSymLink();
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Obstacles)

void TestHostileStorage::hostileEntries_data()
{
    QTest::addColumn<Obstacles>("obstacles");
    // What errorString() says, %L for the ledger directory and %B for the
    // backup directory; empty when the Accounter is ready.
    QTest::addColumn<QString>("startUpError");
    QTest::addColumn<Accounter::Error>("error");
    QTest::addColumn<QList<int>>("statuses"); // of a sale, an empty request, a sale
    // The ledger file the two sales land in (1 is accounting1.csv), -1 for none.
    QTest::addColumn<int>("recordedIn");
    QTest::addColumn<QStringList>("logged"); // %L and %B as above

    const QString link = QStringLiteral("Is a symbolic link, not a regular file");
    const QString notAFile = QStringLiteral("Not a regular file");
    const QString errorLog = QStringLiteral("%L/accounting.errors");
    const QString backupFile = QStringLiteral("%B/secureBackup.bin");
    const QList<int> recorded{AccounterWorker::Recorded, AccounterWorker::EmptyTransaction, AccounterWorker::Recorded};
    const QList<int> failed{AccounterWorker::WriteFailed, AccounterWorker::EmptyTransaction,
                            AccounterWorker::WriteFailed};
    const QString empty = TestSupport::logEntry(recordTransactionWhere, LogTexts::emptyTransaction);

    // The log is opened without waiting for a reader, and refused; what
    // start-up met first is the start-up state.
    QTest::newRow("error log a FIFO, start-up logging")
        << Obstacles{{QStringLiteral("ledger/accounting.errors"), Entry::Fifo},
                     {QStringLiteral("backup/secureBackup.bin"), Entry::Directory}}
        << LogTexts::backupOpenFailed(backupFile) + QStringLiteral(": Is a directory")
        << Accounter::NotARegularFileError << failed << -1 << QStringList();
    QTest::newRow("error log a FIFO, a request logging")
        << Obstacles{{QStringLiteral("ledger/accounting.errors"), Entry::Fifo}}
        << LogTexts::errorLogUnusable(errorLog, notAFile) << Accounter::ErrorLogUnusableError << recorded << 0
        << QStringList();
    QTest::newRow("error log a directory") << Obstacles{{QStringLiteral("ledger/accounting.errors"), Entry::Directory}}
                                           << LogTexts::errorLogUnusable(errorLog, QStringLiteral("Is a directory"))
                                           << Accounter::ErrorLogUnusableError << recorded << 0 << QStringList();
    QTest::newRow("error log a link elsewhere")
        << Obstacles{{QStringLiteral("ledger/accounting.errors"), Entry::LinkElsewhere}}
        << LogTexts::errorLogUnusable(errorLog, link) << Accounter::ErrorLogUnusableError << recorded << 0
        << QStringList();

    // The newest ledger name passed over, as a taken name is.
    const QString newest = QStringLiteral("%L/accounting1.csv");
    QTest::newRow("newest ledger name a directory")
        << Obstacles{{QStringLiteral("ledger/accounting1.csv"), Entry::Directory}} << QString() << Accounter::NoError
        << recorded << 2
        << QStringList{TestSupport::logEntry(LogTexts::openCSVWhere,
                                             LogTexts::notAFile(newest, QStringLiteral("Is a directory"))),
                       empty};
    // A FIFO is no file the listing takes for a ledger file: the ledger goes
    // on in accounting.csv.
    QTest::newRow("a FIFO named as the next ledger file")
        << Obstacles{{QStringLiteral("ledger/accounting1.csv"), Entry::Fifo}} << QString() << Accounter::NoError
        << recorded << 0 << QStringList{empty};
    QTest::newRow("newest ledger name a link elsewhere")
        << Obstacles{{QStringLiteral("ledger/accounting1.csv"), Entry::LinkElsewhere}} << QString()
        << Accounter::NoError << recorded << 2
        << QStringList{TestSupport::logEntry(LogTexts::openCSVWhere, LogTexts::notAFile(newest, link)), empty};

    // No counter is taken from, nor written to, anything but the file.
    QTest::newRow("backup file a link elsewhere")
        << Obstacles{{QStringLiteral("backup/secureBackup.bin"), Entry::LinkElsewhere}}
        << LogTexts::backupOpenFailed(backupFile) + QStringLiteral(": ") + link << Accounter::NotARegularFileError
        << failed << -1
        << QStringList{TestSupport::logEntry(openBackupFileWhere, LogTexts::cannotOpen(backupFile, link)),
                       TestSupport::logEntry(initAccounterWhere, LogTexts::backupOpenFailed(backupFile)), empty};
    QTest::newRow("backup file a FIFO")
        << Obstacles{{QStringLiteral("backup/secureBackup.bin"), Entry::Fifo}}
        << LogTexts::backupOpenFailed(backupFile) + QStringLiteral(": ") + notAFile << Accounter::NotARegularFileError
        << failed << -1
        << QStringList{TestSupport::logEntry(openBackupFileWhere, LogTexts::cannotOpen(backupFile, notAFile)),
                       TestSupport::logEntry(initAccounterWhere, LogTexts::backupOpenFailed(backupFile)), empty};
}

// FIFOs, directories and links where the library opens its files, on a
// ledger that holds three sales: nothing waits, nothing is written through a
// link or into anything but the two directories' own regular files, each
// request is answered, and the host hears what stands in the way. Sales go
// on where they can.
void TestHostileStorage::hostileEntries()
{
    QFETCH(Obstacles, obstacles);
    QFETCH(QString, startUpError);
    QFETCH(Accounter::Error, error);
    QFETCH(QList<int>, statuses);
    QFETCH(int, recordedIn);
    QFETCH(QStringList, logged);

    const LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString ledgerDirectory = directories.ledgerDirectory();
    const QString backupDirectory = directories.backupDirectory();
    const QString elsewhere = directories.filePath(QStringLiteral("elsewhere"));
    QVERIFY(TestSupport::writeFile(elsewhere, elsewhereBytes));
    recordSales(ledgerDirectory, backupDirectory, 1, 3);
    QFile::remove(TestSupport::errorLogPath(ledgerDirectory));
    for (const Obstacle& obstacle : obstacles)
        QVERIFY2(place(obstacle, directories.root(), elsewhere), qPrintable(obstacle.name));
    const QByteArray firstFile = TestSupport::readFile(directories.ledgerPath());
    const auto expand = [&](QString text) {
        return text.replace(QLatin1String("%L"), ledgerDirectory).replace(QLatin1String("%B"), backupDirectory);
    };

    QList<int> received;
    {
        Accounter accounter(ledgerDirectory, backupDirectory, serialNumber, '|', rawHeaders);
        QObject::connect(&accounter, &Accounter::transactionFinished,
                         [&received](Accounter::Status status, int, int) { received << int(status); });
        QCOMPARE(accounter.isReady(), startUpError.isEmpty());
        QCOMPARE(accounter.errorString(), expand(startUpError));
        QCOMPARE(accounter.error(), error);
        accounter.recordTransaction(saleText(4), 100);
        accounter.recordTransaction(QString(), 0);
        accounter.recordTransaction(saleText(5), 100);
        QVERIFY(accounter.waitForFinished(-1));
        QCoreApplication::processEvents();
    }
    QCOMPARE(received, statuses);

    QCOMPARE(TestSupport::readFile(elsewhere), elsewhereBytes);
    for (const Obstacle& obstacle : obstacles)
        QVERIFY2(stillInPlace(obstacle, directories.root()), qPrintable(obstacle.name));
    // A log that stands in the way is read no more than the library does.
    const bool logInTheWay = std::any_of(obstacles.cbegin(), obstacles.cend(), [](const Obstacle& obstacle) {
        return obstacle.name == QLatin1String("ledger/accounting.errors");
    });
    if (!logInTheWay) {
        QStringList expectedLog;
        for (const QString& entry : std::as_const(logged))
            expectedLog << expand(entry);
        QCOMPARE(TestSupport::logEntriesOf(TestSupport::errorLogPath(ledgerDirectory)), expectedLog);
    }
    if (recordedIn < 0) {
        QCOMPARE(TestSupport::readFile(directories.ledgerPath()), firstFile);
        QVERIFY(!recordedInLedger(ledgerDirectory, saleText(4)));
    } else {
        const QByteArray newest = TestSupport::readFile(directories.ledgerPath(recordedIn));
        QVERIFY2(newest.contains(storedHostFields(saleText(4)).toUtf8()), newest.constData());
        QVERIFY2(newest.contains(storedHostFields(saleText(5)).toUtf8()), newest.constData());
        QVERIFY2(highestNumber(signedTransactionLines(ledgerDirectory)) == 5, "the numbering did not carry on");
    }
}

// A child forked without exec inherits the lock's descriptors and would
// hold the ledger for as long as it lives: it lets go of them at once, so the
// parent's next writer takes the ledger while the child still runs.
void TestHostileStorage::forkedChildLeavesTheLedgerFree()
{
    const LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString ledgerDirectory = directories.ledgerDirectory();
    const QString backupDirectory = directories.backupDirectory();

    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    QCOMPARE(::pipe(toChild), 0);
    QCOMPARE(::pipe(fromChild), 0);
    pid_t child = -1;
    {
        Accounter first(ledgerDirectory, backupDirectory, serialNumber, '|', rawHeaders);
        QVERIFY(first.isReady());
        first.recordTransaction(saleText(1), 100);
        QVERIFY(first.waitForFinished(-1));
        child = ::fork();
        if (child == 0) {
            // Says it runs, then waits with whatever it kept until the
            // parent is done.
            ::close(toChild[1]);
            char byte = 0;
            const bool told = ::write(fromChild[1], &byte, 1) == 1;
            while (told && ::read(toChild[0], &byte, 1) == -1 && errno == EINTR) { }
            ::_exit(0);
        }
        QVERIFY(child > 0);
        char byte = 0;
        QCOMPARE(::read(fromChild[0], &byte, 1), ssize_t(1));
    }
    ::close(toChild[0]);
    ::close(fromChild[0]);
    ::close(fromChild[1]);

    Accounter second(ledgerDirectory, backupDirectory, serialNumber, '|', rawHeaders);
    const bool ready = second.isReady();
    const QString error = second.errorString();
    second.recordTransaction(saleText(2), 100);
    QVERIFY(second.waitForFinished(-1));
    ::close(toChild[1]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(ready, qPrintable(error));
    QVERIFY(recordedInLedger(ledgerDirectory, saleText(2)));
}

QTEST_GUILESS_MAIN(TestHostileStorage)
#include "tst_hostilestorage.moc"
