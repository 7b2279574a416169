// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerdirectories.h"
#include "logtexts.h"
#include "testsupport.h"

#include <accounter.h>
#include <accounterworker.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <limits>
#include <memory>

#include <unistd.h>

using AccountingPrivate::LedgerFormat;

// Everything here goes through the facade a host sees, and judges the outcome
// by the files on disk: the ledger, the counter backup file and the error log.
class TestAccounter : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    void libVersion();
    void requestsLandInOrder_data();
    void requestsLandInOrder();
    void destructionRecordsEveryQueuedRequest_data();
    void destructionRecordsEveryQueuedRequest();
    void workerThreadRecordsWhileHostThreadIsBlocked();
    void destructionClosesTheFiles();
    void qtWarnsAboutNothing();
    void startUpFailureStillAcceptsRequests_data();
    void startUpFailureStillAcceptsRequests();
    void startUpState_data();
    void startUpState();
    void statusValuesAreStable();
    void oneStatusPerRequestInCallOrder();
    void statusesPostedOnlyToAListener();
    void waitForFinishedWaitsForEveryRequest();
    void recordsWithoutAnApplication_data();
    void recordsWithoutAnApplication();
    void secondWriterInThisProcessIsRefused();
    void replacingTheAccounterUsesNoNumberTwice();
    void eachLedgerLogsInItsOwnErrorLog_data();
    void eachLedgerLogsInItsOwnErrorLog();
};

namespace {

const QString serialNumber = QStringLiteral("SN-0042");
const QString rawHeaders = QStringLiteral("Item|Quantity");
const QString expectedHeaderLine =
    QStringLiteral("PROTOCOL;SERIAL;TRANSACTION NUMBER;Item;Quantity;TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION");
using LogTexts::initAccounterWhere;
using LogTexts::recordTransactionWhere;

struct Request
{
    QString rawTransactionLine;
    int taxableAmount;
};

// Distinct texts and amounts, so that a line out of place or recorded twice
// shows. The amounts include zero and refunds, and the running total never
// goes below zero.
QList<Request> makeRequests(int count, int firstIndex = 1)
{
    QList<Request> requests;
    for (int i = firstIndex; i < firstIndex + count; ++i) {
        const int amount = i % 5 == 0 ? -(i % 50) : i % 7 == 0 ? 0 : 100 + i * 13;
        requests.append({QStringLiteral("Item %1|%2").arg(i).arg(i % 4 + 1), amount});
    }
    return requests;
}

QString renderHundredths(int hundredths)
{
    return QStringLiteral("%1,%2").arg(hundredths / 100).arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

struct BackupFile
{
    qint32 magic = 0;
    qint32 version = 0;
    qint32 transactionNumber = 0;
    qint32 totalTaxable = 0;
};

// The 16-byte file read by hand, big-endian, so that the test does not share
// the library's own decoder.
bool readBackupFile(const QString& path, BackupFile& backup)
{
    const QByteArray bytes = TestSupport::readFile(path);
    if (bytes.size() != 16)
        return false;
    const auto integer = [&bytes](int offset) {
        return qFromBigEndian<qint32>(bytes.constData() + offset);
    };
    backup = {integer(0), integer(4), integer(8), integer(12)};
    return true;
}

// Compares a ledger file with the lines that the requests must have left:
// the header, one signed line per non-empty request with consecutive numbers
// from 1 and the running total, and a valid integrity line with the final
// counters last. Returns what differs first, or an empty text.
QString ledgerMismatch(const QString& path, const QList<Request>& requests, const QString& serial = serialNumber,
                       const QString& headerLine = expectedHeaderLine)
{
    const QList<QByteArray> lines = TestSupport::fileLines(path);
    if (lines.isEmpty())
        return QStringLiteral("%1 is empty or missing").arg(path);
    if (QString::fromUtf8(lines.first()) != headerLine)
        return QStringLiteral("header line is \"%1\"").arg(QString::fromUtf8(lines.first()));

    SignatureStrategy1 signer;
    int number = 0;
    int total = 0;
    int lineIndex = 1;
    for (const Request& request : requests) {
        if (request.rawTransactionLine.isEmpty())
            continue;
        ++number;
        total += request.taxableAmount;
        if (lineIndex >= lines.size() - 1)
            return QStringLiteral("the ledger ends before transaction %1").arg(number);
        const QString line = QString::fromUtf8(lines.at(lineIndex++));
        QString fields = request.rawTransactionLine;
        fields.replace(QLatin1Char('|'), QLatin1Char(';'));
        const QString expected = QStringLiteral("A;%1;%2;%3;%4;%5;")
                                     .arg(serial)
                                     .arg(number)
                                     .arg(fields)
                                     .arg(request.taxableAmount)
                                     .arg(total);
        if (!line.startsWith(expected) || line.size() != expected.size() + 8
            || !LedgerFormat::lineSignatureValid(signer, line))
            return QStringLiteral("line %1 is \"%2\", expected \"%3\" and a signature")
                .arg(lineIndex)
                .arg(line, expected);
    }
    if (lineIndex != lines.size() - 1)
        return QStringLiteral("%1 lines follow the last transaction").arg(lines.size() - lineIndex);

    const QString integrityLine = QString::fromUtf8(lines.last());
    const QString expectedIntegrity =
        QStringLiteral("INTEGRITY;A;%1;%2;%3;").arg(serial, -15).arg(number, 7).arg(renderHundredths(total), 11);
    if (!integrityLine.startsWith(expectedIntegrity) || !LedgerFormat::integrityLineValid(signer, integrityLine))
        return QStringLiteral("integrity line is \"%1\", expected \"%2\" and a signature")
            .arg(integrityLine, expectedIntegrity);
    return QString();
}

// Whether the backup file holds the counters that these requests leave.
QString backupMismatch(const QString& path, const QList<Request>& requests)
{
    int number = 0;
    int total = 0;
    for (const Request& request : requests) {
        if (!request.rawTransactionLine.isEmpty()) {
            ++number;
            total += request.taxableAmount;
        }
    }
    BackupFile backup;
    if (!readBackupFile(path, backup))
        return QStringLiteral("%1 is not 16 bytes long").arg(path);
    if (backup.magic != 0x00A1B2C3 || backup.version != 100 || backup.transactionNumber != number
        || backup.totalTaxable != total)
        return QStringLiteral("backup holds %1 %2 %3 %4, expected %5 100 %6 %7")
            .arg(backup.magic)
            .arg(backup.version)
            .arg(backup.transactionNumber)
            .arg(backup.totalTaxable)
            .arg(0x00A1B2C3)
            .arg(number)
            .arg(total);
    return QString();
}

// The files inside directory that this process holds open, as the kernel
// names them.
QStringList openFilesIn(const QString& directory)
{
    const QString prefix = QFileInfo(directory).canonicalFilePath() + QLatin1Char('/');
    QStringList paths;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(descriptors.filePath(name)).symLinkTarget();
        if (target.startsWith(prefix))
            paths << target.mid(prefix.size());
    }
    paths.sort();
    return paths;
}

// The names of the files and directories in directory, sorted.
QStringList entriesOf(const QString& directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Collects the warnings Qt prints from any thread while it lives, and passes
// every message on to the handler that was installed before.
class WarningCollector
{
public:
    // Installed before the facade under test starts its thread.
    WarningCollector()
    {
        collected.clear();
        previousHandler = qInstallMessageHandler(collect);
    }
    ~WarningCollector() { qInstallMessageHandler(previousHandler); }
    WarningCollector(const WarningCollector&) = delete;
    WarningCollector& operator=(const WarningCollector&) = delete;

    QStringList warnings() const
    {
        QMutexLocker locker(&mutex);
        return collected;
    }

private:
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg) {
            QMutexLocker locker(&mutex);
            collected << message;
        }
        previousHandler(type, context, message);
    }

    static QMutex mutex;
    static QStringList collected;
    static QtMessageHandler previousHandler;
};

QMutex WarningCollector::mutex;
QStringList WarningCollector::collected;
QtMessageHandler WarningCollector::previousHandler = nullptr;

} // namespace

void TestAccounter::libVersion()
{
    const QString banner = QStringLiteral("Accounting v1.0.2 [Oct 19 2021]");
    QCOMPARE(Accounter::libVersion(), banner);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    {
        Accounter accounter(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
        QCOMPARE(accounter.libVersion(), banner);
        accounter.recordTransaction(QStringLiteral("Espresso|1"), 250);
        QCOMPARE(accounter.libVersion(), banner);
        QCOMPARE(accounter.libVersion(), banner);
    }
    // A facade whose start-up failed (the backup directory is a file).
    const QString notADirectory = dir.filePath(QStringLiteral("plain file"));
    QVERIFY(TestSupport::writeFile(notADirectory, "x"));
    {
        Accounter accounter(dir.path(), notADirectory, serialNumber, '|', rawHeaders);
        QCOMPARE(accounter.libVersion(), banner);
    }
    QCOMPARE(Accounter::libVersion(), banner);
}

void TestAccounter::requestsLandInOrder_data()
{
    QTest::addColumn<QList<int>>("sessions");

    // Each session is one facade on the same two directories, destroyed
    // before the next is built: the numbering and the total carry on.
    QTest::newRow("one session") << QList<int>{40};
    QTest::newRow("restart carries on") << QList<int>{12, 1, 27};
    QTest::newRow("restart without requests in between") << QList<int>{5, 0, 0, 5};
}

void TestAccounter::requestsLandInOrder()
{
    QFETCH(QList<int>, sessions);

    const TestSupport::LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString ledgerDirectory = directories.ledgerDirectory();
    const QString backupDirectory = directories.backupDirectory();
    const auto mark = TestSupport::errorLogMark(ledgerDirectory);

    QList<Request> all;
    for (int count : sessions) {
        const QList<Request> requests = makeRequests(count, int(all.size()) + 1);
        {
            Accounter accounter(ledgerDirectory, backupDirectory, serialNumber, '|', rawHeaders);
            for (const Request& request : requests)
                accounter.recordTransaction(request.rawTransactionLine, request.taxableAmount);
        }
        all += requests;
        const QString ledger = ledgerMismatch(ledgerDirectory + QStringLiteral("/accounting.csv"), all);
        QVERIFY2(ledger.isEmpty(), qPrintable(ledger));
        const QString backup = backupMismatch(backupDirectory + QStringLiteral("/secureBackup.bin"), all);
        QVERIFY2(backup.isEmpty(), qPrintable(backup));
    }
    QCOMPARE(entriesOf(ledgerDirectory), QStringList{QStringLiteral("accounting.csv")});
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), QStringList());
}

void TestAccounter::destructionRecordsEveryQueuedRequest_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("emptyEvery");
    QTest::addColumn<bool>("ownedByParent");

    // The facade is destroyed while most of the requests are still queued
    // for the worker thread. A request that the host handed over is a
    // taxable transaction: dropping it would lose data without a trace.
    QTest::newRow("one request") << 1 << 0 << false;
    QTest::newRow("300 requests") << 300 << 0 << false;
    QTest::newRow("300 requests, every 25th empty") << 300 << 25 << false;
    QTest::newRow("300 requests, destroyed with its Qt parent") << 300 << 0 << true;
}

void TestAccounter::destructionRecordsEveryQueuedRequest()
{
    QFETCH(int, count);
    QFETCH(int, emptyEvery);
    QFETCH(bool, ownedByParent);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QList<Request> requests = makeRequests(count);
    int emptyCount = 0;
    for (int i = 0; emptyEvery > 0 && i < requests.size(); ++i) {
        if (i % emptyEvery == emptyEvery - 1) {
            requests[i] = {QString(), 500};
            ++emptyCount;
        }
    }
    const auto mark = TestSupport::errorLogMark(dir.path());

    {
        std::unique_ptr<QObject> parent(ownedByParent ? new QObject : nullptr);
        auto* accounter = new Accounter(dir.path(), dir.path(), serialNumber, '|', rawHeaders, parent.get());
        for (const Request& request : requests)
            accounter->recordTransaction(request.rawTransactionLine, request.taxableAmount);
        if (!ownedByParent)
            delete accounter;
    }

    const QString ledger = ledgerMismatch(dir.filePath(QStringLiteral("accounting.csv")), requests);
    QVERIFY2(ledger.isEmpty(), qPrintable(ledger));
    const QString backup = backupMismatch(dir.filePath(QStringLiteral("secureBackup.bin")), requests);
    QVERIFY2(backup.isEmpty(), qPrintable(backup));
    QStringList expectedEntries;
    for (int i = 0; i < emptyCount; ++i)
        expectedEntries << TestSupport::logEntry(recordTransactionWhere, LogTexts::emptyTransaction);
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), expectedEntries);
}

// The test thread neither returns to an event loop nor processes events while
// it waits, so the ledger can only grow if the requests run on a thread of
// their own.
void TestAccounter::workerThreadRecordsWhileHostThreadIsBlocked()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString ledgerPath = dir.filePath(QStringLiteral("accounting.csv"));
    const QList<Request> requests = makeRequests(3);

    Accounter accounter(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
    for (const Request& request : requests)
        accounter.recordTransaction(request.rawTransactionLine, request.taxableAmount);

    // However slow the machine, the worker gets there; a worker that never
    // does is left to CTest's timeout for this test.
    QString mismatch = ledgerMismatch(ledgerPath, requests);
    while (!mismatch.isEmpty()) {
        QThread::msleep(10);
        mismatch = ledgerMismatch(ledgerPath, requests);
    }
}

// The worker owns the open ledger and backup files. Destroying the facade
// must delete it, which closes them; a worker left behind would keep them
// open for the rest of the process.
void TestAccounter::destructionClosesTheFiles()
{
    if (!QFileInfo::exists(QStringLiteral("/proc/self/fd")))
        QSKIP("needs /proc/self/fd to see open files");
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));

    {
        Accounter accounter(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
        accounter.recordTransaction(QStringLiteral("Espresso|1"), 250);
        QCOMPARE(openFilesIn(dir.path()),
                 QStringList({QStringLiteral("accounting.csv"), QStringLiteral("secureBackup.bin")}));
    }
    QCOMPARE(openFilesIn(dir.path()), QStringList());
}

// The facade's connections are made by signature at run time, and the status
// crosses threads only as a registered type. Nothing the host can see goes
// wrong when either fails: Qt's warning is the only trace.
void TestAccounter::qtWarnsAboutNothing()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    WarningCollector collector;
    {
        Accounter accounter(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
        accounter.recordTransaction(QStringLiteral("Espresso|1"), 250);
        accounter.recordTransaction(QString(), 0);
    }
    // Both requests ran and sent their status before the destructor returned.
    const QStringList warnings = collector.warnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

void TestAccounter::startUpFailureStillAcceptsRequests_data()
{
    // The facade runs on <tmp>/ledger and <tmp>/backup; each row builds these
    // directories inside the temporary directory and puts a regular file
    // where the library needs a directory.
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QString>("regularFile");
    // The entry start-up logs, with "%1" for the temporary directory.
    QTest::addColumn<QString>("startUpEntry");
    // What errorString() says: the failure and the system's reason.
    QTest::addColumn<QString>("startUpError");
    // The store's own entry before it: the refused call and its reason.
    QTest::addColumn<QString>("systemEntry");
    const QString notADirectory = QStringLiteral("Not a directory");
    const QString isADirectory = QStringLiteral("Is a directory");
    // errorString() is the failure logged, then ": " and the system's reason.
    const auto startUpError = [](const QString& failure, const QString& reason) {
        return failure + QStringLiteral(": ") + reason;
    };

    const QString backupPath = QStringLiteral("%1/backup/secureBackup.bin");
    const QString failedBackup = TestSupport::logEntry(initAccounterWhere, LogTexts::backupOpenFailed(backupPath));
    QTest::newRow("backup directory is a regular file")
        << QStringList{QStringLiteral("ledger")} << QStringLiteral("backup") << failedBackup
        << startUpError(LogTexts::backupOpenFailed(backupPath), notADirectory)
        << TestSupport::logEntry(LogTexts::openBackupFileWhere, LogTexts::cannotOpen(backupPath, notADirectory));
    QTest::newRow("secureBackup.bin is a directory")
        << QStringList{QStringLiteral("ledger"), QStringLiteral("backup/secureBackup.bin")} << QString() << failedBackup
        << startUpError(LogTexts::backupOpenFailed(backupPath), isADirectory)
        << TestSupport::logEntry(LogTexts::openBackupFileWhere, LogTexts::cannotOpen(backupPath, isADirectory));
    // The log's own directory is unusable: nothing is logged, and the start-up
    // state is where the failure shows.
    const QString ledgerPath = QStringLiteral("%1/ledger/accounting.csv");
    QTest::newRow("ledger directory is a regular file")
        << QStringList{QStringLiteral("backup")} << QStringLiteral("ledger") << QString()
        << startUpError(LogTexts::csvCreateFailed(ledgerPath), notADirectory) << QString();
}

// A failed start-up is named in the start-up state, and the facade stays
// usable: requests are accepted, reach the worker thread (the empty one is
// logged from there) and the facade is destroyed cleanly.
void TestAccounter::startUpFailureStillAcceptsRequests()
{
    QFETCH(QStringList, directories);
    QFETCH(QString, regularFile);
    QFETCH(QString, startUpEntry);
    QFETCH(QString, startUpError);
    QFETCH(QString, systemEntry);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    for (const QString& directory : directories)
        QVERIFY(QDir(dir.path()).mkpath(directory));
    if (!regularFile.isEmpty())
        QVERIFY(TestSupport::writeFile(dir.filePath(regularFile), "not a directory"));
    const QString expectedStartUpEntry = startUpEntry.arg(dir.path());
    const auto mark = TestSupport::errorLogMark(dir.filePath(QStringLiteral("ledger")));
    const bool logged = !systemEntry.isEmpty();

    {
        Accounter accounter(dir.filePath(QStringLiteral("ledger")), dir.filePath(QStringLiteral("backup")),
                            serialNumber, '|', rawHeaders);
        // Start-up runs in the constructing thread: its entries are there now.
        QCOMPARE(TestSupport::errorLogEntriesSince(mark),
                 logged ? QStringList({systemEntry.arg(dir.path()), expectedStartUpEntry}) : QStringList());
        QVERIFY(!accounter.isReady());
        QCOMPARE(accounter.errorString(), startUpError.arg(dir.path()));
        accounter.recordTransaction(QStringLiteral("Espresso|1"), 250);
        accounter.recordTransaction(QString(), 0);
    }

    const QStringList entries = TestSupport::errorLogEntriesSince(mark);
    if (!logged) {
        QCOMPARE(entries, QStringList());
        return;
    }
    QVERIFY2(entries.size() >= 2, qPrintable(entries.join(QLatin1Char('\n'))));
    QCOMPARE(entries.at(1), expectedStartUpEntry);
    QCOMPARE(entries.last(), TestSupport::logEntry(recordTransactionWhere, LogTexts::emptyTransaction));
}

void TestAccounter::startUpState_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("expectedError");

    QTest::newRow("ready") << serialNumber << QString();
    QTest::newRow("15 characters fit") << QStringLiteral("SN-0123456789AB") << QString();
    // The integrity line holds 15 characters of serial number; a longer one
    // (or one that is not ASCII) makes every integrity line fail its check.
    QTest::newRow("16 characters do not")
        << QStringLiteral("SN-0123456789ABC")
        << QStringLiteral("the serial number \"SN-0123456789ABC\" does not fit the integrity line (at most 15 ASCII "
                          "characters): every integrity line will fail its check");
    QTest::newRow("not ASCII") << QStringLiteral("SN-\u00e9")
                               << QStringLiteral("the serial number \"SN-\u00e9\" does not fit the integrity line (at "
                                                 "most 15 ASCII characters): every integrity line will fail its check");
}

// A configuration that can never give a valid ledger is reported at once,
// while recording goes on as ever.
void TestAccounter::startUpState()
{
    QFETCH(QString, serial);
    QFETCH(QString, expectedError);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    Accounter accounter(dir.path(), dir.path(), serial, '|', rawHeaders);
    QCOMPARE(accounter.isReady(), expectedError.isEmpty());
    QCOMPARE(accounter.errorString(), expectedError);
    accounter.recordTransaction(QStringLiteral("Espresso|1"), 250);
    QVERIFY(accounter.waitForFinished(-1));
    QCOMPARE(TestSupport::fileLines(dir.filePath(QStringLiteral("accounting.csv"))).size(), 3);
}

namespace {
struct Finished
{
    Accounter::Status status;
    int transactionNumber;
    int totalTaxable;
    bool operator==(const Finished& other) const
    {
        return status == other.status && transactionNumber == other.transactionNumber
            && totalTaxable == other.totalTaxable;
    }
};

// Collects what transactionFinished() delivers, and in which thread.
class StatusCollector : public QObject
{
public:
    explicit StatusCollector(Accounter& accounter)
    {
        connect(&accounter, &Accounter::transactionFinished, this,
                [this](Accounter::Status status, int number, int total) {
                    received.append({status, number, total});
                    deliveredInThisThread = deliveredInThisThread && QThread::currentThread() == thread();
                });
    }
    QList<Finished> received;
    bool deliveredInThisThread = true;
};

QString describe(const QList<Finished>& list)
{
    QStringList parts;
    for (const Finished& finished : list)
        parts << QStringLiteral("(%1 %2 %3)")
                     .arg(int(finished.status))
                     .arg(finished.transactionNumber)
                     .arg(finished.totalTaxable);
    return parts.join(QLatin1Char(' '));
}
} // namespace

// Hosts store and compare these values; the facade hands the worker's own
// value on, so the two enums must agree name for name.
void TestAccounter::statusValuesAreStable()
{
    const QMetaEnum statuses = QMetaEnum::fromType<Accounter::Status>();
    const QMetaEnum workerStatuses = QMetaEnum::fromType<AccounterWorker::RecordingStatus>();
    const QList<QPair<const char*, int>> expected{{"Recorded", 0}, {"EmptyTransaction", 1},  {"WriteFailed", 2},
                                                  {"Rejected", 3}, {"LedgerUnavailable", 4}, {"OutcomeUnknown", 5}};
    QCOMPARE(statuses.keyCount(), int(expected.size()));
    QCOMPARE(workerStatuses.keyCount(), int(expected.size()));
    for (const auto& entry : expected) {
        QCOMPARE(statuses.keyToValue(entry.first), entry.second);
        QCOMPARE(workerStatuses.keyToValue(entry.first), entry.second);
    }
}

// Every call is answered once, in call order, in the host's thread, with the
// number the sale was given and the total after it; refused and empty
// requests get no number and leave the total as it was.
void TestAccounter::oneStatusPerRequestInCallOrder()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    Accounter accounter(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
    QVERIFY2(accounter.isReady(), qPrintable(accounter.errorString()));
    StatusCollector collector(accounter);

    accounter.recordTransaction(QStringLiteral("Espresso|1"), 250);
    accounter.recordTransaction(QString(), 100);
    accounter.recordTransaction(QStringLiteral("Tea|2"), 300);
    accounter.recordTransaction(QStringLiteral("broken\nline|1"), 100);
    accounter.recordTransaction(QStringLiteral("Refund|1"), -50);
    accounter.recordTransaction(QStringLiteral("Overflow|1"), std::numeric_limits<int>::max());
    QVERIFY(accounter.waitForFinished(-1));
    // Nothing arrives before this thread's event loop runs.
    QCOMPARE(collector.received.size(), 0);
    QCoreApplication::processEvents();

    const QList<Finished> expected{{Accounter::Recorded, 1, 250}, {Accounter::EmptyTransaction, 0, 250},
                                   {Accounter::Recorded, 2, 550}, {Accounter::Rejected, 0, 550},
                                   {Accounter::Recorded, 3, 500}, {Accounter::Rejected, 0, 500}};
    QVERIFY2(collector.received == expected, qPrintable(describe(collector.received)));
    QVERIFY(collector.deliveredInThisThread);
    const QString ledger = ledgerMismatch(
        dir.filePath(QStringLiteral("accounting.csv")),
        {{QStringLiteral("Espresso|1"), 250}, {QStringLiteral("Tea|2"), 300}, {QStringLiteral("Refund|1"), -50}});
    QVERIFY2(ledger.isEmpty(), qPrintable(ledger));
}

// A host that never connects must not pay for statuses it never reads: on a
// thread that never runs its event loop they would pile up for ever.
void TestAccounter::statusesPostedOnlyToAListener()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    Accounter accounter(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
    for (int i = 1; i <= 20; ++i)
        accounter.recordTransaction(QStringLiteral("Item %1|1").arg(i), 100);
    QVERIFY(accounter.waitForFinished(-1));

    // Connected only now: had anything been posted, it would arrive here.
    StatusCollector late(accounter);
    QCoreApplication::processEvents();
    QCOMPARE(late.received.size(), 0);

    accounter.recordTransaction(QStringLiteral("Item 21|1"), 100);
    QVERIFY(accounter.waitForFinished(-1));
    QCoreApplication::processEvents();
    QVERIFY2(late.received == (QList<Finished>{{Accounter::Recorded, 21, 2100}}), qPrintable(describe(late.received)));
}

// Without any event loop: the call blocks until the worker thread has
// finished every request handed over, and the ledger shows all of them.
void TestAccounter::waitForFinishedWaitsForEveryRequest()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    Accounter accounter(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
    QVERIFY(accounter.waitForFinished(0)); // nothing handed over yet
    const QList<Request> requests = makeRequests(200);
    for (const Request& request : requests)
        accounter.recordTransaction(request.rawTransactionLine, request.taxableAmount);
    QVERIFY(accounter.waitForFinished(-1));
    const QString ledger = ledgerMismatch(dir.filePath(QStringLiteral("accounting.csv")), requests);
    QVERIFY2(ledger.isEmpty(), qPrintable(ledger));
}

void TestAccounter::recordsWithoutAnApplication_data()
{
    QTest::addColumn<QString>("mode");

    QTest::newRow("no application at all") << QStringLiteral("none");
    QTest::newRow("application destroyed before the Accounter") << QStringLiteral("destroyed");
}

// Recording needs no QCoreApplication: a host that has none, or destroyed it
// first, still gets every sale recorded, and the destructor returns. A fresh
// process, since this one has an application.
void TestAccounter::recordsWithoutAnApplication()
{
    QFETCH(QString, mode);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QProcess probe;
    probe.start(QStringLiteral(HOSTPROBE_PATH), {mode, dir.path(), QStringLiteral("25")});
    QVERIFY2(probe.waitForFinished(-1), qPrintable(probe.errorString()));
    const QByteArray errors = probe.readAllStandardError();
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0, errors.constData());
    QCOMPARE(probe.readAllStandardOutput(), QByteArray("all 25 requests finished\n"));
    QList<Request> requests;
    for (int i = 1; i <= 25; ++i)
        requests.append({QStringLiteral("Sale %1|1").arg(i), i * 10});
    const QString ledger = ledgerMismatch(dir.filePath(QStringLiteral("accounting.csv")), requests);
    QVERIFY2(ledger.isEmpty(), qPrintable(ledger));
}

// Two objects on one ledger: the second touches no file, says who holds the
// ledger, and answers each request with LedgerUnavailable; the error log
// says so once. Once the first is gone, the second takes over.
void TestAccounter::secondWriterInThisProcessIsRefused()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString ledgerPath = dir.filePath(QStringLiteral("accounting.csv"));
    auto first = std::make_unique<Accounter>(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
    first->recordTransaction(QStringLiteral("First|1"), 100);
    QVERIFY(first->waitForFinished(-1));
    const QByteArray ledgerBefore = TestSupport::readFile(ledgerPath);
    const QByteArray backupBefore = TestSupport::readFile(dir.filePath(QStringLiteral("secureBackup.bin")));
    const auto mark = TestSupport::errorLogMark(dir.path());

    const QString held = LogTexts::ledgerDirectoryHeld(dir.path(), ::getpid());
    Accounter second(dir.path(), dir.path(), serialNumber, '|', QStringLiteral("Other|Columns"));
    QVERIFY(!second.isReady());
    QCOMPARE(second.errorString(), held);
    StatusCollector collector(second);
    second.recordTransaction(QStringLiteral("Second|1"), 200);
    second.recordTransaction(QStringLiteral("Second|2"), 200);
    QVERIFY(second.waitForFinished(-1));
    QCoreApplication::processEvents();
    QVERIFY2(collector.received
                 == (QList<Finished>{{Accounter::LedgerUnavailable, 0, 0}, {Accounter::LedgerUnavailable, 0, 0}}),
             qPrintable(describe(collector.received)));
    QCOMPARE(TestSupport::readFile(ledgerPath), ledgerBefore);
    QCOMPARE(TestSupport::readFile(dir.filePath(QStringLiteral("secureBackup.bin"))), backupBefore);
    QCOMPARE(entriesOf(dir.path()),
             QStringList({QStringLiteral("accounting.csv"), QStringLiteral("accounting.errors"),
                          QStringLiteral("secureBackup.bin")}));
    QCOMPARE(TestSupport::errorLogEntriesSince(mark),
             QStringList{TestSupport::logEntry(LogTexts::acquireLedgerWhere, held)});

    first.reset();
    second.recordTransaction(QStringLiteral("Second|3"), 300);
    QVERIFY(second.waitForFinished(-1));
    QCoreApplication::processEvents();
    QCOMPARE(collector.received.size(), 3);
    QVERIFY2(collector.received.last() == (Finished{Accounter::Recorded, 2, 400}),
             qPrintable(describe(collector.received)));
    QVERIFY(second.isReady());
    // The second's own header started a new file, after the first's.
    QCOMPARE(entriesOf(dir.path()),
             QStringList({QStringLiteral("accounting.csv"), QStringLiteral("accounting.errors"),
                          QStringLiteral("accounting1.csv"), QStringLiteral("secureBackup.bin")}));
}

// The host pattern accounter.reset(new Accounter(...)): the new object is
// built while the old one still has requests queued, which it records while
// it is destroyed. The new one must not start from counters the old one is
// still raising.
void TestAccounter::replacingTheAccounterUsesNoNumberTwice()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    constexpr int replacements = 100;
    constexpr int salesEach = 20;
    std::unique_ptr<Accounter> accounter;
    QList<Request> requests;
    for (int round = 0; round < replacements; ++round) {
        // As accounter.reset(new Accounter(...)): the new one is built first.
        accounter = std::make_unique<Accounter>(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
        for (int i = 0; i < salesEach; ++i) {
            requests.append({QStringLiteral("Round %1|%2").arg(round).arg(i), 10 + i});
            accounter->recordTransaction(requests.last().rawTransactionLine, requests.last().taxableAmount);
        }
    }
    accounter.reset();
    const QString ledger = ledgerMismatch(dir.filePath(QStringLiteral("accounting.csv")), requests);
    QVERIFY2(ledger.isEmpty(), qPrintable(ledger));
}

void TestAccounter::eachLedgerLogsInItsOwnErrorLog_data()
{
    QTest::addColumn<bool>("firstGoneFirst");

    QTest::newRow("side by side") << false;
    QTest::newRow("the first destroyed before the second logs") << true;
}

// Two facades on ledger directories of their own: each one's failures are in
// its own directory's log, whichever logged first and whether the other
// still lives, and no log goes anywhere else.
void TestAccounter::eachLedgerLogsInItsOwnErrorLog()
{
    QFETCH(bool, firstGoneFirst);

    const TestSupport::LedgerDirectories directoriesA;
    const TestSupport::LedgerDirectories directoriesB;
    QVERIFY2(directoriesA.isValid(), qPrintable(directoriesA.errorString()));
    QVERIFY2(directoriesB.isValid(), qPrintable(directoriesB.errorString()));
    auto first = std::make_unique<Accounter>(directoriesA.ledgerDirectory(), directoriesA.backupDirectory(),
                                             QStringLiteral("SN-A"), '|', rawHeaders);
    Accounter second(directoriesB.ledgerDirectory(), directoriesB.backupDirectory(), QStringLiteral("SN-B"), '|',
                     rawHeaders);
    first->recordTransaction(QString(), 0);
    first->recordTransaction(QStringLiteral("Tea|1"), 100);
    QVERIFY(first->waitForFinished(-1));
    if (firstGoneFirst)
        first.reset();
    second.recordTransaction(QString(), 0);
    second.recordTransaction(QString(), 0);
    QVERIFY(second.waitForFinished(-1));

    const QString empty = TestSupport::logEntry(recordTransactionWhere, LogTexts::emptyTransaction);
    QCOMPARE(TestSupport::errorLogEntriesSince(
                 TestSupport::LogMark{TestSupport::errorLogPath(directoriesA.ledgerDirectory())}),
             QStringList{empty});
    QCOMPARE(TestSupport::errorLogEntriesSince(
                 TestSupport::LogMark{TestSupport::errorLogPath(directoriesB.ledgerDirectory())}),
             QStringList({empty, empty}));
    QCOMPARE(entriesOf(directoriesA.backupDirectory()), QStringList{QStringLiteral("secureBackup.bin")});
    QCOMPARE(entriesOf(directoriesB.backupDirectory()), QStringList{QStringLiteral("secureBackup.bin")});
    QCOMPARE(entriesOf(directoriesA.root()), QStringList({QStringLiteral("backup"), QStringLiteral("ledger")}));
}

QTEST_GUILESS_MAIN(TestAccounter)
#include "tst_accounter.moc"
