// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Autotests for the recording worker: its
// start-up over real temporary directories, the recording of each request
// and the recovery rules for a damaged ledger. The worker is driven directly
// in the test thread, where it emits transactionRecorded synchronously, and
// every file is compared byte for byte with what the rules say it must hold.
//
// Expected lines are built with LedgerFormat and a fresh SignatureStrategy1
// (tst_ledgerformat checks those against literal texts), or written out.

#include "accounterworker.h"
#include "backuprecord.h"
#include "ledgerdirectories.h"
#include "ledgerformat.h"
#include "logtexts.h"
#include "scratchmount.h"
#include "signaturestrategy1.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QMetaType>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <csignal>
#include <cstdio>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerFormat;

using TestSupport::errorLogEntriesSince;
using TestSupport::errorLogMark;
using TestSupport::fillFileSystem;
using TestSupport::LedgerDirectories;
using TestSupport::logEntry;
using TestSupport::readFile;
using TestSupport::record;
using TestSupport::ScratchMount;
using TestSupport::writeFile;

using LogTexts::initAccounterWhere;
using LogTexts::openBackupFileWhere;
using LogTexts::openCSVWhere;
using LogTexts::readBackupValuesWhere;
using LogTexts::recordTransactionWhere;
using LogTexts::writeToCSVWhere;

using Status = AccounterWorker::RecordingStatus;

namespace {

const QString defaultSerial = QStringLiteral("SN1");
const char hostSeparator = '|';
const QString defaultRawHeaders = QStringLiteral("Item|Quantity");

const QString invalidSizeEntry = logEntry(QString(), LogTexts::invalidIntegrityLineSize);

// A 15-character serial number whose UTF-8 form is 31 bytes.
QString nonAsciiSerial()
{
    return QString::fromUtf8("\xc3\x84\xc3\x96\xc3\x9c\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9\xc3\xa8\xc3\xaa"
                             "\xc3\xa0\xc3\xa7\xe2\x82\xac\xc2\xa3\xc2\xa5"); // ÄÖÜäöüßéèêàç€£¥
}

// --- Expected file content ---------------------------------------------------

QByteArray bigEndian(qint32 value)
{
    const quint32 bits = static_cast<quint32>(value);
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((bits >> (24 - 8 * i)) & 0xff);
    return bytes;
}

// The 16 bytes of secureBackup.bin: magic, format version 100, number, total.
QByteArray backupBytes(int transactionNumber, int totalTaxable)
{
    return QByteArray::fromHex("00a1b2c3"
                               "00000064")
        + bigEndian(transactionNumber) + bigEndian(totalTaxable);
}

QString headerLine(const QString& rawHeaders = defaultRawHeaders)
{
    return TestSupport::expectedHeaderLine(rawHeaders, hostSeparator);
}

QString integrityLine(int totalTaxable, int transactionNumber, const QString& serial = defaultSerial)
{
    return TestSupport::expectedIntegrityLine(serial, transactionNumber, totalTaxable);
}

QString transactionLine(int number, const QString& rawText, int amount, int total,
                        const QString& serial = defaultSerial)
{
    return TestSupport::expectedTransactionLine(serial, number, rawText, hostSeparator, amount, total);
}

QByteArray lines(const QStringList& texts)
{
    QByteArray bytes;
    for (const QString& text : texts)
        bytes += text.toUtf8() + '\n';
    return bytes;
}

// What follows a last line that failed the check: the report on a line of its
// own, then whatever the repair and the transaction wrote.
QByteArray afterDamage(const QByteArray& damaged)
{
    return damaged + (damaged.isEmpty() || damaged.endsWith('\n') ? QByteArray() : QByteArray("\n"))
        + lines({LogTexts::corruptionReport});
}

QString lastLine(const QByteArray& file)
{
    QByteArray content = file;
    if (content.endsWith('\n'))
        content.chop(1);
    return QString::fromUtf8(content.mid(content.lastIndexOf('\n') + 1));
}

// --- The storage under test ----------------------------------------------------

// The names in the ledger directory, hidden and system entries too.
QStringList ledgerEntries(const LedgerDirectories& storage)
{
    return QDir(storage.ledgerDirectory())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

std::unique_ptr<AccounterWorker> startWorker(const LedgerDirectories& storage, const QString& serial = defaultSerial,
                                             const QString& rawHeaders = defaultRawHeaders)
{
    return std::make_unique<AccounterWorker>(storage.ledgerDirectory(), storage.backupDirectory(), serial,
                                             hostSeparator, rawHeaders);
}

// Bytes read by this process so far (Linux task I/O accounting). Holes of a
// sparse file count as read when they are read.
qint64 bytesReadByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

QByteArray readTail(const QString& path, qint64 count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const qint64 start = qMax<qint64>(0, file.size() - count);
    file.seek(start);
    return file.read(count);
}

QByteArray readHead(const QString& path, qint64 count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(count);
}

// A transaction line of exactly 56 characters, correctly signed: what an
// integrity check that does not look at the first field would take for an
// integrity line.
QString transactionLineOf56Characters(int number, int amount, int total, QString* rawText)
{
    QString host = QStringLiteral("x");
    for (;;) {
        QString line = transactionLine(number, host, amount, total);
        if (line.size() >= 56) {
            *rawText = host;
            return line;
        }
        host += QLatin1Char('x');
    }
}

// The process's file size limit, set for a test and restored with it. A
// write past it then fails with EFBIG instead of ending the process: SIGXFSZ
// is ignored meanwhile.
class FileSizeLimit
{
public:
    FileSizeLimit()
        : known(::getrlimit(RLIMIT_FSIZE, &previous) == 0)
        , previousHandler(std::signal(SIGXFSZ, SIG_IGN))
    {
    }
    ~FileSizeLimit()
    {
        restore();
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool set(qint64 bytes)
    {
        rlimit limit = previous;
        limit.rlim_cur = rlim_t(bytes);
        return known && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    bool restore() { return known && ::setrlimit(RLIMIT_FSIZE, &previous) == 0; }

private:
    rlimit previous{};
    const bool known;
    void (*const previousHandler)(int);
};

const QByteArray replacementContent("not written by the worker\n");

// What another program might do to a file while the worker holds it open.
enum class FileChange { Renamed, KeptByAHardLink, Removed, Replaced };

// Does the change to the file at path. A renamed file, or one kept by a
// second hard link, ends up at keptPath; a replacement with
// replacementContent is renamed over it.
bool changeFile(FileChange change, const QString& path, const QString& keptPath)
{
    const QByteArray from = QFile::encodeName(path);
    const QByteArray kept = QFile::encodeName(keptPath);
    switch (change) {
    case FileChange::Renamed:
        return ::rename(from.constData(), kept.constData()) == 0;
    case FileChange::KeptByAHardLink:
        return ::link(from.constData(), kept.constData()) == 0 && ::unlink(from.constData()) == 0;
    case FileChange::Removed:
        return ::unlink(from.constData()) == 0;
    case FileChange::Replaced: {
        const QString replacement = path + QStringLiteral(".replacement");
        return writeFile(replacement, replacementContent)
            && ::rename(QFile::encodeName(replacement).constData(), from.constData()) == 0;
    }
    }
    return false;
}

// What stands where the backup file or its directory should be.
enum class BackupObstacle { DirectoryForTheFile, FileForTheDirectory, NoDirectory };

// How the sparse ledger of largeLedgerIsNotReadWhole is laid out.
enum class LargeLedger { Healthy, TornTail, ZeroFilledTail, ZeroFilledFirstLine };

} // namespace

Q_DECLARE_METATYPE(FileChange)
Q_DECLARE_METATYPE(BackupObstacle)
Q_DECLARE_METATYPE(LargeLedger)

// Receives the status through a queued, string-based connection, the way the
// controller does across threads.
class StatusReceiver : public QObject
{
    Q_OBJECT
public:
    QList<int> received;
public Q_SLOTS:
    void onTransactionRecorded(AccounterWorker::RecordingStatus status) { received << int(status); }
};

class TstAccounterWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    void freshStart();
    void firstTransaction();
    void restartWithSameHeaders();
    void restartWithOtherHeaders();
    void nonAsciiHeadersMatchThemselves();
    void emptyRequest_data();
    void emptyRequest();
    void negativeAmounts();
    void backupFileBytes();
    void backupFileLongerThan16Bytes();
    void rejectedBackupFile_data();
    void rejectedBackupFile();
    void backupFileCannotBeOpened_data();
    void backupFileCannotBeOpened();
    void ledgerNameHeldByADirectory();
    void ledgerDirectoryMissing();
    void deletedBackupFile();
    void backupBehindTheLedger_data();
    void backupBehindTheLedger();
    void ledgerFileChangedBetweenRequests_data();
    void ledgerFileChangedBetweenRequests();
    void backupFileChangedBetweenRequests_data();
    void backupFileChangedBetweenRequests();

    void damagedLastLine_data();
    void damagedLastLine();

    void integrityLineLimits_data();
    void integrityLineLimits();
    void recordingAtTheLimits_data();
    void recordingAtTheLimits();
    void totalNearTheCapWarnedOncePerStart();
    void transactionNumbersPastSevenDigits_data();
    void transactionNumbersPastSevenDigits();
    void numbersPastSevenDigitsWithoutTheBackup_data();
    void numbersPastSevenDigitsWithoutTheBackup();
    void lostBackupAtEveryEnd_data();
    void lostBackupAtEveryEnd();
    void lostBackupBehindManyEmptyFiles();
    void rejectedRequest_data();
    void rejectedRequest();
    void lineBreaksAreJudgedInTheLine_data();
    void lineBreaksAreJudgedInTheLine();
    void serialNumberStaysOneField_data();
    void serialNumberStaysOneField();
    void writeFailsForReal_data();
    void writeFailsForReal();
    void ledgerThatCannotGrowIsFollowedByANewFile();
    void headerThatDoesNotFitStartsOneFile();
    void backupWriteFailsForReal();

    void recordingStatusMetaType();
    void largeLedgerIsNotReadWhole_data();
    void largeLedgerIsNotReadWhole();
};

// --- Start-up and ordinary recording ------------------------------------------

void TstAccounterWorker::freshStart()
{
    LedgerDirectories storage;
    QVERIFY(storage.isValid());
    const auto mark = errorLogMark(storage.ledgerDirectory());
    auto worker = startWorker(storage);

    QCOMPARE(readFile(storage.backupPath()), QByteArray::fromHex("00a1b2c3000000640000000000000000"));
    QCOMPARE(readFile(storage.ledgerPath()), lines({headerLine(), integrityLine(0, 0)}));
    QCOMPARE(ledgerEntries(storage), QStringList{QStringLiteral("accounting.csv")});
    // Transaction number 0 and total 0,00.
    QCOMPARE(lastLine(readFile(storage.ledgerPath())).left(48),
             QStringLiteral("INTEGRITY;A;SN1            ;      0;       0,00;"));
    QCOMPARE(errorLogEntriesSince(mark), QStringList());
}

void TstAccounterWorker::firstTransaction()
{
    LedgerDirectories storage;
    auto worker = startWorker(storage);
    QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 250), AccounterWorker::Recorded);

    const QByteArray ledger = readFile(storage.ledgerPath());
    QCOMPARE(ledger,
             lines({headerLine(), transactionLine(1, QStringLiteral("Tea|1"), 250, 250), integrityLine(250, 1)}));
    // Number 1, total equal to the amount.
    QVERIFY(ledger.contains("\nA;SN1;1;Tea;1;250;250;"));
    QVERIFY(ledger.contains("\nINTEGRITY;A;SN1            ;      1;       2,50;"));
    QCOMPARE(readFile(storage.backupPath()), backupBytes(1, 250));
}

void TstAccounterWorker::restartWithSameHeaders()
{
    LedgerDirectories storage;
    {
        auto worker = startWorker(storage);
        QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 250), AccounterWorker::Recorded);
        QCOMPARE(record(*worker, QStringLiteral("Cake|2"), 600), AccounterWorker::Recorded);
    }
    const QByteArray ledgerBefore = readFile(storage.ledgerPath());
    const QByteArray backupBefore = readFile(storage.backupPath());

    auto worker = startWorker(storage);
    // Start-up writes nothing when it keeps the file.
    QCOMPARE(readFile(storage.ledgerPath()), ledgerBefore);
    QCOMPARE(readFile(storage.backupPath()), backupBefore);

    QCOMPARE(record(*worker, QStringLiteral("Coffee|1"), 180), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.ledgerPath()),
             lines({headerLine(), transactionLine(1, QStringLiteral("Tea|1"), 250, 250),
                    transactionLine(2, QStringLiteral("Cake|2"), 600, 850),
                    transactionLine(3, QStringLiteral("Coffee|1"), 180, 1030), integrityLine(1030, 3)}));
    QCOMPARE(readFile(storage.backupPath()), backupBytes(3, 1030));
    QCOMPARE(ledgerEntries(storage), QStringList{QStringLiteral("accounting.csv")});
}

void TstAccounterWorker::restartWithOtherHeaders()
{
    LedgerDirectories storage;
    const QString otherHeaders = QStringLiteral("Item|Quantity|Price");
    {
        auto worker = startWorker(storage);
        QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 250), AccounterWorker::Recorded);
        QCOMPARE(record(*worker, QStringLiteral("Cake|2"), 600), AccounterWorker::Recorded);
    }
    const QByteArray firstLedger = readFile(storage.ledgerPath());

    {
        auto worker = startWorker(storage, defaultSerial, otherHeaders);
        // A new file with the current counters; the old one untouched.
        QCOMPARE(readFile(storage.ledgerPath(1)), lines({headerLine(otherHeaders), integrityLine(850, 2)}));
        QCOMPARE(readFile(storage.ledgerPath()), firstLedger);
        QCOMPARE(readFile(storage.backupPath()), backupBytes(2, 850));

        QCOMPARE(record(*worker, QStringLiteral("Tea|1|2,50"), 250), AccounterWorker::Recorded);
        QCOMPARE(readFile(storage.ledgerPath(1)),
                 lines({headerLine(otherHeaders), transactionLine(3, QStringLiteral("Tea|1|2,50"), 250, 1100),
                        integrityLine(1100, 3)}));
        QCOMPARE(readFile(storage.ledgerPath()), firstLedger);
    }
    const QByteArray secondLedger = readFile(storage.ledgerPath(1));

    // Back to the first headers: the newest file is what is compared, so a
    // third file starts.
    auto worker = startWorker(storage);
    QCOMPARE(readFile(storage.ledgerPath(2)), lines({headerLine(), integrityLine(1100, 3)}));
    QCOMPARE(readFile(storage.ledgerPath()), firstLedger);
    QCOMPARE(readFile(storage.ledgerPath(1)), secondLedger);
    QCOMPARE(ledgerEntries(storage),
             (QStringList{QStringLiteral("accounting.csv"), QStringLiteral("accounting1.csv"),
                          QStringLiteral("accounting2.csv")}));
}

// Lines are read back as UTF-8, so a header with non-ASCII names is the same
// header after a restart and no new file is started.
void TstAccounterWorker::nonAsciiHeadersMatchThemselves()
{
    LedgerDirectories storage;
    const QString rawHeaders = QString::fromUtf8("Artikel|Gr\xc3\xb6\xc3\x9f"
                                                 "e|Preis \xe2\x82\xac");
    const QString sale = QString::fromUtf8("Th\xc3\xa9|L|2,50 \xe2\x82\xac");
    {
        auto worker = startWorker(storage, defaultSerial, rawHeaders);
        QCOMPARE(record(*worker, sale, 250), AccounterWorker::Recorded);
    }
    {
        auto worker = startWorker(storage, defaultSerial, rawHeaders);
        QCOMPARE(ledgerEntries(storage), QStringList{QStringLiteral("accounting.csv")});
        QCOMPARE(record(*worker, sale, 250), AccounterWorker::Recorded);
    }
    QCOMPARE(readFile(storage.ledgerPath()),
             lines({headerLine(rawHeaders), transactionLine(1, sale, 250, 250), transactionLine(2, sale, 250, 500),
                    integrityLine(500, 2)}));
    QCOMPARE(ledgerEntries(storage), QStringList{QStringLiteral("accounting.csv")});
}

void TstAccounterWorker::emptyRequest_data()
{
    QTest::addColumn<bool>("damaged");
    QTest::newRow("healthy ledger") << false;
    // The check and repair of the last line come first, as for any request.
    QTest::newRow("ledger with a torn last line") << true;
}

void TstAccounterWorker::emptyRequest()
{
    QFETCH(bool, damaged);
    LedgerDirectories storage;
    auto worker = startWorker(storage);
    QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 250), AccounterWorker::Recorded);
    QByteArray ledger = readFile(storage.ledgerPath());
    if (damaged) {
        ledger.chop(1);
        QVERIFY(writeFile(storage.ledgerPath(), ledger));
    }
    const QByteArray backup = readFile(storage.backupPath());

    const auto mark = errorLogMark(storage.ledgerDirectory());
    QCOMPARE(record(*worker, QString(), 100), AccounterWorker::EmptyTransaction);
    QCOMPARE(errorLogEntriesSince(mark), QStringList{logEntry(recordTransactionWhere, LogTexts::emptyTransaction)});
    QCOMPARE(readFile(storage.backupPath()), backup);
    const QByteArray expected = damaged ? afterDamage(ledger) + lines({integrityLine(250, 1)}) : ledger;
    QCOMPARE(readFile(storage.ledgerPath()), expected);

    // The counters did not move: the next transaction is number 2.
    QCOMPARE(record(*worker, QStringLiteral("Cake|1"), 300), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.backupPath()), backupBytes(2, 550));
    QCOMPARE(readFile(storage.ledgerPath()),
             expected.left(expected.size() - 57)
                 + lines({transactionLine(2, QStringLiteral("Cake|1"), 300, 550), integrityLine(550, 2)}));
}

void TstAccounterWorker::negativeAmounts()
{
    LedgerDirectories storage;
    auto worker = startWorker(storage);
    QCOMPARE(record(*worker, QStringLiteral("Refund|1"), -300), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.backupPath()), QByteArray::fromHex("00a1b2c30000006400000001fffffed4"));
    QCOMPARE(lastLine(readFile(storage.ledgerPath())).left(48),
             QStringLiteral("INTEGRITY;A;SN1            ;      1;      -3,00;"));
    QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 295), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.backupPath()), QByteArray::fromHex("00a1b2c30000006400000002fffffffb"));
    QCOMPARE(readFile(storage.ledgerPath()),
             lines({headerLine(), transactionLine(1, QStringLiteral("Refund|1"), -300, -300),
                    transactionLine(2, QStringLiteral("Tea|1"), 295, -5), integrityLine(-5, 2)}));
    QVERIFY(readFile(storage.ledgerPath()).contains("\nA;SN1;1;Refund;1;-300;-300;"));
    QCOMPARE(lastLine(readFile(storage.ledgerPath())).left(48),
             QStringLiteral("INTEGRITY;A;SN1            ;      2;      -0,05;"));
}

void TstAccounterWorker::backupFileBytes()
{
    LedgerDirectories storage;
    auto worker = startWorker(storage);
    QCOMPARE(record(*worker, QStringLiteral("a"), 100), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.backupPath()), QByteArray::fromHex("00a1b2c3000000640000000100000064"));
    QCOMPARE(record(*worker, QStringLiteral("b"), 150), AccounterWorker::Recorded);
    QCOMPARE(record(*worker, QStringLiteral("c"), 50), AccounterWorker::Recorded);
    // Number first, then the total; 300 hundredths is 0x12C.
    QCOMPARE(readFile(storage.backupPath()),
             QByteArray::fromHex("00a1b2c3000000640000000300000"
                                 "12c"));
    QCOMPARE(record(*worker, QStringLiteral("d"), -301), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.backupPath()),
             QByteArray::fromHex("00a1b2c300000064"
                                 "00000004"
                                 "ffffffff"));
}

// Bytes past the first 16 are never read and never rewritten.
void TstAccounterWorker::backupFileLongerThan16Bytes()
{
    LedgerDirectories storage;
    const QByteArray tail = QByteArray::fromHex("deadbeef");
    QVERIFY(writeFile(storage.backupPath(), backupBytes(7, 300) + tail));
    auto worker = startWorker(storage);
    QCOMPARE(readFile(storage.ledgerPath()), lines({headerLine(), integrityLine(300, 7)}));
    QCOMPARE(record(*worker, QStringLiteral("a"), 5), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.backupPath()), backupBytes(8, 305) + tail);
}

void TstAccounterWorker::rejectedBackupFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("number"); // the counters start-up must arrive at
    QTest::addColumn<int>("total");
    QTest::addColumn<QStringList>("logged");

    const QStringList badMagic{logEntry(readBackupValuesWhere, LogTexts::badMagic)};
    const QStringList badVersion{logEntry(readBackupValuesWhere, LogTexts::badVersion)};

    // A rejected file starts both counters at 0.
    QTest::newRow("bad magic") << QByteArray::fromHex("00a1b2c4000000640000000500001388") << 0 << 0 << badMagic;
    QTest::newRow("bad magic, byte order swapped")
        << QByteArray::fromHex("c3b2a100640000000500000088130000") << 0 << 0 << badMagic;
    QTest::newRow("bad version") << QByteArray::fromHex("00a1b2c3000000630000000500001388") << 0 << 0 << badVersion;
    QTest::newRow("empty file") << QByteArray() << 0 << 0 << badMagic;
    QTest::newRow("two bytes") << QByteArray::fromHex("00a1") << 0 << 0 << badMagic;
    // Short files that pass both checks: a missing integer reads as 0, and
    // nothing is logged.
    // %1: the backup file's path.
    const QStringList truncated{logEntry(readBackupValuesWhere, LogTexts::backupTooShort(QStringLiteral("%1")))};
    QTest::newRow("cut after 8 bytes") << QByteArray::fromHex("00a1b2c300000064") << 0 << 0 << truncated;
    QTest::newRow("cut after 12 bytes") << QByteArray::fromHex("00a1b2c30000006400000005") << 5 << 0 << truncated;
    // Counters no ledger can carry come from no honest file.
    QTest::newRow("a negative number")
        << backupBytes(-5, 600) << 0 << 0
        << QStringList{logEntry(initAccounterWhere, LogTexts::backupNumberOutOfRange(QStringLiteral("%1"), -5))};
    QTest::newRow("a total below -9999999,99")
        << backupBytes(5, -1000000000) << 0 << 0
        << QStringList{logEntry(initAccounterWhere,
                                LogTexts::backupTotalOutOfRange(QStringLiteral("%1"), QStringLiteral("-10000000,00")))};
}

void TstAccounterWorker::rejectedBackupFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, number);
    QFETCH(int, total);
    QFETCH(QStringList, logged);

    LedgerDirectories storage;
    QVERIFY(writeFile(storage.backupPath(), content));
    for (QString& entry : logged)
        entry = entry.arg(storage.backupPath());
    const auto mark = errorLogMark(storage.ledgerDirectory());
    auto worker = startWorker(storage);
    QCOMPARE(errorLogEntriesSince(mark), logged);
    // The ledger holds nothing: the counters are what could be read, and the
    // file is rewritten to hold them.
    QCOMPARE(readFile(storage.backupPath()), backupBytes(number, total));
    QCOMPARE(readFile(storage.ledgerPath()), lines({headerLine(), integrityLine(total, number)}));

    QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 250), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.ledgerPath()),
             lines({headerLine(), transactionLine(number + 1, QStringLiteral("Tea|1"), 250, total + 250),
                    integrityLine(total + 250, number + 1)}));
    QCOMPARE(readFile(storage.backupPath()), backupBytes(number + 1, total + 250));
}

void TstAccounterWorker::backupFileCannotBeOpened_data()
{
    QTest::addColumn<BackupObstacle>("obstacle");
    QTest::addColumn<bool>("ledgerOnDisk");

    QTest::newRow("backup file is a directory") << BackupObstacle::DirectoryForTheFile << false;
    QTest::newRow("backup file is a directory, ledger on disk") << BackupObstacle::DirectoryForTheFile << true;
    QTest::newRow("backup directory is a regular file") << BackupObstacle::FileForTheDirectory << false;
    QTest::newRow("backup directory is a regular file, ledger on disk") << BackupObstacle::FileForTheDirectory << true;
    QTest::newRow("backup directory missing") << BackupObstacle::NoDirectory << false;
}

// Start-up stops before the ledger is looked at: no ledger file is opened,
// yet every request is answered.
void TstAccounterWorker::backupFileCannotBeOpened()
{
    QFETCH(BackupObstacle, obstacle);
    QFETCH(bool, ledgerOnDisk);

    LedgerDirectories storage;
    QByteArray ledger;
    if (ledgerOnDisk) {
        {
            auto worker = startWorker(storage);
            QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 250), AccounterWorker::Recorded);
        }
        ledger = readFile(storage.ledgerPath());
        QVERIFY(QFile::remove(storage.backupPath()));
    }
    if (obstacle == BackupObstacle::DirectoryForTheFile) {
        QVERIFY(QDir().mkdir(storage.backupPath()));
    } else {
        QVERIFY(QDir(storage.backupDirectory()).removeRecursively());
        if (obstacle == BackupObstacle::FileForTheDirectory)
            QVERIFY(writeFile(storage.backupDirectory(), "not a directory"));
    }
    // Start-up makes no ledger file; its failures go to the log.
    QStringList entries = ledgerEntries(storage) << QStringLiteral("accounting.errors");
    entries.sort();

    const auto mark = errorLogMark(storage.ledgerDirectory());
    auto worker = startWorker(storage);
    const QString reason = obstacle == BackupObstacle::DirectoryForTheFile ? QStringLiteral("Is a directory")
        : obstacle == BackupObstacle::FileForTheDirectory                  ? QStringLiteral("Not a directory")
                                                          : QStringLiteral("No such file or directory");
    QCOMPARE(errorLogEntriesSince(mark),
             QStringList({logEntry(openBackupFileWhere, LogTexts::cannotOpen(storage.backupPath(), reason)),
                          logEntry(initAccounterWhere, LogTexts::backupOpenFailed(storage.backupPath()))}));
    // cppcheck-suppress knownConditionTrueFalse ; ledgerEntries() lists the directory anew, which may have changed
    QCOMPARE(ledgerEntries(storage), entries);

    QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 250), AccounterWorker::WriteFailed);
    QCOMPARE(record(*worker, QString(), 0), AccounterWorker::EmptyTransaction);
    QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 250), AccounterWorker::WriteFailed);
    // cppcheck-suppress knownConditionTrueFalse ; ledgerEntries() lists the directory anew, which may have changed
    QCOMPARE(ledgerEntries(storage), entries);
    if (ledgerOnDisk)
        QCOMPARE(readFile(storage.ledgerPath()), ledger);
    if (obstacle == BackupObstacle::DirectoryForTheFile)
        QVERIFY(QFileInfo(storage.backupPath()).isDir());
    else if (obstacle == BackupObstacle::FileForTheDirectory)
        QCOMPARE(readFile(storage.backupDirectory()), QByteArray("not a directory"));
}

// A sub-directory named accounting9.csv, the newest ledger name, is no
// ledger file: it is left as it is and passed over, as a taken name is, and
// the ledger goes on in accounting10.csv.
void TstAccounterWorker::ledgerNameHeldByADirectory()
{
    LedgerDirectories storage;
    const QString blocked = storage.ledgerPath(9);
    QVERIFY(QDir().mkdir(blocked));

    const auto mark = errorLogMark(storage.ledgerDirectory());
    auto worker = startWorker(storage);
    QCOMPARE(errorLogEntriesSince(mark),
             QStringList{logEntry(openCSVWhere, LogTexts::notAFile(blocked, QStringLiteral("Is a directory")))});
    QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 100), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.ledgerPath(10)),
             lines({headerLine(), transactionLine(1, QStringLiteral("Tea|1"), 100, 100), integrityLine(100, 1)}));
    QCOMPARE(readFile(storage.backupPath()), backupBytes(1, 100));
    QVERIFY(QFileInfo(blocked).isDir());
    QVERIFY(QDir(blocked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    worker.reset();

    // A restart carries on in accounting10.csv, the directory still passed over.
    worker = startWorker(storage);
    QCOMPARE(record(*worker, QStringLiteral("Cake|1"), 50), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.ledgerPath(10)),
             lines({headerLine(), transactionLine(1, QStringLiteral("Tea|1"), 100, 100),
                    transactionLine(2, QStringLiteral("Cake|1"), 50, 150), integrityLine(150, 2)}));
}

void TstAccounterWorker::ledgerDirectoryMissing()
{
    LedgerDirectories storage;
    const QString missing = storage.root() + QStringLiteral("/missing");
    AccounterWorker worker(missing, storage.backupDirectory(), defaultSerial, hostSeparator, defaultRawHeaders);
    const QString path = missing + QStringLiteral("/accounting.csv");
    // The log belongs in the missing directory too: nothing is logged
    // anywhere else (the start-up state tells, as the facade's tests show).
    QCOMPARE(QDir(storage.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("backup"), QStringLiteral("ledger")}));
    QCOMPARE(readFile(storage.backupPath()), backupBytes(0, 0));
    QCOMPARE(record(worker, QStringLiteral("Tea|1"), 100), AccounterWorker::WriteFailed);
    QCOMPARE(readFile(storage.backupPath()), backupBytes(0, 0));
    QVERIFY(!QFileInfo::exists(missing));

    // Once the directory is there, the next request starts the ledger.
    QVERIFY(QDir().mkpath(missing));
    QCOMPARE(record(worker, QStringLiteral("Tea|1"), 100), AccounterWorker::Recorded);
    QCOMPARE(readFile(path),
             lines({headerLine(), transactionLine(1, QStringLiteral("Tea|1"), 100, 100), integrityLine(100, 1)}));
}

// The ledger's verified end holds both counters: a backup file that is gone
// (deleted, or its partition not mounted) does not restart the numbering.
// The ledger's counters are taken, logged, and recording goes on above them.
void TstAccounterWorker::deletedBackupFile()
{
    LedgerDirectories storage;
    const QString otherHeaders = QStringLiteral("Item|Quantity|Price");
    {
        auto worker = startWorker(storage);
        QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 250), AccounterWorker::Recorded);
    }
    {
        auto worker = startWorker(storage, defaultSerial, otherHeaders);
        QCOMPARE(record(*worker, QStringLiteral("Tea|1|2,50"), 250), AccounterWorker::Recorded);
    }
    const QByteArray first = readFile(storage.ledgerPath());
    const QByteArray newest = readFile(storage.ledgerPath(1));
    QVERIFY(QFile::remove(storage.backupPath()));

    const auto mark = errorLogMark(storage.ledgerDirectory());
    auto worker = startWorker(storage, defaultSerial, otherHeaders);
    QCOMPARE(errorLogEntriesSince(mark),
             QStringList{logEntry(initAccounterWhere,
                                  LogTexts::backupBehindLedger(storage.backupPath(), 0, QStringLiteral("0,00"), 2,
                                                               QStringLiteral("5,00")))});
    QCOMPARE(readFile(storage.backupPath()), backupBytes(2, 500));
    QCOMPARE(readFile(storage.ledgerPath(1)), newest);
    QCOMPARE(record(*worker, QStringLiteral("Cake|1|6,00"), 600), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.ledgerPath(1)),
             lines({headerLine(otherHeaders), transactionLine(2, QStringLiteral("Tea|1|2,50"), 250, 500),
                    transactionLine(3, QStringLiteral("Cake|1|6,00"), 600, 1100), integrityLine(1100, 3)}));
    QCOMPARE(readFile(storage.ledgerPath()), first);
    QCOMPARE(readFile(storage.backupPath()), backupBytes(3, 1100));
}

void TstAccounterWorker::backupBehindTheLedger_data()
{
    QTest::addColumn<QByteArray>("backup"); // what stands in for the backup file
    QTest::addColumn<bool>("ledgerWins");

    // The ledger below is at transaction 3, total 6,00.
    QTest::newRow("an older copy") << backupBytes(1, 100) << true;
    QTest::newRow("cut to 12 bytes") << backupBytes(3, 600).left(12) << true;
    QTest::newRow("cut to 15 bytes") << backupBytes(3, 600).left(15) << true;
    QTest::newRow("bad magic") << QByteArray(16, 'x') << true;
    QTest::newRow("a negative number") << backupBytes(-5, 600) << true;
    QTest::newRow("a total no integrity line shows") << backupBytes(3, -1000000000) << true;
    QTest::newRow("total INT_MIN") << backupBytes(3, INT_MIN) << true;
    QTest::newRow("the same counters") << backupBytes(3, 600) << false;
    // What a power cut between the backup file's write and the lines' leaves:
    // the numbers it holds beyond the ledger reached no byte of it.
    QTest::newRow("ahead of the ledger") << backupBytes(5, 900) << true;
    QTest::newRow("ahead by its total only") << backupBytes(3, 700) << true;
}

// Whatever the backup file holds, the ledger decides: no number it holds is
// handed out again, and none it does not hold is skipped.
void TstAccounterWorker::backupBehindTheLedger()
{
    QFETCH(QByteArray, backup);
    QFETCH(bool, ledgerWins);

    LedgerDirectories storage;
    {
        auto worker = startWorker(storage);
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(record(*worker, QStringLiteral("Tea|%1").arg(i), 200), AccounterWorker::Recorded);
    }
    QVERIFY(writeFile(storage.backupPath(), backup));
    int number = 0;
    int total = 0;
    if (!ledgerWins)
        QCOMPARE(BackupRecord::decode(backup, total, number), BackupRecord::Content::Valid);
    auto worker = startWorker(storage);
    QCOMPARE(record(*worker, QStringLiteral("Cake|1"), 50), AccounterWorker::Recorded);
    const int expectedNumber = ledgerWins ? 4 : number + 1;
    const int expectedTotal = ledgerWins ? 650 : total + 50;
    QCOMPARE(readFile(storage.backupPath()).left(16), backupBytes(expectedNumber, expectedTotal));
    QVERIFY2(readFile(storage.ledgerPath())
                 .endsWith(lines({transactionLine(expectedNumber, QStringLiteral("Cake|1"), 50, expectedTotal),
                                  integrityLine(expectedTotal, expectedNumber)})),
             readFile(storage.ledgerPath()).constData());
}

void TstAccounterWorker::ledgerFileChangedBetweenRequests_data()
{
    QTest::addColumn<FileChange>("change");
    QTest::addColumn<QStringList>("entriesAfter");
    QTest::addColumn<QString>("recordedIn");
    QTest::addColumn<bool>("startedAgain");

    const QString kept = QStringLiteral("kept.csv");
    const QString first = QStringLiteral("accounting.csv");
    const QString second = QStringLiteral("accounting1.csv");
    QTest::newRow("renamed") << FileChange::Renamed << QStringList{kept} << kept << false;
    QTest::newRow("kept by a second hard link") << FileChange::KeptByAHardLink << QStringList{kept} << kept << false;
    QTest::newRow("removed") << FileChange::Removed << QStringList{second} << second << true;
    QTest::newRow("replaced by another file") << FileChange::Replaced << QStringList{first, second} << second << true;
}

// A ledger file that still has a name, whichever, keeps what is written into
// it and is used on. One that no directory names any more would take every
// later line with it when the process ends: that is logged and the ledger
// goes on in a new file, while a file put in its place is left alone.
void TstAccounterWorker::ledgerFileChangedBetweenRequests()
{
    QFETCH(FileChange, change);
    QFETCH(QStringList, entriesAfter);
    QFETCH(QString, recordedIn);
    QFETCH(bool, startedAgain);

    LedgerDirectories storage;
    auto worker = startWorker(storage);
    QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 250), AccounterWorker::Recorded);
    QVERIFY(changeFile(change, storage.ledgerPath(), storage.ledgerDirectory() + QStringLiteral("/kept.csv")));

    const auto mark = errorLogMark(storage.ledgerDirectory());
    QCOMPARE(record(*worker, QStringLiteral("Cake|1"), 100), AccounterWorker::Recorded);
    const QStringList expectedLog{logEntry(recordTransactionWhere, LogTexts::csvGone(storage.ledgerPath()))};
    QCOMPARE(errorLogEntriesSince(mark), startedAgain ? expectedLog : QStringList());
    if (startedAgain)
        entriesAfter << QStringLiteral("accounting.errors");
    entriesAfter.sort();
    QCOMPARE(ledgerEntries(storage), entriesAfter);

    QStringList expectedLines{headerLine()};
    if (!startedAgain)
        expectedLines << transactionLine(1, QStringLiteral("Tea|1"), 250, 250);
    expectedLines << transactionLine(2, QStringLiteral("Cake|1"), 100, 350) << integrityLine(350, 2);
    QCOMPARE(readFile(storage.ledgerDirectory() + QLatin1Char('/') + recordedIn), lines(expectedLines));
    if (change == FileChange::Replaced)
        QCOMPARE(readFile(storage.ledgerPath()), replacementContent);
    QCOMPARE(readFile(storage.backupPath()), backupBytes(2, 350));
}

void TstAccounterWorker::backupFileChangedBetweenRequests_data()
{
    QTest::addColumn<FileChange>("change");
    QTest::addColumn<QString>("countersIn");
    QTest::addColumn<bool>("openedAgain");

    const QString kept = QStringLiteral("kept.bin");
    const QString backup = QStringLiteral("secureBackup.bin");
    QTest::newRow("renamed") << FileChange::Renamed << kept << false;
    QTest::newRow("kept by a second hard link") << FileChange::KeptByAHardLink << kept << false;
    QTest::newRow("removed") << FileChange::Removed << backup << true;
    QTest::newRow("replaced by another file") << FileChange::Replaced << backup << true;
}

// The same for the backup file: one without a name is logged and opened again
// by its name, which creates it anew or opens the file put in its place, and
// the next counters are stored there. The ledger is not disturbed.
void TstAccounterWorker::backupFileChangedBetweenRequests()
{
    QFETCH(FileChange, change);
    QFETCH(QString, countersIn);
    QFETCH(bool, openedAgain);

    LedgerDirectories storage;
    auto worker = startWorker(storage);
    QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 250), AccounterWorker::Recorded);
    QVERIFY(changeFile(change, storage.backupPath(), storage.backupDirectory() + QStringLiteral("/kept.bin")));

    const auto mark = errorLogMark(storage.ledgerDirectory());
    QCOMPARE(record(*worker, QStringLiteral("Cake|1"), 100), AccounterWorker::Recorded);
    const QStringList expectedLog{logEntry(recordTransactionWhere, LogTexts::backupGone(storage.backupPath()))};
    QCOMPARE(errorLogEntriesSince(mark), openedAgain ? expectedLog : QStringList());
    QCOMPARE(QDir(storage.backupDirectory()).entryList(QDir::Files | QDir::Hidden), QStringList{countersIn});
    // Only the first 16 bytes are the backup's; a longer file keeps its tail.
    const QByteArray counters = readFile(storage.backupDirectory() + QLatin1Char('/') + countersIn);
    QCOMPARE(counters.left(16), backupBytes(2, 350));
    QCOMPARE(counters.mid(16), change == FileChange::Replaced ? replacementContent.mid(16) : QByteArray());
    QCOMPARE(readFile(storage.ledgerPath()),
             lines({headerLine(), transactionLine(1, QStringLiteral("Tea|1"), 250, 250),
                    transactionLine(2, QStringLiteral("Cake|1"), 100, 350), integrityLine(350, 2)}));
}

// --- Damage: what is reported, what is kept -----------------------------------

void TstAccounterWorker::damagedLastLine_data()
{
    QTest::addColumn<QByteArray>("damaged");

    // The ledger as one transaction leaves it: header, T1, integrity line.
    const QByteArray header = lines({headerLine()});
    const QByteArray t1 = lines({transactionLine(1, QStringLiteral("Tea|1"), 250, 250)});
    const QString integrity = integrityLine(250, 1);
    const QByteArray healthy = header + t1 + lines({integrity});
    auto withLast = [&](const QByteArray& last) {
        return header + t1 + last;
    };

    QByteArray edited = integrity.toUtf8();
    edited.replace("2,50", "2,60");
    QTest::newRow("edited total") << withLast(edited + '\n');
    edited = integrity.toUtf8();
    edited.replace("SN1", "SN2");
    QTest::newRow("edited serial") << withLast(edited + '\n');
    QTest::newRow("upper-case signature")
        << withLast(integrity.left(48).toUtf8() + integrity.mid(48).toUpper().toUtf8() + '\n');
    QTest::newRow("signature of another line") << withLast(integrity.left(48).toUtf8() + t1.right(9));
    {
        SignatureStrategy1 signer;
        const QString other = QStringLiteral("INTEGRITY;B") + integrity.mid(11, 37);
        QTest::newRow("protocol B, correctly signed") << withLast((other + signer.sign(other)).toUtf8() + '\n');
    }
    QByteArray withMultiByte = integrity.toUtf8();
    withMultiByte.replace("SN1 ", "SN1\xc3\xa9");
    QTest::newRow("multi-byte character in the line") << withLast(withMultiByte + '\n');

    // Cut short: the line feed, then more of the line.
    QTest::newRow("cut by 1: no final line feed") << healthy.left(healthy.size() - 1);
    QTest::newRow("cut by 10") << healthy.left(healthy.size() - 10);
    QTest::newRow("cut by 56") << healthy.left(healthy.size() - 56);
    QTest::newRow("cut by 57: whole line gone") << healthy.left(healthy.size() - 57);
    QTest::newRow("cut to the header") << header;

    // Torn tails and other bytes after the integrity line.
    QTest::newRow("torn tail after the integrity line") << healthy + "A;SN1;2;Cof";
    QTest::newRow("torn overwrite of the integrity line")
        << withLast("A;SN1;2;Cof" + integrity.mid(11).toUtf8() + '\n');
    QTest::newRow("zero-filled tail") << healthy + QByteArray(100, '\0');
    QTest::newRow("zero-filled integrity line") << withLast(QByteArray(56, '\0') + '\n');
    QTest::newRow("carriage return before the line feed") << withLast(integrity.toUtf8() + "\r\n");
    QTest::newRow("blank line after the integrity line") << healthy + '\n';

    // A last line longer than 56 characters whose last 56 form a valid
    // integrity line (the line feed before it flipped, or stray bytes left
    // in front of it) is not an integrity line. Writing the transaction line
    // over its last 57 bytes would glue the rest of that stored line to the
    // new transaction line; the report must come instead.
    QTest::newRow("integrity line with a prefix") << withLast("X" + integrity.toUtf8() + '\n');
    QTest::newRow("integrity line joined to the line before") << header + t1.left(t1.size() - 1) + lines({integrity});

    // A valid 56-character transaction line is not an
    // integrity line and must not be overwritten.
    QString raw;
    const QString t56 = transactionLineOf56Characters(1, 250, 250, &raw);
    QTest::newRow("valid 56-character transaction line last") << header + lines({t56});
}

void TstAccounterWorker::damagedLastLine()
{
    QFETCH(QByteArray, damaged);

    LedgerDirectories storage;
    {
        auto worker = startWorker(storage);
        QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 250), AccounterWorker::Recorded);
    }
    QVERIFY(writeFile(storage.ledgerPath(), damaged));

    const auto mark = errorLogMark(storage.ledgerDirectory());
    auto worker = startWorker(storage);
    QCOMPARE(readFile(storage.ledgerPath()), damaged); // start-up does not check the last line
    QCOMPARE(record(*worker, QStringLiteral("Coffee|2"), 180), AccounterWorker::Recorded);

    // The start of transaction 2 torn off in the file used its number up:
    // the next one is 3, and 2's amount is not in the total.
    const bool numberUsedUp = QByteArray(QTest::currentDataTag()).startsWith("torn");
    const int number = numberUsedUp ? 3 : 2;
    // Everything that was stored stays, byte for byte; the report follows on
    // a line of its own; the transaction line replaces the fresh integrity
    // line of the repair and a new integrity line closes the file.
    const QByteArray ledger = readFile(storage.ledgerPath());
    QCOMPARE(ledger.left(damaged.size()), damaged); // no stored byte was overwritten
    QCOMPARE(ledger,
             afterDamage(damaged)
                 + lines({transactionLine(number, QStringLiteral("Coffee|2"), 180, 430), integrityLine(430, number)}));
    SignatureStrategy1 signer;
    QVERIFY(LedgerFormat::integrityLineValid(signer, lastLine(ledger)));
    QCOMPARE(readFile(storage.backupPath()), backupBytes(number, 430));
    // The report goes into the ledger, not into the error log; only the
    // backup file's counters, behind the used number, are.
    QCOMPARE(errorLogEntriesSince(mark),
             numberUsedUp
                 ? QStringList{logEntry(initAccounterWhere,
                                        LogTexts::backupBehindLedger(storage.backupPath(), 1, QStringLiteral("2,50"), 2,
                                                                     QStringLiteral("2,50")))}
                 : QStringList());

    // The repaired file is healthy: the next line simply follows.
    QCOMPARE(record(*worker, QStringLiteral("Cake|1"), 300), AccounterWorker::Recorded);
    QCOMPARE(
        readFile(storage.ledgerPath()),
        ledger.left(ledger.size() - 57)
            + lines({transactionLine(number + 1, QStringLiteral("Cake|1"), 300, 730), integrityLine(730, number + 1)}));
}

// --- The integrity line's limits and the counters' range ------------------------

void TstAccounterWorker::integrityLineLimits_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("fits");

    QTest::newRow("15-character serial") << QStringLiteral("ABCDEFGHIJKLMNO") << 0 << 0 << true;
    QTest::newRow("16-character serial") << QStringLiteral("ABCDEFGHIJKLMNOP") << 0 << 0 << false;
    QTest::newRow("non-ASCII 15-character serial") << nonAsciiSerial() << 0 << 0 << false;
    QTest::newRow("total -999,999,999") << defaultSerial << -999999999 << 1 << true;
    QTest::newRow("total -1,000,000,000") << defaultSerial << -1000000000 << 1 << false;
    QTest::newRow("total INT_MIN") << defaultSerial << INT_MIN << 1 << false;
    QTest::newRow("total INT_MAX") << defaultSerial << INT_MAX << 1 << true;
    QTest::newRow("number 10,000,005") << defaultSerial << 0 << 10000005 << true;
    QTest::newRow("number INT_MAX") << defaultSerial << 0 << INT_MAX << true;
}

void TstAccounterWorker::integrityLineLimits()
{
    QFETCH(QString, serial);
    QFETCH(int, total);
    QFETCH(int, number);
    QFETCH(bool, fits);

    LedgerDirectories storage;
    auto worker = startWorker(storage, serial);
    const auto mark = errorLogMark(storage.ledgerDirectory());
    const QString line = worker->createIntegrityLine(total, number);
    if (fits) {
        QCOMPARE(line, integrityLine(total, number, serial));
        QCOMPARE(line.toUtf8().size(), 56);
        QCOMPARE(errorLogEntriesSince(mark), QStringList());
    } else {
        QCOMPARE(line, QStringLiteral("BAD INTEGRITY"));
        QCOMPARE(errorLogEntriesSince(mark), QStringList{invalidSizeEntry});
    }
}

// Each row starts from a backup file holding the given counters and a fresh
// ledger, then records one request per amount. The expected file after each
// step is spelled in tokens: H the header line, R the report line, Tk the
// transaction line of step k, Ik the integrity line of the counters after
// step k (I0: the counters at start-up). A rejected request does not move the
// counters. "logged" lists every distinct error log entry the row must
// produce, and nothing else may be logged.
void TstAccounterWorker::recordingAtTheLimits_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("startNumber");
    QTest::addColumn<int>("startTotal");
    QTest::addColumn<bool>("restartBeforeEachStep");
    QTest::addColumn<QString>("startShape");
    QTest::addColumn<QList<int>>("amounts");
    QTest::addColumn<QList<Status>>("statuses");
    QTest::addColumn<QStringList>("shapes");
    QTest::addColumn<QStringList>("logged");

    const Status recorded = AccounterWorker::Recorded;
    const Status rejected = AccounterWorker::Rejected;
    const QStringList badIntegrity{invalidSizeEntry};
    const QString overflow = logEntry(recordTransactionWhere, LogTexts::counterOverflow);

    // With no integrity line to overwrite, each transaction line is appended,
    // after a report, and nothing already stored is touched. The lines are
    // whole in the ledger: the sales are recorded, though no integrity line
    // can follow them.
    QTest::newRow("16-character serial") << QStringLiteral("ABCDEFGHIJKLMNOP") << 0 << 0 << false << QStringLiteral("H")
                                         << QList<int>{250, 100} << QList<Status>{recorded, recorded}
                                         << QStringList{QStringLiteral("H R T1"), QStringLiteral("H R T1 R T2")}
                                         << badIntegrity;
    // 15 characters but 31 bytes is just as bad; a
    // 56-character line of more than 56 bytes would be mislocated.
    QTest::newRow("non-ASCII 15-character serial")
        << nonAsciiSerial() << 0 << 0 << true << QStringLiteral("H") << QList<int>{250, 100, -50}
        << QList<Status>{recorded, recorded, recorded}
        << QStringList{QStringLiteral("H R T1"), QStringLiteral("H R T1 R T2"), QStringLiteral("H R T1 R T2 R T3")}
        << badIntegrity;
    // -1,000,000,000 is inside int range, but no integrity line can show
    // it: a request that would reach it is refused like an overflow, and
    // the ledger goes on from -999,999,999.
    QTest::newRow("total below -999,999,999")
        << defaultSerial << 5 << -999999900 << false << QStringLiteral("H I0") << QList<int>{-99, -1, 1, -1, 0}
        << QList<Status>{recorded, rejected, recorded, recorded, recorded}
        << QStringList{QStringLiteral("H T1 I1"), QStringLiteral("H T1 I1"), QStringLiteral("H T1 T3 I3"),
                       QStringLiteral("H T1 T3 T4 I4"), QStringLiteral("H T1 T3 T4 T5 I5")}
        << QStringList{overflow};
    QTest::newRow("total down to the lowest shown")
        << defaultSerial << 5 << -999999989 << true << QStringLiteral("H I0") << QList<int>{-10, INT_MIN, 10}
        << QList<Status>{recorded, rejected, recorded}
        << QStringList{QStringLiteral("H T1 I1"), QStringLiteral("H T1 I1"), QStringLiteral("H T1 T3 I3")}
        << QStringList{overflow};
    // Past 90% of the cap from the start: warned once, at start-up.
    QTest::newRow("total up to INT_MAX")
        << defaultSerial << 5 << INT_MAX - 10 << false << QStringLiteral("H I0") << QList<int>{10, 1, 0, -5}
        << QList<Status>{recorded, rejected, recorded, recorded}
        << QStringList{QStringLiteral("H T1 I1"), QStringLiteral("H T1 I1"), QStringLiteral("H T1 T3 I3"),
                       QStringLiteral("H T1 T3 T4 I4")}
        << QStringList{overflow, logEntry(initAccounterWhere, LogTexts::totalNearCap(QStringLiteral("21474836,37")))};
    QTest::newRow("number up to INT_MAX")
        << defaultSerial << INT_MAX - 1 << 0 << false << QStringLiteral("H I0") << QList<int>{1, 1}
        << QList<Status>{recorded, rejected} << QStringList{QStringLiteral("H T1 I1"), QStringLiteral("H T1 I1")}
        << QStringList{overflow};
    // Past 9,999,999 the integrity line is still written,
    // and it still verifies after a restart.
    QTest::newRow("numbers past 9,999,999")
        << defaultSerial << 9999998 << 0 << true << QStringLiteral("H I0") << QList<int>{100, 100, 100}
        << QList<Status>{recorded, recorded, recorded}
        << QStringList{QStringLiteral("H T1 I1"), QStringLiteral("H T1 T2 I2"), QStringLiteral("H T1 T2 T3 I3")}
        << QStringList();
    QTest::newRow("negative amounts") << defaultSerial << 0 << 0 << false << QStringLiteral("H I0")
                                      << QList<int>{-300, 100, -5} << QList<Status>{recorded, recorded, recorded}
                                      << QStringList{QStringLiteral("H T1 I1"), QStringLiteral("H T1 T2 I2"),
                                                     QStringLiteral("H T1 T2 T3 I3")}
                                      << QStringList();
}

void TstAccounterWorker::recordingAtTheLimits()
{
    QFETCH(QString, serial);
    QFETCH(int, startNumber);
    QFETCH(int, startTotal);
    QFETCH(bool, restartBeforeEachStep);
    QFETCH(QString, startShape);
    QFETCH(QList<int>, amounts);
    QFETCH(QList<Status>, statuses);
    QFETCH(QStringList, shapes);
    QFETCH(QStringList, logged);
    QCOMPARE(statuses.size(), amounts.size());
    QCOMPARE(shapes.size(), amounts.size());

    // Counters after each step, and the transaction line each step wrote.
    QList<int> numbers{startNumber};
    QList<int> totals{startTotal};
    QStringList transactions{QString()};
    for (int k = 0; k < amounts.size(); ++k) {
        const bool counted = statuses.at(k) != AccounterWorker::Rejected;
        numbers << numbers.last() + (counted ? 1 : 0);
        totals << (counted ? totals.last() + amounts.at(k) : totals.last());
        transactions << transactionLine(numbers.last(), QStringLiteral("Item %1|1").arg(k + 1), amounts.at(k),
                                        totals.last(), serial);
    }
    auto build = [&](const QString& shape) {
        QStringList texts;
        for (const QString& token : shape.split(QLatin1Char(' '))) {
            const int k = token.mid(1).toInt();
            if (token == QLatin1String("H"))
                texts << headerLine();
            else if (token == QLatin1String("R"))
                texts << LogTexts::corruptionReport;
            else if (token.startsWith(QLatin1Char('T')))
                texts << transactions.at(k);
            else if (token.startsWith(QLatin1Char('I')))
                texts << integrityLine(totals.at(k), numbers.at(k), serial);
        }
        return lines(texts);
    };

    LedgerDirectories storage;
    QVERIFY(writeFile(storage.backupPath(), backupBytes(startNumber, startTotal)));
    const auto mark = errorLogMark(storage.ledgerDirectory());
    auto worker = startWorker(storage, serial);
    QCOMPARE(readFile(storage.ledgerPath()), build(startShape));

    for (int k = 0; k < amounts.size(); ++k) {
        const QByteArray before = readFile(storage.ledgerPath());
        if (restartBeforeEachStep) {
            worker.reset();
            worker = startWorker(storage, serial);
            QCOMPARE(readFile(storage.ledgerPath()), before);
        }
        QCOMPARE(record(*worker, QStringLiteral("Item %1|1").arg(k + 1), amounts.at(k)), statuses.at(k));
        QCOMPARE(readFile(storage.ledgerPath()), build(shapes.at(k)));
        QCOMPARE(readFile(storage.backupPath()), backupBytes(numbers.at(k + 1), totals.at(k + 1)));
    }
    QStringList ledgerFiles{QStringLiteral("accounting.csv")};
    if (!logged.isEmpty())
        ledgerFiles << QStringLiteral("accounting.errors");
    QCOMPARE(ledgerEntries(storage), ledgerFiles);

    const QStringList entries = errorLogEntriesSince(mark);
    for (const QString& entry : entries)
        QVERIFY2(logged.contains(entry), qPrintable(QStringLiteral("unexpected log entry: ") + entry));
    for (const QString& entry : logged)
        QVERIFY2(entries.contains(entry), qPrintable(QStringLiteral("missing log entry: ") + entry));
}

// Past 90% of the cap an operator has to act before every sale is refused:
// the log says so once per start, at the request that takes the total past
// that or at a start-up that finds it there, and not again for each sale.
void TstAccounterWorker::totalNearTheCapWarnedOncePerStart()
{
    LedgerDirectories storage;
    QVERIFY(writeFile(storage.backupPath(), backupBytes(5, 1932735282)));
    const auto mark = errorLogMark(storage.ledgerDirectory());
    auto worker = startWorker(storage);
    QCOMPARE(errorLogEntriesSince(mark), QStringList());
    for (int sale = 1; sale <= 3; ++sale)
        QCOMPARE(record(*worker, QStringLiteral("Item %1|1").arg(sale), 1), AccounterWorker::Recorded);
    const QString passed = logEntry(recordTransactionWhere, LogTexts::totalNearCap(QStringLiteral("19327352,83")));
    QCOMPARE(errorLogEntriesSince(mark), QStringList{passed});

    worker.reset();
    worker = startWorker(storage);
    QCOMPARE(record(*worker, QStringLiteral("Item 4|1"), -10), AccounterWorker::Recorded);
    QCOMPARE(
        errorLogEntriesSince(mark),
        QStringList({passed, logEntry(initAccounterWhere, LogTexts::totalNearCap(QStringLiteral("19327352,85")))}));
}

void TstAccounterWorker::transactionNumbersPastSevenDigits_data()
{
    QTest::addColumn<int>("startNumber");
    QTest::addColumn<QString>("startField");
    QTest::addColumn<QString>("nextField");
    QTest::addColumn<QString>("thirdField");

    // The documented rendering: the last seven digits.
    QTest::newRow("12,345,677") << 12345677 << QStringLiteral("2345677") << QStringLiteral("2345678")
                                << QStringLiteral("2345679");
    QTest::newRow("10,000,004") << 10000004 << QStringLiteral("0000004") << QStringLiteral("0000005")
                                << QStringLiteral("0000006");
    QTest::newRow("9,999,998") << 9999998 << QStringLiteral("9999998") << QStringLiteral("9999999")
                               << QStringLiteral("0000000");
}

void TstAccounterWorker::transactionNumbersPastSevenDigits()
{
    QFETCH(int, startNumber);
    QFETCH(QString, startField);
    QFETCH(QString, nextField);
    QFETCH(QString, thirdField);

    LedgerDirectories storage;
    QVERIFY(writeFile(storage.backupPath(), backupBytes(startNumber, 500)));
    SignatureStrategy1 signer;
    {
        auto worker = startWorker(storage);
        const QString first = lastLine(readFile(storage.ledgerPath()));
        QCOMPARE(first.left(48),
                 QStringLiteral("INTEGRITY;A;SN1            ;") + startField + QStringLiteral(";       5,00;"));
        QCOMPARE(first.toUtf8().size(), 56);

        QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 100), AccounterWorker::Recorded);
        const QByteArray ledger = readFile(storage.ledgerPath());
        QVERIFY(ledger.contains("\nA;SN1;" + QByteArray::number(startNumber + 1) + ";Tea;1;100;600;"));
        const QString next = lastLine(ledger);
        QCOMPARE(next.left(48),
                 QStringLiteral("INTEGRITY;A;SN1            ;") + nextField + QStringLiteral(";       6,00;"));
        QVERIFY(LedgerFormat::integrityLineValid(signer, next));
    }
    // After a restart the line verifies: no report, the next line follows.
    auto worker = startWorker(storage);
    QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 100), AccounterWorker::Recorded);
    const QByteArray ledger = readFile(storage.ledgerPath());
    QVERIFY(!ledger.contains(LogTexts::corruptionReport.toUtf8()));
    QCOMPARE(ledger,
             lines({headerLine(), transactionLine(startNumber + 1, QStringLiteral("Tea|1"), 100, 600),
                    transactionLine(startNumber + 2, QStringLiteral("Tea|1"), 100, 700),
                    integrityLine(700, startNumber + 2)}));
    QCOMPARE(lastLine(ledger).left(48),
             QStringLiteral("INTEGRITY;A;SN1            ;") + thirdField + QStringLiteral(";       7,00;"));
}

void TstAccounterWorker::numbersPastSevenDigitsWithoutTheBackup_data()
{
    QTest::addColumn<int>("startNumber");
    QTest::addColumn<int>("emptyFilesAfter"); // started by header changes, holding no transaction
    QTest::addColumn<QByteArray>("backup");   // what stands in for the backup file afterwards

    // The ledger ends at startNumber + 3, total 6,00.
    QTest::newRow("deleted") << 10000000 << 0 << QByteArray();
    QTest::newRow("deleted, shown digits 0000001") << 19999998 << 0 << QByteArray();
    QTest::newRow("an older copy") << 12345670 << 0 << backupBytes(12345671, 200);
    QTest::newRow("an older copy from before the wrap") << 9999997 << 0 << backupBytes(9999998, 200);
    QTest::newRow("cut to 12 bytes") << 10000000 << 0 << backupBytes(10000003, 600).left(12);
    QTest::newRow("deleted, one new file since") << 10000000 << 1 << QByteArray();
    QTest::newRow("deleted, two new files since") << 10000000 << 2 << QByteArray();
}

// Past 9,999,999 the integrity line shows a number's last seven digits only.
// Without a trusted backup file the number is read from the transaction line
// the integrity line follows, in the newest file or before it, so no number
// is handed out twice.
void TstAccounterWorker::numbersPastSevenDigitsWithoutTheBackup()
{
    QFETCH(int, startNumber);
    QFETCH(int, emptyFilesAfter);
    QFETCH(QByteArray, backup);

    LedgerDirectories storage;
    QVERIFY(writeFile(storage.backupPath(), backupBytes(startNumber, 0)));
    {
        auto worker = startWorker(storage);
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(record(*worker, QStringLiteral("Tea|%1").arg(i), 200), AccounterWorker::Recorded);
    }
    QString headers = defaultRawHeaders;
    for (int k = 1; k <= emptyFilesAfter; ++k) {
        headers += QStringLiteral("|Extra%1").arg(k);
        startWorker(storage, defaultSerial, headers);
    }
    QCOMPARE(ledgerEntries(storage).size(), emptyFilesAfter + 1);
    if (backup.isNull())
        QVERIFY(QFile::remove(storage.backupPath()));
    else
        QVERIFY(writeFile(storage.backupPath(), backup));

    auto worker = startWorker(storage, defaultSerial, headers);
    QStringList extraFields;
    for (int k = 0; k < headers.count(QLatin1Char('|')); ++k)
        extraFields << QStringLiteral("x");
    const QString text = extraFields.join(QLatin1Char('|'));
    QCOMPARE(record(*worker, QStringLiteral("Cake|") + text, 50), AccounterWorker::Recorded);
    const int next = startNumber + 4;
    QCOMPARE(readFile(storage.backupPath()).left(16), backupBytes(next, 650));
    QVERIFY2(readFile(storage.ledgerPath(emptyFilesAfter))
                 .endsWith(
                     lines({transactionLine(next, QStringLiteral("Cake|") + text, 50, 650), integrityLine(650, next)})),
             readFile(storage.ledgerPath(emptyFilesAfter)).constData());
}

// How the newest ledger file ends when the backup file is lost or cannot be
// trusted.
enum class LedgerEndKind { IntegrityLine, TornTail, TornTransaction, ReportOnly, HeaderOnlyFile, EmptyFile };
// What stands in for the backup file then.
enum class LostBackup { Missing, OlderCopy, CutShort, BadMagic, AheadByABatch };
Q_DECLARE_METATYPE(LedgerEndKind)
Q_DECLARE_METATYPE(LostBackup)

static QByteArray lostBackup(LostBackup kind, int number, int total)
{
    switch (kind) {
    case LostBackup::Missing:
        return QByteArray();
    case LostBackup::OlderCopy:
        return backupBytes(qMax(number - 2, 0), total - 400);
    case LostBackup::CutShort:
        return backupBytes(number, total).left(12);
    case LostBackup::BadMagic:
        return QByteArray(16, 'x');
    case LostBackup::AheadByABatch:
        return backupBytes(number + 128, total + 128 * 200);
    }
    return QByteArray();
}

void TstAccounterWorker::lostBackupAtEveryEnd_data()
{
    QTest::addColumn<int>("startNumber");
    QTest::addColumn<LedgerEndKind>("end");
    QTest::addColumn<LostBackup>("backup");
    const QList<QPair<const char*, LedgerEndKind>> ends{
        {"integrity line", LedgerEndKind::IntegrityLine},
        {"torn tail", LedgerEndKind::TornTail},
        {"torn transaction line", LedgerEndKind::TornTransaction},
        {"report without its integrity line", LedgerEndKind::ReportOnly},
        {"header-only newest file", LedgerEndKind::HeaderOnlyFile},
        {"empty newest file", LedgerEndKind::EmptyFile}};
    const QList<QPair<const char*, LostBackup>> backups{{"missing", LostBackup::Missing},
                                                        {"an older copy", LostBackup::OlderCopy},
                                                        {"cut short", LostBackup::CutShort},
                                                        {"bad magic", LostBackup::BadMagic},
                                                        {"ahead by a batch", LostBackup::AheadByABatch}};
    for (const int start : {0, 12345670}) {
        for (const auto& end : ends) {
            for (const auto& backup : backups)
                QTest::addRow("%s, backup %s, from %d", end.first, backup.first, start)
                    << start << end.second << backup.second;
        }
    }
}

// The ledger decides: whatever became of the backup file, and however the
// ledger ends, the next sale follows the ledger's last genuine record, past a
// number a torn line used up, with the total the ledger holds; numbering
// never restarts, and the backup file is rewritten to match.
void TstAccounterWorker::lostBackupAtEveryEnd()
{
    QFETCH(int, startNumber);
    QFETCH(LedgerEndKind, end);
    QFETCH(LostBackup, backup);

    LedgerDirectories storage;
    QVERIFY(writeFile(storage.backupPath(), backupBytes(startNumber, 0)));
    {
        auto worker = startWorker(storage);
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(record(*worker, QStringLiteral("Tea|%1").arg(i), 200), AccounterWorker::Recorded);
    }
    // The ledger now ends at startNumber + 3, total 6,00.
    int ledgerNumber = startNumber + 3;
    const int ledgerTotal = 600;
    const QByteArray ledger = readFile(storage.ledgerPath());
    QString headers = defaultRawHeaders;
    int newest = 0;
    switch (end) {
    case LedgerEndKind::IntegrityLine:
        break;
    case LedgerEndKind::TornTail:
        QVERIFY(writeFile(storage.ledgerPath(), ledger.left(ledger.size() - 20)));
        break;
    case LedgerEndKind::TornTransaction: {
        // The next transaction's line, cut short over the integrity line: its
        // number is used up.
        const QByteArray next = transactionLine(ledgerNumber + 1, QStringLiteral("Scone|1"), 200, 800).toUtf8();
        QVERIFY(writeFile(storage.ledgerPath(), ledger.left(ledger.size() - 57) + next.left(15)));
        ++ledgerNumber;
        break;
    }
    case LedgerEndKind::ReportOnly:
        QVERIFY(TestSupport::appendFile(storage.ledgerPath(), lines({LogTexts::corruptionReport})));
        break;
    case LedgerEndKind::HeaderOnlyFile:
        headers += QStringLiteral("|Extra");
        QVERIFY(writeFile(storage.ledgerPath(1), lines({headerLine(headers)})));
        newest = 1;
        break;
    case LedgerEndKind::EmptyFile:
        // Its header does not match: it is left as it is, and the next file
        // takes the sale.
        QVERIFY(writeFile(storage.ledgerPath(1), QByteArray()));
        newest = 2;
        break;
    }
    const QByteArray stand = lostBackup(backup, ledgerNumber, ledgerTotal);
    if (backup == LostBackup::Missing)
        QVERIFY(QFile::remove(storage.backupPath()));
    else
        QVERIFY(writeFile(storage.backupPath(), stand));

    auto worker = startWorker(storage, defaultSerial, headers);
    // Start-up already holds the ledger's counters.
    QCOMPARE(readFile(storage.backupPath()).left(16), backupBytes(ledgerNumber, ledgerTotal));
    const QString text = headers == defaultRawHeaders ? QStringLiteral("Cake|1") : QStringLiteral("Cake|1|x");
    QCOMPARE(record(*worker, text, 50), AccounterWorker::Recorded);
    const int next = ledgerNumber + 1;
    QCOMPARE(readFile(storage.backupPath()).left(16), backupBytes(next, ledgerTotal + 50));
    const QByteArray after = readFile(storage.ledgerPath(newest));
    QVERIFY2(after.endsWith(
                 lines({transactionLine(next, text, 50, ledgerTotal + 50), integrityLine(ledgerTotal + 50, next)})),
             after.constData());
}

// With the backup file lost, a start-up reads back over ten thousand files
// that hold nothing but their header (and, the first of them, an integrity
// line) to the last transaction, listing the directory once, and numbering
// carries on from it.
void TstAccounterWorker::lostBackupBehindManyEmptyFiles()
{
    LedgerDirectories storage;
    {
        auto worker = startWorker(storage);
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(record(*worker, QStringLiteral("Tea|%1").arg(i), 200), AccounterWorker::Recorded);
    }
    const QByteArray header = lines({headerLine()});
    for (int index = 1; index <= 10000; ++index)
        QVERIFY(writeFile(storage.ledgerPath(index), index == 1 ? header + lines({integrityLine(600, 3)}) : header));
    QVERIFY(QFile::remove(storage.backupPath()));

    auto worker = startWorker(storage);
    QCOMPARE(record(*worker, QStringLiteral("Cake|1"), 50), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.backupPath()).left(16), backupBytes(4, 650));
    QCOMPARE(readFile(storage.ledgerPath(10000)),
             header
                 + lines({LogTexts::corruptionReport, transactionLine(4, QStringLiteral("Cake|1"), 50, 650),
                          integrityLine(650, 4)}));
}

void TstAccounterWorker::rejectedRequest_data()
{
    QTest::addColumn<int>("startNumber");
    QTest::addColumn<int>("startTotal");
    QTest::addColumn<bool>("damaged"); // last line cut short before the request
    QTest::addColumn<QString>("rawText");
    QTest::addColumn<int>("amount");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("hasFollowUp");
    QTest::addColumn<int>("followUpAmount");

    // A U+0000 would cut the line short on disk.
    const QString withNull = QStringLiteral("Tea") + QChar(0) + QStringLiteral("|1");
    QTest::newRow("null character") << 0 << 0 << false << withNull << 100 << LogTexts::nullCharacter << true << 100;
    QTest::newRow("only a null character")
        << 0 << 0 << false << QString(QChar(0)) << 100 << LogTexts::nullCharacter << true << 100;
    QTest::newRow("null character at the end")
        << 3 << 30 << false << QStringLiteral("Tea|1") + QChar(0) << 100 << LogTexts::nullCharacter << true << 100;
    QTest::newRow("null character, damaged ledger")
        << 0 << 0 << true << withNull << 100 << LogTexts::nullCharacter << false << 0;
    // Outside the 32-bit range: refused, no undefined behaviour.
    QTest::newRow("total above INT_MAX") << 3 << INT_MAX - 5 << false << QStringLiteral("Tea|1") << 6
                                         << LogTexts::counterOverflow << true << 5;
    QTest::newRow("total INT_MAX plus INT_MAX")
        << 3 << INT_MAX << false << QStringLiteral("Tea|1") << INT_MAX << LogTexts::counterOverflow << true << 0;
    // Below -999,999,999 no integrity line can show the total.
    QTest::newRow("total below the lowest shown")
        << 3 << -999999995 << false << QStringLiteral("Tea|1") << -5 << LogTexts::counterOverflow << true << -4;
    QTest::newRow("total lowest shown plus INT_MIN")
        << 3 << -999999999 << false << QStringLiteral("Tea|1") << INT_MIN << LogTexts::counterOverflow << true << 0;
    QTest::newRow("number above INT_MAX")
        << INT_MAX << 0 << false << QStringLiteral("Tea|1") << 0 << LogTexts::counterOverflow << false << 0;
    QTest::newRow("overflow, damaged ledger")
        << 3 << INT_MAX << true << QStringLiteral("Tea|1") << 1 << LogTexts::counterOverflow << false << 0;
}

void TstAccounterWorker::rejectedRequest()
{
    QFETCH(int, startNumber);
    QFETCH(int, startTotal);
    QFETCH(bool, damaged);
    QFETCH(QString, rawText);
    QFETCH(int, amount);
    QFETCH(QString, message);
    QFETCH(bool, hasFollowUp);
    QFETCH(int, followUpAmount);

    LedgerDirectories storage;
    QVERIFY(writeFile(storage.backupPath(), backupBytes(startNumber, startTotal)));
    auto worker = startWorker(storage);
    if (damaged) {
        QByteArray ledger = readFile(storage.ledgerPath());
        ledger.chop(1);
        QVERIFY(writeFile(storage.ledgerPath(), ledger));
    }
    const QByteArray ledger = readFile(storage.ledgerPath());
    const QByteArray backup = readFile(storage.backupPath());

    const auto mark = errorLogMark(storage.ledgerDirectory());
    QCOMPARE(record(*worker, rawText, amount), AccounterWorker::Rejected);
    QCOMPARE(errorLogEntriesSince(mark), QStringList{logEntry(recordTransactionWhere, message)});
    QCOMPARE(readFile(storage.ledgerPath()), ledger);
    QCOMPARE(readFile(storage.backupPath()), backup);

    if (hasFollowUp) {
        // The counters did not move in memory either.
        QVERIFY(record(*worker, QStringLiteral("Tea|1"), followUpAmount) != AccounterWorker::Rejected);
        QCOMPARE(readFile(storage.backupPath()), backupBytes(startNumber + 1, startTotal + followUpAmount));
    }
}

void TstAccounterWorker::lineBreaksAreJudgedInTheLine_data()
{
    QTest::addColumn<char>("separator");
    QTest::addColumn<QChar>("otherBreak");
    QTest::addColumn<QString>("otherMessage");

    // The host's separator becomes ";" in the line: a separator that is
    // itself a line feed or a zero character breaks nothing there, in the
    // texts as in the header. The other one still would.
    QTest::newRow("line feed as separator") << '\n' << QChar(0) << LogTexts::nullCharacter;
    QTest::newRow("zero character as separator") << '\0' << QChar(QLatin1Char('\n')) << LogTexts::lineFeed;
    QTest::newRow("ordinary separator") << '|' << QChar(QLatin1Char('\n')) << LogTexts::lineFeed;
}

void TstAccounterWorker::lineBreaksAreJudgedInTheLine()
{
    QFETCH(char, separator);
    QFETCH(QChar, otherBreak);
    QFETCH(QString, otherMessage);

    LedgerDirectories storage;
    const QString join{QChar(QLatin1Char(separator))};
    const auto mark = errorLogMark(storage.ledgerDirectory());
    AccounterWorker worker(storage.ledgerDirectory(), storage.backupDirectory(), defaultSerial, separator,
                           QStringLiteral("Item") + join + QStringLiteral("Quantity"));
    QCOMPARE(record(worker, QStringLiteral("Tea") + join + QStringLiteral("2"), 250), AccounterWorker::Recorded);
    QCOMPARE(record(worker, QStringLiteral("Tea") + otherBreak + QStringLiteral("x"), 250), AccounterWorker::Rejected);
    QCOMPARE(errorLogEntriesSince(mark), QStringList{logEntry(recordTransactionWhere, otherMessage)});

    const QList<QByteArray> lines = TestSupport::fileLines(storage.ledgerPath());
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0),
             QByteArray("PROTOCOL;SERIAL;TRANSACTION NUMBER;Item;Quantity;TAXABLE AMOUNT;TOTAL "
                        "TAXABLE;AUTHENTICATION"));
    QVERIFY2(lines.at(1).startsWith("A;SN1;1;Tea;2;250;250;"), lines.at(1).constData());
}

void TstAccounterWorker::serialNumberStaysOneField_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("plain") << QStringLiteral("SN-42") << QStringLiteral("SN-42") << QStringList();
    // A ";" would make every line split one field further than its header.
    QTest::newRow("field separator") << QStringLiteral("SN;4;2") << QStringLiteral("SN 4 2")
                                     << QStringList{LogTexts::serialSeparatorReplaced};
    QTest::newRow("line feed and field separator")
        << QStringLiteral("SN\n4;2") << QStringLiteral("SN 4 2")
        << QStringList{LogTexts::serialLineBreakReplaced, LogTexts::serialSeparatorReplaced};
}

// The same replacement at every start keeps the serial number one field in
// every line, and the same in all of them.
void TstAccounterWorker::serialNumberStaysOneField()
{
    QFETCH(QString, serial);
    QFETCH(QString, stored);
    QFETCH(QStringList, messages);

    LedgerDirectories storage;
    for (int start = 0; start < 2; ++start) {
        const auto mark = errorLogMark(storage.ledgerDirectory());
        auto worker = startWorker(storage, serial);
        QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 100), AccounterWorker::Recorded);
        QStringList expected;
        for (const QString& message : messages)
            expected << logEntry(LogTexts::workerConstructorWhere, message);
        QCOMPARE(errorLogEntriesSince(mark), expected);
    }
    const QList<QByteArray> lines = TestSupport::fileLines(storage.ledgerPath());
    QCOMPARE(lines.size(), 4);
    for (int i = 1; i <= 2; ++i) {
        const QList<QByteArray> fields = lines.at(i).split(';');
        QCOMPARE(fields.size(), 8);
        QCOMPARE(QString::fromUtf8(fields.at(1)), stored);
    }
    QCOMPARE(QString::fromUtf8(lines.at(3).split(';').value(2)).trimmed(), stored);
}

// --- Writes that fail for real ---------------------------------------------------

// A file size limit below the header's length: no new file can cure it. At
// most one new file is started; the requests fail until the limit is raised,
// and then the same file gets its header and the sale.
void TstAccounterWorker::headerThatDoesNotFitStartsOneFile()
{
    LedgerDirectories storage;
    {
        auto worker = startWorker(storage);
        QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 100), AccounterWorker::Recorded);
    }
    const QByteArray first = readFile(storage.ledgerPath());
    const QString otherHeaders = QStringLiteral("Item|Quantity|Price");

    FileSizeLimit limit;
    QVERIFY(limit.set(20));

    auto worker = startWorker(storage, defaultSerial, otherHeaders);
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(record(*worker, QStringLiteral("Cake|%1|3,00").arg(i), 300), AccounterWorker::WriteFailed);
    QCOMPARE(ledgerEntries(storage),
             QStringList({QStringLiteral("accounting.csv"), QStringLiteral("accounting.errors"),
                          QStringLiteral("accounting1.csv")}));
    QCOMPARE(readFile(storage.ledgerPath(1)), headerLine(otherHeaders).toUtf8().left(20));
    QVERIFY(limit.restore());

    QCOMPARE(record(*worker, QStringLiteral("Milk|1|0,90"), 90), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.ledgerPath()), first);
    QCOMPARE(readFile(storage.ledgerPath(1)),
             lines({headerLine(otherHeaders), transactionLine(2, QStringLiteral("Milk|1|0,90"), 90, 190),
                    integrityLine(190, 2)}));
}

// The process's file size limit at the ledger's size (EFBIG): a file that can
// no longer grow would fail every request from then on. It is closed with a
// log line, left as the failed write left it, and the next request starts
// the next file, above the number the failed one used up.
void TstAccounterWorker::ledgerThatCannotGrowIsFollowedByANewFile()
{
    LedgerDirectories storage;
    auto worker = startWorker(storage);
    // The limit is the process's: the error log must stay below it, so the
    // ledger is made larger than the log first.
    const QString longText = QStringLiteral("Tea|")
        + QString(int(QFileInfo(TestSupport::errorLogPath(storage.ledgerDirectory())).size()) + 65536,
                  QLatin1Char('t'));
    QCOMPARE(record(*worker, longText, 100), AccounterWorker::Recorded);
    const QByteArray before = readFile(storage.ledgerPath());

    FileSizeLimit limit;
    QVERIFY(limit.set(before.size()));

    const auto mark = errorLogMark(storage.ledgerDirectory());
    QCOMPARE(record(*worker, QStringLiteral("Cake|1 with a text longer than the integrity line it replaces"), 50),
             AccounterWorker::WriteFailed);
    const QByteArray afterFailure = readFile(storage.ledgerPath());
    QCOMPARE(afterFailure.size(), before.size());
    QCOMPARE(errorLogEntriesSince(mark),
             QStringList({logEntry(writeToCSVWhere,
                                   LogTexts::cannotWrite(storage.ledgerPath(), QStringLiteral("File too large"))),
                          logEntry(writeToCSVWhere, LogTexts::csvCannotGrow(storage.ledgerPath()))}));

    // The torn line of number 2 used it up; its amount is not in the total.
    QCOMPARE(record(*worker, QStringLiteral("Milk|1"), 30), AccounterWorker::Recorded);
    QCOMPARE(readFile(storage.ledgerPath()), afterFailure);
    QCOMPARE(readFile(storage.ledgerPath(1)),
             lines({headerLine(), transactionLine(3, QStringLiteral("Milk|1"), 30, 130), integrityLine(130, 3)}));
}

void TstAccounterWorker::writeFailsForReal_data()
{
    QTest::addColumn<QString>("medium");
    // A tmpfs of four pages, filled up: the ledger cannot grow (ENOSPC).
    // (A file that cannot grow past a size limit, EFBIG, is followed by a
    // new one instead: ledgerThatCannotGrowIsFollowedByANewFile.)
    QTest::newRow("full tmpfs") << QStringLiteral("tmpfs");
}

// The first request's line fits where the integrity line was and is
// written whole and synced: it is recorded, though the integrity line after
// it cannot be written. The second cannot even report the torn end and
// records nothing: WriteFailed. Once writes succeed again, the torn end is
// reported and every complete line before it is kept.
void TstAccounterWorker::writeFailsForReal()
{
    QFETCH(QString, medium);

    LedgerDirectories storage;
    QTemporaryDir mountPoint;
    QVERIFY2(mountPoint.isValid(), qPrintable(mountPoint.errorString()));
    ScratchMount mount(mountPoint.path());
    QString csvDirectory = storage.ledgerDirectory();
    if (medium == QLatin1String("tmpfs")) {
        if (::geteuid() != 0)
            QSKIP("mounting a tmpfs needs root");
        if (!mount.mountTmpfs(qint64(16) * 1024))
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: ") + mount.errorString()));
        csvDirectory = mount.path();
    }
    const QString ledgerPath = csvDirectory + QStringLiteral("/accounting.csv");

    // A ledger of exactly one page: header, one long transaction, integrity.
    const int fixedSize = static_cast<int>(headerLine().toUtf8().size()) + 1 + 57 + 1;
    QString host;
    while (transactionLine(1, host, 0, 0).toUtf8().size() < 4096 - fixedSize)
        host += QLatin1Char('x');
    QCOMPARE(transactionLine(1, host, 0, 0).toUtf8().size(), 4096 - fixedSize);

    auto worker = std::make_unique<AccounterWorker>(csvDirectory, storage.backupDirectory(), defaultSerial,
                                                    hostSeparator, defaultRawHeaders);
    QCOMPARE(record(*worker, host, 0), AccounterWorker::Recorded);
    const QByteArray healthy = readFile(ledgerPath);
    QCOMPARE(healthy.size(), 4096);

    // Block the ledger from growing.
    const QString filler = csvDirectory + QStringLiteral("/filler");
    rlimit previousLimit{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &previousLimit) == 0);
    void (*previousHandler)(int) = SIG_DFL;
    auto block = [&] {
        if (medium == QLatin1String("tmpfs"))
            return fillFileSystem(csvDirectory) == filler;
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previousLimit;
        limit.rlim_cur = 4096;
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
    auto unblock = [&] {
        if (medium == QLatin1String("tmpfs"))
            return QFile::remove(filler);
        const bool restored = ::setrlimit(RLIMIT_FSIZE, &previousLimit) == 0;
        std::signal(SIGXFSZ, previousHandler);
        return restored;
    };

    QVERIFY(block());
    const Status firstStatus = record(*worker, QStringLiteral("Tea|1"), 100);
    const QByteArray afterFirst = readFile(ledgerPath);
    const Status secondStatus = record(*worker, QStringLiteral("Tea|2"), 100);
    const QByteArray afterSecond = readFile(ledgerPath);
    QVERIFY(unblock());

    QCOMPARE(firstStatus, AccounterWorker::Recorded);
    QCOMPARE(secondStatus, AccounterWorker::WriteFailed);
    // The backup file (elsewhere) took the first request's counters.
    QCOMPARE(readFile(storage.backupPath()), backupBytes(2, 100));
    QVERIFY(afterFirst.contains(lines({transactionLine(2, QStringLiteral("Tea|1"), 100, 100)})));
    // Only the verified integrity line was written over.
    QCOMPARE(afterFirst.size(), 4096);
    QVERIFY(afterFirst.startsWith(healthy.left(healthy.size() - 57)));
    QCOMPARE(afterSecond, afterFirst);

    // Space again: the damage is reported, nothing stored is lost, and the
    // number 2, whose line is in the ledger, is not handed out again.
    QCOMPARE(record(*worker, QStringLiteral("Tea|3"), 100), AccounterWorker::Recorded);
    const QByteArray repaired = readFile(ledgerPath);
    QVERIFY(repaired.startsWith(afterSecond));
    QCOMPARE(repaired,
             afterDamage(afterSecond)
                 + lines({transactionLine(3, QStringLiteral("Tea|3"), 100, 200), integrityLine(200, 3)}));
    QCOMPARE(readFile(storage.backupPath()), backupBytes(3, 200));
    worker.reset();
}

// The backup file alone cannot be written: its directory is on a tmpfs that
// is full before the file gets its first page. Without stored counters a
// ledger line would carry a number that a restart hands out again, so none
// is written, and the counters go back to what they were.
void TstAccounterWorker::backupWriteFailsForReal()
{
    if (::geteuid() != 0)
        QSKIP("mounting a tmpfs needs root");
    LedgerDirectories storage;
    QTemporaryDir mountPoint;
    QVERIFY2(mountPoint.isValid(), qPrintable(mountPoint.errorString()));
    ScratchMount mount(mountPoint.path());
    if (!mount.mountTmpfs(qint64(16) * 1024))
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: ") + mount.errorString()));

    const QString filler = fillFileSystem(mount.path());
    QVERIFY(!filler.isEmpty());
    const QString backup = mount.path() + QStringLiteral("/secureBackup.bin");

    auto worker = std::make_unique<AccounterWorker>(storage.ledgerDirectory(), mount.path(), defaultSerial,
                                                    hostSeparator, defaultRawHeaders);
    QCOMPARE(readFile(backup), QByteArray()); // created, but its counters did not fit
    QCOMPARE(record(*worker, QStringLiteral("Tea|1"), 250), AccounterWorker::WriteFailed);
    QCOMPARE(readFile(backup), QByteArray());
    QCOMPARE(readFile(storage.ledgerPath()), lines({headerLine(), integrityLine(0, 0)}));

    // Space again: the next transaction takes the number that was not used.
    QVERIFY(QFile::remove(filler));
    QCOMPARE(record(*worker, QStringLiteral("Cake|1"), 100), AccounterWorker::Recorded);
    QCOMPARE(readFile(backup), backupBytes(1, 100));
    QCOMPARE(readFile(storage.ledgerPath()),
             lines({headerLine(), transactionLine(1, QStringLiteral("Cake|1"), 100, 100), integrityLine(100, 1)}));
    worker.reset();
}

// --- Meta-type registration ---------------------------------------------------

void TstAccounterWorker::recordingStatusMetaType()
{
    LedgerDirectories storage;
    auto worker = startWorker(storage);

    const int id = qMetaTypeId<AccounterWorker::RecordingStatus>();
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QCOMPARE(QMetaType::fromName("AccounterWorker::RecordingStatus").id(), id);
#else
    QCOMPARE(QMetaType::type("AccounterWorker::RecordingStatus"), id);
#endif

    const QMetaEnum statuses = QMetaEnum::fromType<AccounterWorker::RecordingStatus>();
    QCOMPARE(statuses.keyCount(), 6);
    QCOMPARE(statuses.keyToValue("Recorded"), 0);
    QCOMPARE(statuses.keyToValue("EmptyTransaction"), 1);
    QCOMPARE(statuses.keyToValue("WriteFailed"), 2);
    QCOMPARE(statuses.keyToValue("Rejected"), 3);
    QCOMPARE(statuses.keyToValue("LedgerUnavailable"), 4);
    QCOMPARE(statuses.keyToValue("OutcomeUnknown"), 5);

    const QMetaObject& meta = AccounterWorker::staticMetaObject;
    QVERIFY(meta.indexOfSignal("transactionRecorded(AccounterWorker::RecordingStatus)") >= 0);
    QVERIFY(meta.indexOfSlot("recordTransaction(QString,int)") >= 0);

    // A queued connection made by signature, as the controller's, carries it.
    StatusReceiver receiver;
    QVERIFY(QObject::connect(worker.get(), SIGNAL(transactionRecorded(AccounterWorker::RecordingStatus)), &receiver,
                             SLOT(onTransactionRecorded(AccounterWorker::RecordingStatus)), Qt::QueuedConnection));
    worker->recordTransaction(QStringLiteral("Tea|1"), 250);
    worker->recordTransaction(QString(), 0);
    // Both statuses were posted to this thread before the calls returned.
    QCoreApplication::processEvents();
    QCOMPARE(receiver.received, (QList<int>{AccounterWorker::Recorded, AccounterWorker::EmptyTransaction}));
}

// --- Cost: nothing reads the whole ledger ---------------------------------------

void TstAccounterWorker::largeLedgerIsNotReadWhole_data()
{
    QTest::addColumn<LargeLedger>("layout");
    QTest::addColumn<qint64>("holeSize");

    const qint64 gibibyte = qint64(1) << 30;
    // header, 1 GiB of zeros, then a line feed and a valid integrity line
    QTest::newRow("healthy, 1 GiB") << LargeLedger::Healthy << gibibyte;
    // the same with its integrity line cut short
    QTest::newRow("torn tail, 1 GiB") << LargeLedger::TornTail << gibibyte;
    // header and integrity line, then 1 GiB of zeros and no line feed
    QTest::newRow("zero-filled tail, 1 GiB") << LargeLedger::ZeroFilledTail << gibibyte;
    // the first line itself is the hole: 64 MiB of zeros, then a line feed
    // and an integrity line; the header cannot match
    QTest::newRow("zero-filled first line, 64 MiB") << LargeLedger::ZeroFilledFirstLine << (qint64(64) << 20);
}

void TstAccounterWorker::largeLedgerIsNotReadWhole()
{
    QFETCH(LargeLedger, layout);
    QFETCH(qint64, holeSize);
    if (bytesReadByProcess() < 0)
        QSKIP("no /proc/self/io to count the bytes read");

    LedgerDirectories storage;
    const QString path = storage.ledgerPath();
    const QByteArray header = lines({headerLine()});
    const QByteArray integrity = lines({integrityLine(0, 0)});
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (layout != LargeLedger::ZeroFilledFirstLine)
            QVERIFY(file.write(header) == header.size());
        if (layout == LargeLedger::ZeroFilledTail)
            QVERIFY(file.write(integrity) == integrity.size());
        QVERIFY(file.resize(file.size() + holeSize)); // a sparse hole of zeros
        QVERIFY(file.seek(file.size()));
        const QByteArray last = layout == LargeLedger::TornTail ? "\n" + integrity.left(integrity.size() - 10)
            : layout == LargeLedger::ZeroFilledTail             ? QByteArray()
                                                                : "\n" + integrity;
        QVERIFY(file.write(last) == last.size());
    }
    const qint64 sizeBefore = QFileInfo(path).size();
    const QByteArray tailBefore = readTail(path, 100);

    const qint64 readBefore = bytesReadByProcess();
    auto worker = startWorker(storage);
    const Status status = record(*worker, QStringLiteral("Tea|1"), 250);
    const qint64 bytesRead = bytesReadByProcess() - readBefore;

    QCOMPARE(status, AccounterWorker::Recorded);
    const QByteArray added = lines({transactionLine(1, QStringLiteral("Tea|1"), 250, 250), integrityLine(250, 1)});
    if (layout == LargeLedger::Healthy) {
        QCOMPARE(QFileInfo(path).size(), sizeBefore - 57 + added.size());
        QCOMPARE(readTail(path, added.size() + 1), "\n" + added);
    } else if (layout == LargeLedger::ZeroFilledFirstLine) {
        QCOMPARE(QFileInfo(path).size(), sizeBefore);
        QCOMPARE(readTail(path, 100), tailBefore);
        QCOMPARE(readFile(storage.ledgerPath(1)), header + added);
    } else {
        const QByteArray report = "\n" + lines({LogTexts::corruptionReport});
        QCOMPARE(QFileInfo(path).size(), sizeBefore + report.size() + added.size());
        QCOMPARE(readTail(path, 100 + report.size() + added.size()), tailBefore + report + added);
    }
    QCOMPARE(readHead(path, 20), (layout == LargeLedger::ZeroFilledFirstLine ? QByteArray(20, '\0') : header.left(20)));

    // Start-up and recording read a few lines, not the file.
    QVERIFY2(bytesRead < (qint64(1) << 20),
             qPrintable(QStringLiteral("%1 bytes read for a file of %2 bytes").arg(bytesRead).arg(sizeBefore)));
}

QTEST_GUILESS_MAIN(TstAccounterWorker)

#include "tst_accounterworker.moc"
