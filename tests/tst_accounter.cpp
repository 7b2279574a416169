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
#include <QMetaProperty>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <thread>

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
    void lateListenerGetsEveryStatus_data();
    void lateListenerGetsEveryStatus();
    void propertiesFollowTheLedger();
    void recordTransactionFromAnyThread();
    void threadRulesCheckedInDebugBuilds();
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

// Why a request failed, as the slot reads it.
struct Reason
{
    QString text;
    int systemError;
    bool operator==(const Reason& other) const { return text == other.text && systemError == other.systemError; }
};

// Collects what transactionFinished() delivers, in which thread, and what the
// slot can read meanwhile: the reason and the ledger's counters.
class StatusCollector : public QObject
{
public:
    explicit StatusCollector(Accounter& accounter)
    {
        connect(&accounter, &Accounter::transactionFinished, this,
                [this, &accounter](Accounter::Status status, int number, int total) {
                    received.append({status, number, total});
                    reasons.append({accounter.failureReason(), accounter.failureError()});
                    ledgerNumbers.append(accounter.transactionNumber());
                    deliveredInThisThread = deliveredInThisThread && QThread::currentThread() == thread();
                });
    }
    QList<Finished> received;
    QList<Reason> reasons;
    QList<int> ledgerNumbers;
    bool deliveredInThisThread = true;
};

QString describe(const QList<Reason>& list)
{
    QStringList parts;
    for (const Reason& reason : list)
        parts << QStringLiteral("(\"%1\" %2)").arg(reason.text).arg(reason.systemError);
    return parts.join(QLatin1Char(' '));
}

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
    // What error() says, and why a sale then fails, as its slot reads it.
    QTest::addColumn<Accounter::Error>("error");
    QTest::addColumn<Accounter::Status>("saleStatus");
    QTest::addColumn<QString>("saleFailure");
    QTest::addColumn<int>("saleErrno");
    const QString notADirectory = QStringLiteral("Not a directory");
    const QString isADirectory = QStringLiteral("Is a directory");
    const QString noSuchFile = QStringLiteral("No such file or directory");
    // errorString() is the failure logged, then ": " and the system's reason.
    const auto startUpError = [](const QString& failure, const QString& reason) {
        return failure + QStringLiteral(": ") + reason;
    };

    const QString backupPath = QStringLiteral("%1/backup/secureBackup.bin");
    const QString failedBackup = TestSupport::logEntry(initAccounterWhere, LogTexts::backupOpenFailed(backupPath));
    QTest::newRow("backup directory is a regular file")
        << QStringList{QStringLiteral("ledger")} << QStringLiteral("backup") << failedBackup
        << startUpError(LogTexts::backupOpenFailed(backupPath), notADirectory)
        << TestSupport::logEntry(LogTexts::openBackupFileWhere, LogTexts::cannotOpen(backupPath, notADirectory))
        << Accounter::DirectoryMissingError << Accounter::WriteFailed << LogTexts::cannotOpen(backupPath, notADirectory)
        << ENOTDIR;
    QTest::newRow("backup directory missing")
        << QStringList{QStringLiteral("ledger")} << QString() << failedBackup
        << startUpError(LogTexts::backupOpenFailed(backupPath), noSuchFile)
        << TestSupport::logEntry(LogTexts::openBackupFileWhere, LogTexts::cannotOpen(backupPath, noSuchFile))
        << Accounter::DirectoryMissingError << Accounter::WriteFailed << LogTexts::cannotOpen(backupPath, noSuchFile)
        << ENOENT;
    QTest::newRow("secureBackup.bin is a directory")
        << QStringList{QStringLiteral("ledger"), QStringLiteral("backup/secureBackup.bin")} << QString() << failedBackup
        << startUpError(LogTexts::backupOpenFailed(backupPath), isADirectory)
        << TestSupport::logEntry(LogTexts::openBackupFileWhere, LogTexts::cannotOpen(backupPath, isADirectory))
        << Accounter::NotARegularFileError << Accounter::WriteFailed << LogTexts::cannotOpen(backupPath, isADirectory)
        << EISDIR;
    // The log's own directory is unusable: nothing is logged, and the start-up
    // state is where the failure shows.
    const QString ledgerPath = QStringLiteral("%1/ledger/accounting.csv");
    QTest::newRow("ledger directory is a regular file")
        << QStringList{QStringLiteral("backup")} << QStringLiteral("ledger") << QString()
        << startUpError(LogTexts::csvCreateFailed(ledgerPath), notADirectory) << QString()
        << Accounter::DirectoryMissingError << Accounter::WriteFailed
        << LogTexts::cannotCreate(ledgerPath, notADirectory) << ENOTDIR;
    QTest::newRow("ledger directory missing") << QStringList{QStringLiteral("backup")} << QString() << QString()
                                              << startUpError(LogTexts::csvCreateFailed(ledgerPath), noSuchFile)
                                              << QString() << Accounter::DirectoryMissingError << Accounter::WriteFailed
                                              << LogTexts::cannotCreate(ledgerPath, noSuchFile) << ENOENT;
    // Recording goes on without a log; the host is told.
    QTest::newRow("the error log is a directory")
        << QStringList{QStringLiteral("ledger/accounting.errors"), QStringLiteral("backup")} << QString() << QString()
        << LogTexts::errorLogUnusable(QStringLiteral("%1/ledger/accounting.errors"), isADirectory) << QString()
        << Accounter::ErrorLogUnusableError << Accounter::Recorded << QString() << 0;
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
    QFETCH(Accounter::Error, error);
    QFETCH(Accounter::Status, saleStatus);
    QFETCH(QString, saleFailure);
    QFETCH(int, saleErrno);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    for (const QString& directory : directories)
        QVERIFY(QDir(dir.path()).mkpath(directory));
    if (!regularFile.isEmpty())
        QVERIFY(TestSupport::writeFile(dir.filePath(regularFile), "not a directory"));
    const auto inDirectory = [&dir](const QString& text) {
        return text.contains(QLatin1String("%1")) ? text.arg(dir.path()) : text;
    };
    const QString expectedStartUpEntry = inDirectory(startUpEntry);
    const auto mark = TestSupport::errorLogMark(dir.filePath(QStringLiteral("ledger")));
    const bool logged = !systemEntry.isEmpty();

    {
        Accounter accounter(dir.filePath(QStringLiteral("ledger")), dir.filePath(QStringLiteral("backup")),
                            serialNumber, '|', rawHeaders);
        // Start-up runs in the constructing thread: its entries are there now.
        QCOMPARE(TestSupport::errorLogEntriesSince(mark),
                 logged ? QStringList({systemEntry.arg(dir.path()), expectedStartUpEntry}) : QStringList());
        QVERIFY(!accounter.isReady());
        QCOMPARE(accounter.errorString(), inDirectory(startUpError));
        QCOMPARE(accounter.error(), error);
        StatusCollector collector(accounter);
        accounter.recordTransaction(QStringLiteral("Espresso|1"), 250);
        accounter.recordTransaction(QString(), 0);
        QVERIFY(accounter.waitForFinished(-1));
        QCoreApplication::processEvents();
        QCOMPARE(collector.received.size(), 2);
        QCOMPARE(collector.received.first().status, saleStatus);
        QVERIFY2(collector.reasons.first() == (Reason{inDirectory(saleFailure), saleErrno}),
                 qPrintable(describe(collector.reasons)));
        // The state stays the start-up's.
        QCOMPARE(accounter.error(), error);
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
    QTest::addColumn<Accounter::Error>("error");

    QTest::newRow("ready") << serialNumber << QString() << Accounter::NoError;
    QTest::newRow("15 characters fit") << QStringLiteral("SN-0123456789AB") << QString() << Accounter::NoError;
    // The integrity line holds 15 characters of serial number; a longer one
    // (or one that is not ASCII) makes every integrity line fail its check.
    QTest::newRow("16 characters do not")
        << QStringLiteral("SN-0123456789ABC")
        << QStringLiteral("the serial number \"SN-0123456789ABC\" does not fit the integrity line (at most 15 ASCII "
                          "characters): every integrity line will fail its check")
        << Accounter::SerialNumberTooLongError;
    QTest::newRow("not ASCII") << QStringLiteral("SN-\u00e9")
                               << QStringLiteral("the serial number \"SN-\u00e9\" does not fit the integrity line (at "
                                                 "most 15 ASCII characters): every integrity line will fail its check")
                               << Accounter::SerialNumberTooLongError;
}

// A configuration that can never give a valid ledger is reported at once,
// while recording goes on as ever.
void TestAccounter::startUpState()
{
    QFETCH(QString, serial);
    QFETCH(QString, expectedError);
    QFETCH(Accounter::Error, error);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    Accounter accounter(dir.path(), dir.path(), serial, '|', rawHeaders);
    QCOMPARE(accounter.isReady(), expectedError.isEmpty());
    QCOMPARE(accounter.errorString(), expectedError);
    QCOMPARE(accounter.error(), error);
    accounter.recordTransaction(QStringLiteral("Espresso|1"), 250);
    QVERIFY(accounter.waitForFinished(-1));
    QCOMPARE(TestSupport::fileLines(dir.filePath(QStringLiteral("accounting.csv"))).size(), 3);
}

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
    // The slot reads why a request was refused, as the log has it, and the
    // ledger's number after each request.
    const QList<Reason> reasons{{QString(), 0}, {LogTexts::emptyTransaction, 0},
                                {QString(), 0}, {LogTexts::lineFeed, 0},
                                {QString(), 0}, {LogTexts::counterOverflow, 0}};
    QVERIFY2(collector.reasons == reasons, qPrintable(describe(collector.reasons)));
    QCOMPARE(collector.ledgerNumbers, QList<int>({1, 1, 2, 2, 3, 3}));
    QCOMPARE(accounter.failureReason(), QString());
    QCOMPARE(accounter.failureError(), 0);
    const QString ledger = ledgerMismatch(
        dir.filePath(QStringLiteral("accounting.csv")),
        {{QStringLiteral("Espresso|1"), 250}, {QStringLiteral("Tea|2"), 300}, {QStringLiteral("Refund|1"), -50}});
    QVERIFY2(ledger.isEmpty(), qPrintable(ledger));
}

void TestAccounter::lateListenerGetsEveryStatus_data()
{
    QTest::addColumn<int>("sales");
    QTest::addColumn<bool>("eventLoopRanFirst");

    // The host connects only after its first sales have finished: before
    // its event loop ran, or after it ran with nobody listening.
    QTest::newRow("connected before the event loop runs") << 20 << false;
    QTest::newRow("connected after the event loop ran") << 20 << true;
    // A host that never connects keeps no more than the bound: the oldest
    // statuses are dropped, and Qt's warning says so once.
    QTest::newRow("more statuses than are kept") << Accounter::maxKeptStatuses + 10 << true;
}

// Each call is answered once, even when the host connects after the calls:
// otherwise a till that connects late loses the statuses of its first sales.
void TestAccounter::lateListenerGetsEveryStatus()
{
    QFETCH(int, sales);
    QFETCH(bool, eventLoopRanFirst);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString dropped = QStringLiteral("Accounter: 4096 statuses wait for a connection to transactionFinished(); "
                                           "from now on the oldest is dropped for each new one");
    const int kept = qMin(sales, Accounter::maxKeptStatuses);
    if (kept < sales)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(dropped));
    WarningCollector warnings;
    Accounter accounter(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
    for (int i = 1; i <= sales; ++i)
        accounter.recordTransaction(QStringLiteral("Item %1|1").arg(i), 1);
    QVERIFY(accounter.waitForFinished(-1));
    if (eventLoopRanFirst) {
        QCoreApplication::processEvents();
        // The state is published while nobody listens.
        QCOMPARE(accounter.transactionNumber(), sales);
        QCOMPARE(accounter.totalTaxable(), sales);
    }

    StatusCollector late(accounter);
    QCoreApplication::processEvents();
    QList<Finished> expected;
    for (int number = sales - kept + 1; number <= sales; ++number)
        expected.append({Accounter::Recorded, number, number});
    QVERIFY2(late.received == expected, qPrintable(describe(late.received.mid(0, 10))));
    QCOMPARE(warnings.warnings(), kept < sales ? QStringList{dropped} : QStringList());

    accounter.recordTransaction(QStringLiteral("Item %1|1").arg(sales + 1), 1);
    QVERIFY(accounter.waitForFinished(-1));
    QCoreApplication::processEvents();
    QCOMPARE(late.received.size(), kept + 1);
    QVERIFY2(late.received.last() == (Finished{Accounter::Recorded, sales + 1, sales + 1}),
             qPrintable(describe(late.received.mid(kept))));
}

namespace {
// Every property a host binds to, with the signal that says it changed.
const QList<QPair<const char*, const char*>> notifiedProperties{
    {"ready", "readyChanged(bool)"},
    {"error", "errorChanged(Accounter::Error)"},
    {"errorString", "errorStringChanged(QString)"},
    {"transactionNumber", "transactionNumberChanged(int)"},
    {"totalTaxable", "totalTaxableChanged(int)"},
    {"holderProcessId", "holderProcessIdChanged(qlonglong)"}};

// A spy on each property's change signal, by property name.
struct PropertySpies
{
    explicit PropertySpies(Accounter& accounter)
    {
        for (const auto& property : notifiedProperties) {
            const QMetaProperty meta =
                accounter.metaObject()->property(accounter.metaObject()->indexOfProperty(property.first));
            spies.emplace(property.first, std::make_unique<QSignalSpy>(&accounter, meta.notifySignal()));
        }
    }
    // The values each change signal carried, by property name.
    QMap<QString, QVariantList> changes() const
    {
        QMap<QString, QVariantList> values;
        for (const auto& spy : spies) {
            QVariantList carried;
            for (const QVariantList& arguments : *spy.second) {
                // An enum as its value, which compares alike in Qt 5 and 6.
                const QVariant value = arguments.value(0);
                const bool isEnum = QMetaType(value.userType()).flags() & QMetaType::IsEnumeration;
                carried << (isEnum ? QVariant(value.toInt()) : value);
            }
            if (!carried.isEmpty())
                values.insert(QString::fromLatin1(spy.first), carried);
        }
        return values;
    }
    std::map<const char*, std::unique_ptr<QSignalSpy>> spies;
};
} // namespace

// The ledger's state as properties, as QML reads them: the counters from
// construction on, each change notified once, in the owning thread, before
// the status it goes with; a held ledger with its holder, then taken over.
void TestAccounter::propertiesFollowTheLedger()
{
    for (const auto& property : notifiedProperties) {
        const int index = Accounter::staticMetaObject.indexOfProperty(property.first);
        QVERIFY2(index >= 0, property.first);
        const QMetaProperty meta = Accounter::staticMetaObject.property(index);
        QVERIFY2(meta.hasNotifySignal() && meta.notifySignal().methodSignature() == property.second, property.first);
    }

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    {
        Accounter first(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
        first.recordTransaction(QStringLiteral("Espresso|1"), 250);
        first.recordTransaction(QStringLiteral("Tea|1"), 300);
    }
    auto owner = std::make_unique<Accounter>(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
    QCOMPARE(owner->property("transactionNumber").toInt(), 2);
    QCOMPARE(owner->property("totalTaxable").toInt(), 550);
    QCOMPARE(owner->property("ready").toBool(), true);
    QCOMPARE(owner->property("error").value<Accounter::Error>(), Accounter::NoError);
    QCOMPARE(owner->property("holderProcessId").toLongLong(), qint64(0));

    PropertySpies ownerSpies(*owner);
    StatusCollector ownerStatuses(*owner);
    owner->recordTransaction(QStringLiteral("Scone|1"), 320);
    owner->recordTransaction(QString(), 0);
    owner->recordTransaction(QStringLiteral("Refund|1"), -320);
    QVERIFY(owner->waitForFinished(-1));
    QCOMPARE(ownerSpies.changes(), (QMap<QString, QVariantList>()));
    QCoreApplication::processEvents();
    // The total goes back to 550: it changed twice, the number twice.
    QCOMPARE(ownerSpies.changes(),
             (QMap<QString, QVariantList>{{QStringLiteral("transactionNumber"), {3, 4}},
                                          {QStringLiteral("totalTaxable"), {870, 550}}}));
    QCOMPARE(ownerStatuses.ledgerNumbers, QList<int>({3, 3, 4}));

    // A second writer on the same ledger: not ready, and who holds it.
    const QString held = LogTexts::ledgerDirectoryHeld(dir.path(), ::getpid());
    Accounter second(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
    QCOMPARE(second.isReady(), false);
    QCOMPARE(second.error(), Accounter::LedgerHeldError);
    QCOMPARE(second.errorString(), held);
    QCOMPARE(second.holderProcessId(), qint64(::getpid()));
    QCOMPARE(second.transactionNumber(), 0);
    PropertySpies secondSpies(second);
    StatusCollector secondStatuses(second);
    second.recordTransaction(QStringLiteral("Held|1"), 100);
    QVERIFY(second.waitForFinished(-1));
    QCoreApplication::processEvents();
    QVERIFY2(secondStatuses.reasons == QList<Reason>{(Reason{held, EWOULDBLOCK})},
             qPrintable(describe(secondStatuses.reasons)));
    QCOMPARE(secondSpies.changes(), (QMap<QString, QVariantList>()));

    // Once the first is gone, the next request takes the ledger over.
    owner.reset();
    second.recordTransaction(QStringLiteral("Taken over|1"), 100);
    QVERIFY(second.waitForFinished(-1));
    QCoreApplication::processEvents();
    QCOMPARE(secondSpies.changes(),
             (QMap<QString, QVariantList>{{QStringLiteral("ready"), {true}},
                                          {QStringLiteral("error"), {int(Accounter::NoError)}},
                                          {QStringLiteral("errorString"), {QString()}},
                                          {QStringLiteral("holderProcessId"), {qint64(0)}},
                                          {QStringLiteral("transactionNumber"), {5}},
                                          {QStringLiteral("totalTaxable"), {650}}}));
    QCOMPARE(secondStatuses.ledgerNumbers, QList<int>({0, 5}));
}

// Two threads of the host hand sales over at once, as a payment terminal's
// callback and the till's own thread might: every sale is recorded once,
// each thread's in the order it called, and every status arrives in the
// owning thread, in the order the calls arrived. (Run under
// ThreadSanitizer, this shows the hand-over free of races.)
void TestAccounter::recordTransactionFromAnyThread()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    Accounter accounter(dir.path(), dir.path(), serialNumber, '|', rawHeaders);
    StatusCollector collector(accounter);
    constexpr int salesEach = 300;
    const auto sell = [&accounter](const QString& till) {
        for (int i = 1; i <= salesEach; ++i)
            accounter.recordTransaction(QStringLiteral("%1 %2|1").arg(till).arg(i), i);
    };
    std::thread first(sell, QStringLiteral("A"));
    std::thread second(sell, QStringLiteral("B"));
    first.join();
    second.join();
    QVERIFY(accounter.waitForFinished(-1));
    QCoreApplication::processEvents();

    QCOMPARE(collector.received.size(), 2 * salesEach);
    QVERIFY(collector.deliveredInThisThread);
    int total = 0;
    QMap<QString, int> lastSold{{QStringLiteral("A"), 0}, {QStringLiteral("B"), 0}};
    const QList<QByteArray> lines = TestSupport::fileLines(dir.filePath(QStringLiteral("accounting.csv")));
    QCOMPARE(lines.size(), 2 * salesEach + 2);
    for (int number = 1; number <= 2 * salesEach; ++number) {
        // "A;SN-0042;<number>;<till> <i>;1;<amount>;<total>;<signature>"
        const QStringList fields = QString::fromUtf8(lines.at(number)).split(QLatin1Char(';'));
        QCOMPARE(fields.at(2).toInt(), number);
        const QStringList sale = fields.at(3).split(QLatin1Char(' '));
        QCOMPARE(sale.at(1).toInt(), lastSold.value(sale.at(0)) + 1);
        lastSold[sale.at(0)] = sale.at(1).toInt();
        total += fields.at(5).toInt();
        QVERIFY2(collector.received.at(number - 1) == (Finished{Accounter::Recorded, number, total}),
                 qPrintable(describe(collector.received.mid(number - 1, 1))));
    }
    QCOMPARE(lastSold, (QMap<QString, int>{{QStringLiteral("A"), salesEach}, {QStringLiteral("B"), salesEach}}));
}

// The members other than recordTransaction() belong to the owning thread.
// A debug build checks that, and stops a host that breaks the rule at the
// call (a fresh process, which the check aborts).
void TestAccounter::threadRulesCheckedInDebugBuilds()
{
#ifdef QT_NO_DEBUG
    QSKIP("a release build checks no thread rules (Q_ASSERT)");
#endif
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QProcess probe;
    probe.start(QStringLiteral(HOSTPROBE_PATH), {QStringLiteral("wrong-thread"), dir.path(), QStringLiteral("3")});
    QVERIFY2(probe.waitForFinished(-1), qPrintable(probe.errorString()));
    QCOMPARE(probe.readAllStandardOutput(), QByteArray("all 3 requests finished\n"));
    QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
    QVERIFY2(probe.readAllStandardError().contains("called outside the thread the Accounter lives in"),
             "no message of the failed check");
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
