// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "testsupport.h"

#include <accounterworker.h>
#include <filesmanager.h>
#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <sys/types.h>

using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

using TestSupport::record;

// What differs on a 32-bit target (armhf): off_t and time_t are 4 bytes there
// unless the build asks for 64 bits. These cases record into a ledger and
// append to an error log that are already past 2 GiB and 4 GiB (sparse files,
// so they take no disk space), and check the dates past 2038 that the error
// log's timestamps come from. They pass on 64-bit builds too; they matter
// when the suite runs on armhf (scripts/cross-test).
class TestLargeFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void offsetAndTimeAre64Bit();
    void recordsIntoLedgerPastSize_data();
    void recordsIntoLedgerPastSize();
    void errorLogPast2GiBStillGrows();
    void datesPast2038_data();
    void datesPast2038();

private:
    QTemporaryDir logDirectory;
    bool sparseFilesWork = false;
    qint64 errorLogSizeBefore = 0;
};

namespace {

const QString serialNumber = QStringLiteral("SN-0042");
const QString rawHeaders = QStringLiteral("Item|Quantity");
const QString pinnedMessage = QStringLiteral("error log opened past 2 GiB");
constexpr qint64 twoGiB = qint64(1) << 31;
constexpr qint64 fourGiB = qint64(1) << 32;
constexpr int integrityLineBytes = LedgerFormat::integrityLineSize + 1; // with its line feed

// Grows path to size bytes without writing them: a sparse file on the
// filesystems that can hold one.
bool growSparse(const QString& path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.resize(size) && file.size() == size;
}

QByteArray readAt(const QString& path, qint64 offset, qint64 count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return QByteArray();
    return file.read(count);
}

bool writeAt(const QString& path, qint64 offset, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.seek(offset) && file.write(bytes) == bytes.size();
}

} // namespace

// The process's error log is opened by the first FilesManager that logs. Make
// that an error log already past 2 GiB: without 64-bit file offsets, fopen()
// refuses it (EOVERFLOW) and nothing is logged for the rest of the process.
void TestLargeFile::initTestCase()
{
    QVERIFY(logDirectory.isValid());
    const QString log = logDirectory.filePath(QStringLiteral("accounting.errors"));
    sparseFilesWork = growSparse(log, twoGiB + 100) && writeAt(log, twoGiB + 99, "\n");
    if (!sparseFilesWork) {
        QFile::remove(log);
        qWarning("This filesystem cannot hold a sparse file past 2 GiB: the large-file cases are skipped");
    }
    errorLogSizeBefore = QFile(log).size();
    FilesManager(LedgerFormat::integrityLineSize, logDirectory.path(), logDirectory.path())
        .logError(pinnedMessage, QString());
}

void TestLargeFile::offsetAndTimeAre64Bit()
{
    // The build's own definitions (-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 on
    // 32-bit targets), seen from code built like the library.
    QCOMPARE(sizeof(off_t), size_t(8));
    QCOMPARE(sizeof(time_t), size_t(8));
    QCOMPARE(sizeof(qint64), size_t(8));
}

void TestLargeFile::recordsIntoLedgerPastSize_data()
{
    QTest::addColumn<qint64>("integrityOffset");
    QTest::newRow("past 2 GiB") << twoGiB + 4096;
    QTest::newRow("past 4 GiB") << fourGiB + 4096;
}

// A ledger whose valid integrity line sits past 2 GiB (or 4 GiB): the header
// at the start, a hole, and the integrity line at the end. Recording must
// verify that line, overwrite it with the transaction line, append the new
// integrity line, and a restarted worker must carry on from there.
void TestLargeFile::recordsIntoLedgerPastSize()
{
    if (!sparseFilesWork)
        QSKIP("the filesystem cannot hold a sparse file past 2 GiB");
    QFETCH(qint64, integrityOffset);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString ledger = directory.filePath(QStringLiteral("accounting.csv"));
    const qint64 logMark = QFile(logDirectory.filePath(QStringLiteral("accounting.errors"))).size();

    // The worker writes a fresh ledger (header and integrity line) and the
    // counter backup; the integrity line is then moved past the hole.
    {
        AccounterWorker worker(directory.path(), directory.path(), serialNumber, '|', rawHeaders);
        QCOMPARE(record(worker, QStringLiteral("Espresso|3"), 750), AccounterWorker::Recorded);
    }
    const QByteArray content = TestSupport::readFile(ledger);
    QVERIFY(content.size() > integrityLineBytes);
    const QByteArray integrityLine = content.right(integrityLineBytes);
    QVERIFY(growSparse(ledger, integrityOffset));
    QVERIFY(writeAt(ledger, integrityOffset - 1, '\n' + integrityLine));
    const qint64 sizeBefore = integrityOffset + integrityLineBytes;
    QCOMPARE(QFile(ledger).size(), sizeBefore);

    SignatureStrategy1 signer;
    {
        AccounterWorker worker(directory.path(), directory.path(), serialNumber, '|', rawHeaders);
        QCOMPARE(record(worker, QStringLiteral("Croissant|1"), 180), AccounterWorker::Recorded);
    }
    // The transaction line took the integrity line's place; a new one follows.
    const QByteArray tail = readAt(ledger, integrityOffset, 4096);
    const QList<QByteArray> lines = tail.split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith("A;SN-0042;2;Croissant;1;180;930;"), lines.at(0).constData());
    QVERIFY(LedgerFormat::lineSignatureValid(signer, QString::fromUtf8(lines.at(0))));
    QCOMPARE(lines.at(1), TestSupport::expectedIntegrityLine(serialNumber, 2, 930).toUtf8());
    QVERIFY(lines.at(2).isEmpty());
    QCOMPARE(QFile(ledger).size(), integrityOffset + tail.size());
    QVERIFY(QFile(ledger).size() > sizeBefore);

    // A restart finds the header at the start and the integrity line at the end.
    {
        AccounterWorker worker(directory.path(), directory.path(), serialNumber, '|', rawHeaders);
        QCOMPARE(record(worker, QStringLiteral("Tea|2"), 300), AccounterWorker::Recorded);
    }
    QCOMPARE(LedgerDirectory::indexesOnDisk(directory.path()), QList<int>{0});
    const QList<QByteArray> after = readAt(ledger, integrityOffset, 4096).split('\n');
    QCOMPARE(after.size(), 4);
    QVERIFY2(after.at(1).startsWith("A;SN-0042;3;Tea;2;300;1230;"), after.at(1).constData());
    QCOMPARE(after.at(2), TestSupport::expectedIntegrityLine(serialNumber, 3, 1230).toUtf8());

    QCOMPARE(QFile(logDirectory.filePath(QStringLiteral("accounting.errors"))).size(), logMark);
}

void TestLargeFile::errorLogPast2GiBStillGrows()
{
    if (!sparseFilesWork)
        QSKIP("the filesystem cannot hold a sparse file past 2 GiB");
    const QString log = logDirectory.filePath(QStringLiteral("accounting.errors"));
    QVERIFY2(QFile(log).size() > errorLogSizeBefore, "nothing was logged into the error log past 2 GiB");
    const QByteArray entry = readAt(log, errorLogSizeBefore, 1024);
    QVERIFY2(entry.endsWith(' ' + TestSupport::logEntry(QString(), pinnedMessage).toUtf8() + '\n'), entry.constData());
}

void TestLargeFile::datesPast2038_data()
{
    QTest::addColumn<qint64>("secondsSinceEpoch");
    QTest::addColumn<int>("year");
    QTest::newRow("2038-01-19 03:14:08 UTC") << qint64(2147483648) << 2038;
    QTest::newRow("2106-02-07 06:28:16 UTC") << qint64(4294967296) << 2106;
}

// The error log's timestamps come from QDateTime in local time: past 2038 it
// must still give the right date and time (Qt keeps 64-bit milliseconds; the
// local-time conversion goes through the C library's time_t).
void TestLargeFile::datesPast2038()
{
    QFETCH(qint64, secondsSinceEpoch);
    QFETCH(int, year);
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC);
    QCOMPARE(utc.date().year(), year);
    QCOMPARE(utc.toSecsSinceEpoch(), secondsSinceEpoch);

    qputenv("TZ", "CET-1");
    tzset();
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::LocalTime);
    QCOMPARE(local.date().year(), year);
    QCOMPARE(local.toSecsSinceEpoch(), secondsSinceEpoch);
    QCOMPARE(local.time(), utc.time().addSecs(3600));
    QCOMPARE(local.offsetFromUtc(), 3600);
    qunsetenv("TZ");
    tzset();
}

QTEST_GUILESS_MAIN(TestLargeFile)
#include "tst_largefile.moc"
