// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// The store behind the recording worker: discovery and naming of ledger
// files, creation of the next one, each of its writes reaching the ledger
// through the right operation, writes that the device refuses, and the
// 16-byte backup file with its failure reports. The positioned reads and
// writes themselves are LedgerFile's (tst_ledgerfile).
//
// The error log is pinned to a directory of this process (TestSupport), so
// the reports of "bad magic", "bad version" and a failed sync can be read back
// with their exact "where" texts.

#include "backuprecord.h"
#include "ledgerdirectories.h"
#include "ledgerdirectory.h"
#include "ledgerstore.h"
#include "logtexts.h"
#include "scratchmount.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>

using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerStore;

using LogTexts::createNewCSVFileWhere;
using LogTexts::readBackupValuesWhere;
using LogTexts::writeBackupValuesWhere;
using LogTexts::writeToCSVWhere;
using TestSupport::LedgerDirectories;
using TestSupport::readFile;
using TestSupport::ScratchMount;
using TestSupport::writeFile;

namespace {

// The size is handed to every LedgerStore built in these tests and is also the length of the
// filler integrity lines below, so the two cannot drift apart. A line with its line feed takes 57
// bytes in a file.
constexpr int lineSize = 56;

// Index 0 is spelled without a number; the numbered names start at accounting1.csv.
const QString ledger0 = QStringLiteral("accounting.csv");
// The path is joined from this name where a test needs to look at the file behind the store's
// back, rather than taken from backupPath().
const QString backupName = QStringLiteral("secureBackup.bin");

// What stands in for an integrity line where only its size matters.
const QByteArray integrityBytes(lineSize, 'i');
// The integrity line an appended transaction line is followed by.
const QByteArray appendedIntegrityLine = QByteArray(lineSize, 'a') + '\n';

// The store's ledger writes.
enum class LedgerWrite { Headers, TransactionLine, IntegrityLine, Error, AppendTransactionLine };

// The tests of a closed ledger loop over this list to show that each write is refused. The
// compiler does not tie it to the enumeration, so a new enumerator has to be added here by hand or
// those loops pass it by.
const QList<LedgerWrite> allWrites = {LedgerWrite::Headers, LedgerWrite::TransactionLine, LedgerWrite::IntegrityLine,
                                      LedgerWrite::Error, LedgerWrite::AppendTransactionLine};

// Gives the failure messages of the loops over allWrites the name of the store method that was
// called, since QVERIFY2 on its own would show the same expression for each round.
QString nameOf(LedgerWrite write)
{
    // There is no default label, so that the compiler can still warn about an enumerator without a
    // case.
    switch (write) {
    case LedgerWrite::Headers:
        return QStringLiteral("writeHeaders");
    case LedgerWrite::TransactionLine:
        return QStringLiteral("writeTransactionLine");
    case LedgerWrite::IntegrityLine:
        return QStringLiteral("writeIntegrityLine");
    case LedgerWrite::Error:
        return QStringLiteral("writeError");
    case LedgerWrite::AppendTransactionLine:
        return QStringLiteral("appendTransactionLine");
    }
    // Reached only by a value outside the enumeration; the return also satisfies compilers that
    // demand one after the switch.
    return QString();
}

// Each write given a line as text. A write this switch lacks is named by the
// compiler's -Wswitch, so no write can fall through unseen.
bool writeWith(LedgerStore& files, LedgerWrite write, const QString& text)
{
    // The bool of the store method is passed on unchanged, so a test can expect success or refusal
    // without knowing which write it runs.
    switch (write) {
    case LedgerWrite::Headers:
        return files.writeHeaders(text);
    case LedgerWrite::TransactionLine:
        return files.writeTransactionLine(text);
    case LedgerWrite::IntegrityLine:
        return files.writeIntegrityLine(text);
    case LedgerWrite::Error:
        return files.writeError(text);
    case LedgerWrite::AppendTransactionLine:
        // An append consists of two lines, and what counts as its outcome here is the
        // integrityLine member of the result, the second of the two. The integrity line is a fixed
        // one, so that the expected file content can be spelled out in the tables.
        return files.appendTransactionLine(text, appendedIntegrityLine).integrityLine;
    }
    // False reads as a refused write for a value outside the enumeration.
    return false;
}

// A write of the store, to the ledger or to the backup file, as a table cell.
using StoreWrite = std::function<bool(LedgerStore&)>;

// Hidden and system entries are listed too, so a stray dot file or a dangling link would show up
// in the checks that nothing was created. Only "." and ".." are left out.
QStringList entriesOf(const QString& directory)
{
    // QDir::Hidden adds names with a leading dot, and QDir::System adds what is neither a plain
    // file nor a directory, such as sockets and broken links.
    return QDir(directory).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Builds a 16-byte backup file by hand, so that rows with a wrong magic or version can be made and
// do not depend on BackupRecord's own encoder. The parameters stand in file order: number comes
// before total, while the store's methods take total first.
QByteArray backupBytes(quint32 magic, quint32 version, quint32 number, quint32 total)
{
    QByteArray bytes;
    // Each value is written with its highest byte first, whatever the byte order of the machine.
    // The conversion to char keeps the low eight bits of the shifted value: 300 is 0x0000012c and
    // gives 00 00 01 2c.
    for (quint32 value : {magic, version, number, total}) {
        bytes.append(char(value >> 24));
        bytes.append(char(value >> 16));
        bytes.append(char(value >> 8));
        bytes.append(char(value));
    }
    return bytes;
}

// The content that writeBackupValues(300, 7) must produce: magic, version 100 (0x64), number 7,
// total 300 (0x12c). It is written out in hex so that a change in the order of fields or bytes
// cannot go unnoticed on both the writing and the reading side.
const QByteArray validBackup = QByteArray::fromHex("00a1b2c3"
                                                   "00000064"
                                                   "00000007"
                                                   "0000012c");

// Creates a lower-case file and asks for it in upper case: if that name exists as well, the file
// system ignores case. The directory must be writable.
bool caseSensitiveFileSystem(const QString& directory)
{
    const QString lower = directory + QStringLiteral("/case-probe");
    writeFile(lower, "x");
    const bool sensitive = !QFileInfo::exists(directory + QStringLiteral("/CASE-PROBE"));
    // The probe has to go before the caller counts the entries of the same directory.
    QFile::remove(lower);
    return sensitive;
}

} // namespace

// QTest::addColumn and QFETCH carry the cells of a table in QVariants, which need the type to be
// known to Qt's meta-type system. The macro specialises a Qt template and therefore stands outside
// the unnamed namespace.
Q_DECLARE_METATYPE(LedgerWrite)
Q_DECLARE_METATYPE(StoreWrite)

class TestLedgerStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    // Names and discovery
    void fileNames();
    void emptyCsvDirectory();
    // Qt Test pairs slots by name: this one fills the table, and newestLedgerFile() then runs once
    // for each row. The same holds for the other slots ending in _data.
    void newestLedgerFile_data();
    void newestLedgerFile();
    void missingDirectory();
    void createNewCSVFileSequence();
    void createNewCSVFileKeepsExistingContent();
    void noIndexPastTheLargest();
    void createNewCSVFileClosesTheCurrentFile();
    void subDirectoryNamedLikeALedger();
    void readOnlyDirectory();

    // Ledger writes
    void storeWrites_data();
    void storeWrites();
    void writeToFullFileSystem();

    // Counter backup file
    void openBackupFileCreatesTheFile();
    void openBackupFileKeepsContent();
    void openBackupFileInMissingDirectory();
    void writeBackupValues_data();
    void writeBackupValues();
    void badBackupContent_data();
    void badBackupContent();
    void truncatedBackup_data();
    void truncatedBackup();
    void backupTailNeverTouched();
    void backupOnClosedFile();
};

// ---------------------------------------------------------------------------
// Names and discovery

void TestLedgerStore::fileNames()
{
    // Two different directories are used, so that a ledger path built from the backup directory,
    // or the reverse, would be noticed.
    LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QDir directory(directories.ledgerDirectory());
    const QDir backups(directories.backupDirectory());
    LedgerStore files(lineSize, directory.path(), backups.path());
    // ledgerPathOf() computes a path for any index, whether or not such a file exists; the
    // directory is still empty here.
    QCOMPARE(files.ledgerPathOf(0), directory.path() + QStringLiteral("/accounting.csv"));
    QCOMPARE(files.ledgerPathOf(1), directory.path() + QStringLiteral("/accounting1.csv"));
    QCOMPARE(files.ledgerPathOf(12), directory.path() + QStringLiteral("/accounting12.csv"));
    QCOMPARE(files.backupPath(), backups.path() + QStringLiteral("/secureBackup.bin"));
    // The static function returns the bare file name, without a directory.
    QCOMPARE(LedgerDirectory::fileName(0), QStringLiteral("accounting.csv"));
    QCOMPARE(LedgerDirectory::fileName(5), QStringLiteral("accounting5.csv"));
    // An empty directory: nothing named, nothing exists, no file created.
    QCOMPARE(files.ledgerPath(), QString());
    QVERIFY(!files.ledgerExists());
    QVERIFY(!files.backupExists());
    QCOMPARE(entriesOf(directory.path()), QStringList());
    QCOMPARE(entriesOf(backups.path()), QStringList());

    // Paths are joined with "/" and never normalised.
    LedgerStore trailing(lineSize, QStringLiteral("some/dir/"), QStringLiteral("back/"));
    QCOMPARE(trailing.ledgerPathOf(0), QStringLiteral("some/dir//accounting.csv"));
    QCOMPARE(trailing.ledgerPathOf(3), QStringLiteral("some/dir//accounting3.csv"));
    QCOMPARE(trailing.backupPath(), QStringLiteral("back//secureBackup.bin"));
}

// An empty csvDirectory names files in the root directory, while discovery
// lists the process's current directory.
void TestLedgerStore::emptyCsvDirectory()
{
    // Discovery with an empty path looks at the process's current directory, so the test prepares
    // one that holds a single ledger with index 5.
    QTemporaryDir current;
    QVERIFY2(current.isValid(), qPrintable(current.errorString()));
    QVERIFY(writeFile(current.filePath(QStringLiteral("accounting5.csv")), "x\n"));
    // The current directory belongs to the whole process and would otherwise stay changed for the
    // tests that follow.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(current.path()));
    // Both the static lookup and the constructor below must run while the prepared directory is
    // the current one, because the constructor does its own discovery.
    const int index = LedgerDirectory::lastIndexOnDisk(QString());
    LedgerStore files(lineSize, QString(), QString());
    QVERIFY(QDir::setCurrent(previous));

    // The comparisons wait until the old directory is back: a failing QCOMPARE returns from the
    // function at once and would skip the restoring.
    QCOMPARE(index, 5);
    // The index comes from the current directory, but the path is the empty directory name, "/"
    // and the file name, which points to the root. Nothing is opened or created there.
    QCOMPARE(files.ledgerPath(), QStringLiteral("/accounting5.csv"));
    QCOMPARE(files.ledgerPathOf(0), QStringLiteral("/accounting.csv"));
    QCOMPARE(files.backupPath(), QStringLiteral("/secureBackup.bin"));
}

// Each row gives the entries to create and what must follow from them. The index is the highest
// number discovery accepts, or -1 for none; the current name is composed again from that index, so
// it can differ from the name found on disk; and the next name belongs to the index plus one.
void TestLedgerStore::newestLedgerFile_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("current"); // name set by the constructor, "" for none
    QTest::addColumn<bool>("exists");     // CSVExists() after construction
    QTest::addColumn<QString>("next");    // what createNewCSVFile() creates

    // cppcheck-suppress unassignedVariable ; the empty list of the rows without files or directories
    const QStringList none;
    // With nothing found the index is -1, so the next one is 0 and the first file is
    // accounting.csv.
    QTest::newRow("empty directory") << none << none << -1 << QString() << false << "accounting.csv";
    QTest::newRow("accounting.csv") << QStringList{QStringLiteral("accounting.csv")} << none << 0 << "accounting.csv"
                                    << true << "accounting1.csv";
    // Gaps are not filled: 1 and 2 are free, yet the next file after 3 is accounting4.csv.
    QTest::newRow("accounting.csv and accounting3.csv")
        << QStringList{QStringLiteral("accounting.csv"), QStringLiteral("accounting3.csv")} << none << 3
        << "accounting3.csv" << true << "accounting4.csv";
    // A written 0 is not accepted as a number, because index 0 is spelled accounting.csv. The file
    // is passed over and the next ledger gets index 0.
    QTest::newRow("only accounting0.csv")
        << QStringList{QStringLiteral("accounting0.csv")} << none << -1 << QString() << false << "accounting.csv";
    // The text 007 is read as 7, and the store then names accounting7.csv, which is not on disk.
    // The index is used up all the same, so the next file is accounting8.csv.
    QTest::newRow("only accounting007.csv") << QStringList{QStringLiteral("accounting007.csv")} << none << 7
                                            << "accounting7.csv" << false << "accounting8.csv";
    // Discovery ignores case and finds index 0, while the composed name is in lower case. Where
    // case matters, that file does not exist.
    QTest::newRow("only ACCOUNTING.CSV") << QStringList{QStringLiteral("ACCOUNTING.CSV")} << none << 0
                                         << "accounting.csv" << false << "accounting1.csv";
    // The same with a number: index 7 is taken from the mixed-case name, and the store looks for
    // the lower-case one.
    QTest::newRow("only Accounting7.CSV") << QStringList{QStringLiteral("Accounting7.CSV")} << none << 7
                                          << "accounting7.csv" << false << "accounting8.csv";
    // Letters in the place of the number make the name none of the ledger's.
    QTest::newRow("only accountingX.csv")
        << QStringList{QStringLiteral("accountingX.csv")} << none << -1 << QString() << false << "accounting.csv";
    // A negative number is parsed but not accepted, so it can neither become the current index nor
    // lead to a next one of -1.
    QTest::newRow("only accounting-2.csv")
        << QStringList{QStringLiteral("accounting-2.csv")} << none << -1 << QString() << false << "accounting.csv";
    // Discovery does not ask whether an entry is a file. The directory takes index 9 and its name
    // exists, so the next ledger has to be accounting10.csv.
    QTest::newRow("sub-directory accounting9.csv") << none << QStringList{QStringLiteral("accounting9.csv")} << 9
                                                   << "accounting9.csv" << true << "accounting10.csv";
    // Sorted as text, accounting9.csv would come last; compared as numbers, 10 is the largest.
    QTest::newRow("numbers, not text order")
        << QStringList{QStringLiteral("accounting2.csv"), QStringLiteral("accounting10.csv"),
                       QStringLiteral("accounting9.csv")}
        << none << 10 << "accounting10.csv" << true << "accounting11.csv";
    // The names with 0, X, -2 and 00 drop out, which leaves 2 as the only index in the directory.
    QTest::newRow("ignored names beside a ledger")
        << QStringList{QStringLiteral("accounting0.csv"), QStringLiteral("accountingX.csv"),
                       QStringLiteral("accounting-2.csv"), QStringLiteral("accounting2.csv"),
                       QStringLiteral("accounting00.csv")}
        << none << 2 << "accounting2.csv" << true << "accounting3.csv";
    // Index 0 comes from accounting.csv; the file with the written 0 beside it changes nothing.
    QTest::newRow("accounting.csv and accounting0.csv")
        << QStringList{QStringLiteral("accounting.csv"), QStringLiteral("accounting0.csv")} << none << 0
        << "accounting.csv" << true << "accounting1.csv";
    // Two names yield the same index 7. The composed name is accounting7.csv, which is there this
    // time, so the ledger exists.
    QTest::newRow("accounting7.csv and accounting007.csv")
        << QStringList{QStringLiteral("accounting007.csv"), QStringLiteral("accounting7.csv")} << none << 7
        << "accounting7.csv" << true << "accounting8.csv";
    // 99999999999 does not fit into an int, so the conversion fails and the name is ignored
    // instead of wrapping to some other index.
    QTest::newRow("number beyond int") << QStringList{QStringLiteral("accounting99999999999.csv")} << none << -1
                                       << QString() << false << "accounting.csv";
    QTest::newRow("number beyond int beside accounting.csv")
        << QStringList{QStringLiteral("accounting99999999999.csv"), QStringLiteral("accounting.csv")} << none << 0
        << "accounting.csv" << true << "accounting1.csv";
    // 2147483647 is still a valid index, but there is none after it. The empty next name tells
    // newestLedgerFile() to stop before creating a file.
    QTest::newRow("largest int") << QStringList{QStringLiteral("accounting2147483647.csv"),
                                                QStringLiteral("accounting5.csv")}
                                 << none << INT_MAX << "accounting2147483647.csv" << true << QString();
    // Each of these misses the pattern in one place: something before the prefix, a different or
    // longer ending, no dot before csv, or a letter short.
    QTest::newRow("names that do not match")
        << QStringList{QStringLiteral("accounting.errors"),   QStringLiteral("secureBackup.bin"),
                       QStringLiteral("accounting1.csv.bak"), QStringLiteral("xaccounting5.csv"),
                       QStringLiteral("accounting5.txt"),     QStringLiteral("accounting5csv"),
                       QStringLiteral("accountin5.csv"),      QStringLiteral(".accounting6.csv")}
        << none << -1 << QString() << false << "accounting.csv";
    // Index 5 of the mixed-case name beats index 0 of the lower-case one, even though
    // accounting5.csv itself is missing where case matters.
    QTest::newRow("mixed case beside lower case")
        << QStringList{QStringLiteral("accounting.csv"), QStringLiteral("ACCOUNTING5.Csv")} << none << 5
        << "accounting5.csv" << false << "accounting6.csv";
    // Files and directories compete by number alone: directory 4 beats file 2, and the directory
    // with a written 0 is ignored like a file of that name.
    QTest::newRow("sub-directory and files")
        << QStringList{QStringLiteral("accounting2.csv")}
        << QStringList{QStringLiteral("accounting4.csv"), QStringLiteral("accounting0.csv")} << 4 << "accounting4.csv"
        << true << "accounting5.csv";

    // Whatever QString::toInt makes of a sign or of blanks decides.
    for (const QString& number : {QStringLiteral("+4"), QStringLiteral(" 5"), QStringLiteral("6 "),
                                  QStringLiteral("-0"), QStringLiteral("0x1f")}) {
        bool ok = false;
        // Base 10 is given explicitly, so "0x1f" is no number here.
        const int value = number.toInt(&ok, 10);
        // The bound is above 0, not at it: "-0" converts to 0, and a written zero is not an index.
        const int index = ok && value > 0 ? value : -1;
        // The expected names are composed from the converted value, not from the text. For "+4",
        // read as 4, the current name is accounting4.csv and the next accounting5.csv. The current
        // file exists only if the text is the plain spelling of the number, and "+4" is not equal
        // to "4".
        QTest::newRow(qPrintable(QStringLiteral("number text \"%1\"").arg(number)))
            << QStringList{QStringLiteral("accounting%1.csv").arg(number)} << none << index
            << (index < 0 ? QString() : QStringLiteral("accounting%1.csv").arg(index))
            << (index > 0 && number == QString::number(index))
            << (index < 0 ? QStringLiteral("accounting.csv") : QStringLiteral("accounting%1.csv").arg(index + 1));
    }
}

// The newest file the discovery rule finds is the store's current one; the
// next one it creates has the index after it.
void TestLedgerStore::newestLedgerFile()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, directories);
    QFETCH(int, index);
    QFETCH(QString, current);
    QFETCH(bool, exists);
    QFETCH(QString, next);

    LedgerDirectories storage;
    QVERIFY2(storage.isValid(), qPrintable(storage.errorString()));
    const QDir directory(storage.ledgerDirectory());
    // Asked before the row's files are made, as the probe writes into the same directory and
    // removes its file again.
    const bool caseMatters = caseSensitiveFileSystem(directory.path());
    // Each file's content contains its own name, so a file that was overwritten or swapped with
    // another can be told apart later.
    for (const QString& name : files)
        QVERIFY(writeFile(directory.filePath(name), "content of " + name.toUtf8() + '\n'));
    for (const QString& name : directories)
        QVERIFY(QDir(directory.path()).mkdir(name));

    // The discovery rule is checked by itself first, so that a failure here can be told from one
    // in the store that builds on it.
    QCOMPARE(LedgerDirectory::lastIndexOnDisk(directory.path()), index);

    LedgerStore manager(lineSize, directory.path(), storage.backupDirectory());
    // An empty name must stay an empty path; joined to the directory it would give the directory's
    // own path instead.
    QCOMPARE(manager.ledgerPath(), current.isEmpty() ? QString() : directory.filePath(current));
    // On a file system that ignores case, the lower-case name does find ACCOUNTING.CSV, so an
    // expected false holds only where case matters. An expected true is checked in either case.
    if (caseMatters || exists)
        QCOMPARE(manager.ledgerExists(), exists);
    // The constructor opens and creates nothing.
    QCOMPARE(entriesOf(directory.path()).size(), files.size() + directories.size());
    QVERIFY(!manager.backupExists());

    if (next.isEmpty())
        return; // the next index is past int
    // Kept from before the next file is created, to compare afterwards that the former ledger was
    // left alone.
    const QByteArray before = current.isEmpty() ? QByteArray() : readFile(directory.filePath(current));
    QVERIFY(manager.createNextLedgerFile());
    QCOMPARE(manager.ledgerPath(), directory.filePath(next));
    QVERIFY(manager.ledgerExists());
    QVERIFY(QFileInfo(directory.filePath(next)).isFile());
    QCOMPARE(QFileInfo(directory.filePath(next)).size(), qint64(0));
    // Some rows have no content to compare: the current entry is a directory, or the composed
    // name, such as accounting7.csv for accounting007.csv, is not on disk.
    if (!current.isEmpty() && QFileInfo(directory.filePath(current)).isFile())
        QCOMPARE(readFile(directory.filePath(current)), before);
    // The new file is found by a fresh look at the directory as well. Starting from -1 this gives
    // 0.
    QCOMPARE(LedgerDirectory::lastIndexOnDisk(directory.path()), index + 1);
}

// A missing ledger directory: -1, nothing named; every create and open fails
// and creates nothing; a failed create leaves the index and sets the name.
void TestLedgerStore::missingDirectory()
{
    // The missing path lies inside a temporary directory, so it is certain not to exist at first
    // and can be created later in the test.
    QTemporaryDir parent;
    QVERIFY2(parent.isValid(), qPrintable(parent.errorString()));
    const QString missing = parent.filePath(QStringLiteral("missing"));
    QCOMPARE(LedgerDirectory::lastIndexOnDisk(missing), -1);

    LedgerStore files(lineSize, missing, missing);
    QCOMPARE(files.ledgerPath(), QString());
    QVERIFY(!files.ledgerExists());
    // No ledger is named yet, so there is nothing to open, and trying must not create a file.
    QVERIFY(!files.openLedger());
    QVERIFY(!files.createNextLedgerFile());
    QCOMPARE(files.ledgerPath(), missing + QStringLiteral("/accounting.csv"));
    QVERIFY(!files.ledgerExists());
    QVERIFY(!files.openLedger());
    // The second attempt fails under the same name. Had the first one moved the index, this would
    // ask for accounting1.csv.
    QVERIFY(!files.createNextLedgerFile());
    QCOMPARE(files.ledgerPath(), missing + QStringLiteral("/accounting.csv"));
    QVERIFY(!files.openBackupFile());
    QVERIFY(!files.backupExists());
    QVERIFY(!QFileInfo::exists(missing)); // directories are never created

    // The index did not move: once the directory exists, accounting.csv comes first.
    QVERIFY(QDir(parent.path()).mkdir(QStringLiteral("missing")));
    QVERIFY(files.createNextLedgerFile());
    QCOMPARE(files.ledgerPath(), missing + QStringLiteral("/accounting.csv"));
    QVERIFY(files.ledgerExists());
    // After a create that succeeded the index does move, from 0 to 1.
    QVERIFY(files.createNextLedgerFile());
    QCOMPARE(files.ledgerPath(), missing + QStringLiteral("/accounting1.csv"));
}

// Creates four ledgers with one store and checks after each that the store's idea of the current
// file and the directory agree.
void TestLedgerStore::createNewCSVFileSequence()
{
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    LedgerStore files(lineSize, directory.path(), directory.path());
    // The directory is empty, so the store starts without a ledger and the first create takes
    // index 0.
    QVERIFY(!files.ledgerExists());
    const QStringList expected = {QStringLiteral("accounting.csv"), QStringLiteral("accounting1.csv"),
                                  QStringLiteral("accounting2.csv"), QStringLiteral("accounting3.csv")};
    for (const QString& name : expected) {
        QVERIFY(files.createNextLedgerFile());
        QCOMPARE(files.ledgerPath(), directory.filePath(name));
        QVERIFY(files.ledgerExists());
        QCOMPARE(QFileInfo(directory.filePath(name)).size(), qint64(0));
        // The new file is left closed.
        QVERIFY(!files.isLedgerOpen());
        // A write without openLedger() in between is refused, and the size check that follows
        // shows that no byte got through.
        QVERIFY(!files.writeHeaders(QStringLiteral("x")));
        QCOMPARE(readFile(directory.filePath(name)), QByteArray());
    }
    QCOMPARE(LedgerDirectory::lastIndexOnDisk(directory.path()), 3);
    // openLedger() opens the file the store names at that moment, which is the one created last.
    // The write then succeeds and adds the line feed itself.
    QVERIFY(files.openLedger());
    QVERIFY(files.writeHeaders(QStringLiteral("x")));
    QCOMPARE(readFile(directory.filePath(QStringLiteral("accounting3.csv"))), QByteArray("x\n"));
}

// A file already there under the next name (made after the store looked, or
// in a directory it could not list) is never written over: it is left as it
// is, logged, and the next free name is taken.
void TestLedgerStore::createNewCSVFileKeepsExistingContent()
{
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    // The store must be built before the two files are written: it has then seen an empty
    // directory and will try accounting.csv first.
    LedgerStore files(lineSize, directory.path(), directory.path());
    const QByteArray content = "kept;header\n" + integrityBytes + '\n';
    QVERIFY(writeFile(directory.filePath(ledger0), content));
    QVERIFY(writeFile(directory.filePath(QStringLiteral("accounting1.csv")), "x\n"));
    // The mark limits the comparison below to entries logged from here on.
    const auto mark = TestSupport::errorLogMark(directory.path());
    // One call tries index 0, finds it taken, tries 1, finds that taken too, and creates 2.
    // Returning true means that a new empty file was made, not that the first candidate was free.
    QVERIFY(files.createNextLedgerFile());
    QCOMPARE(files.ledgerPath(), directory.filePath(QStringLiteral("accounting2.csv")));
    QCOMPARE(readFile(directory.filePath(ledger0)), content);
    QCOMPARE(readFile(directory.filePath(QStringLiteral("accounting1.csv"))), QByteArray("x\n"));
    QCOMPARE(readFile(directory.filePath(QStringLiteral("accounting2.csv"))), QByteArray());
    // One entry is expected for each name passed over, in the order in which they were tried.
    QCOMPARE(TestSupport::errorLogEntriesSince(mark),
             QStringList(
                 {TestSupport::logEntry(createNewCSVFileWhere, LogTexts::nameTaken(directory.filePath(ledger0))),
                  TestSupport::logEntry(createNewCSVFileWhere,
                                        LogTexts::nameTaken(directory.filePath(QStringLiteral("accounting1.csv"))))}));
}

// At the largest index there is no next file: the current one stays open and
// recording goes on in it.
void TestLedgerStore::noIndexPastTheLargest()
{
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    const QString largest = directory.filePath(QStringLiteral("accounting2147483647.csv"));
    const QByteArray content = "H\n" + integrityBytes + '\n';
    QVERIFY(writeFile(largest, content));
    LedgerStore files(lineSize, directory.path(), directory.path());
    // The ledger is opened first, so that the check further down can tell whether the refused
    // create closed it.
    QVERIFY(files.openLedger());
    const auto mark = TestSupport::errorLogMark(directory.path());
    // The index after 2147483647 would overflow an int. The refusal has to come before the current
    // file is closed and before the name changes, because the worker goes on writing to it.
    QVERIFY(!files.createNextLedgerFile());
    QCOMPARE(TestSupport::errorLogEntriesSince(mark),
             QStringList{TestSupport::logEntry(createNewCSVFileWhere, LogTexts::noIndexLeft(largest))});
    QVERIFY(files.isLedgerOpen());
    QCOMPARE(files.ledgerPath(), largest);
    // The error log lies in the ledger directory and appears in the list because of the entry just
    // made. Beside it there is just the old ledger.
    QCOMPARE(QDir(directory.path()).entryList(QDir::Files),
             QStringList({QStringLiteral("accounting.errors"), QStringLiteral("accounting2147483647.csv")}));
}

// Once the next file has been created, neither the old ledger nor the new one may be reachable
// through the store until openLedger() is called again.
void TestLedgerStore::createNewCSVFileClosesTheCurrentFile()
{
    const QByteArray content = "H\n" + integrityBytes + '\n';
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    QVERIFY(writeFile(directory.filePath(ledger0), content));
    LedgerStore files(lineSize, directory.path(), directory.path());
    QVERIFY(files.openLedger());
    // Matching the header shows that the old file really was open and readable, which gives the
    // refusals below their meaning.
    QVERIFY(files.ledgerHeaderIs(QStringLiteral("H")));
    QVERIFY(files.createNextLedgerFile());
    QCOMPARE(files.ledgerPath(), directory.filePath(QStringLiteral("accounting1.csv")));
    QVERIFY(!files.isLedgerOpen());
    // The operations all get a text of a full line's length, so a refusal cannot be put down to an
    // empty or short argument.
    for (LedgerWrite operation : allWrites)
        QVERIFY2(!writeWith(files, operation, QString::fromLatin1(integrityBytes)), qPrintable(nameOf(operation)));
    // Set to true beforehand, so that the check below shows that the call clears the flag even
    // when there is nothing to read.
    bool standsAlone = true;
    QCOMPARE(files.readLastLine(standsAlone), QString());
    QVERIFY(!standsAlone);
    // An empty header does not match either: no open file is a different answer from a file whose
    // first line is empty.
    QVERIFY(!files.ledgerHeaderIs(QString()));
    // The refused writes must have left both files alone, the former ledger and the new empty one.
    QCOMPARE(readFile(directory.filePath(ledger0)), content);
    QCOMPARE(readFile(directory.filePath(QStringLiteral("accounting1.csv"))), QByteArray());
}

// A directory can hold a ledger's name and so become the current one. It then exists for the store
// but cannot be opened, and reads and writes are refused as with a closed file.
void TestLedgerStore::subDirectoryNamedLikeALedger()
{
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    QVERIFY(QDir(directory.path()).mkdir(QStringLiteral("accounting9.csv")));
    LedgerStore files(lineSize, directory.path(), directory.path());
    QCOMPARE(files.ledgerPath(), directory.filePath(QStringLiteral("accounting9.csv")));
    // ledgerExists() asks for the name, not for a regular file, so a true answer does not promise
    // that openLedger() will succeed.
    QVERIFY(files.ledgerExists());
    QVERIFY(!files.openLedger());
    bool standsAlone = true;
    QCOMPARE(files.readLastLine(standsAlone), QString());
    QVERIFY(!standsAlone);
    QVERIFY(!files.ledgerHeaderIs(QString()));
    for (LedgerWrite operation : allWrites)
        QVERIFY2(!writeWith(files, operation, QString::fromLatin1(integrityBytes)), qPrintable(nameOf(operation)));
    // After the refused writes the entry is still a directory; it was not replaced by a file.
    QVERIFY(QFileInfo(directory.filePath(QStringLiteral("accounting9.csv"))).isDir());
}

// A ledger directory on a read-only file system: the ledger cannot be opened
// for writing, the next one cannot be created, and the index stays.
void TestLedgerStore::readOnlyDirectory()
{
    // A read-only mount is used because it refuses writes even to root, whom permission bits would
    // not stop.
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    // Declared after the temporary directory and so destroyed before it, while the mount point is
    // still there.
    ScratchMount mount(directory.path());
    if (!mount.mountTmpfs(qint64(1024) * 1024))
        QSKIP("needs the right to mount a tmpfs (root)");
    const QByteArray content = "H\n" + integrityBytes + '\n';
    // The ledger has to be written before the remount, after which nothing can be added.
    QVERIFY(writeFile(directory.filePath(ledger0), content));
    if (!mount.remountReadOnly())
        QSKIP("cannot remount the tmpfs read-only");

    LedgerStore files(lineSize, directory.path(), directory.path());
    QCOMPARE(files.ledgerPath(), directory.filePath(ledger0));
    QVERIFY(files.ledgerExists());
    QVERIFY(!files.openLedger());
    // The current index is 0, so the create asks for accounting1.csv and fails. The name changes
    // to it, but the index stays 0, and the second attempt below asks for accounting1.csv again
    // instead of accounting2.csv.
    QVERIFY(!files.createNextLedgerFile());
    QCOMPARE(files.ledgerPath(), directory.filePath(QStringLiteral("accounting1.csv")));
    QVERIFY(!files.createNextLedgerFile());
    QCOMPARE(files.ledgerPath(), directory.filePath(QStringLiteral("accounting1.csv")));
    QVERIFY(!files.openBackupFile());
    QVERIFY(!files.backupExists());
    // Reading still works on a read-only mount, and the old ledger is as it was written.
    QCOMPARE(readFile(directory.filePath(ledger0)), content);
}

// ---------------------------------------------------------------------------
// Ledger writes

// Each write the worker makes reaches the ledger the way it must: the header
// at offset 0, a transaction line over the integrity line that ends the file,
// an integrity line where the last read ended, and the two appends after a
// line feed of their own when the file lacks one (a transaction line then
// followed by its integrity line).
void TestLedgerStore::storeWrites_data()
{
    // Each row names a write, the file before it, the text, and the whole file afterwards, so a
    // write at a wrong offset shows as well as a wrong text.
    QTest::addColumn<LedgerWrite>("operation");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    // A header line followed by one integrity line, both complete with a line feed: a ledger as it
    // looks between two records.
    const QByteArray healthy = "old;header\n" + integrityBytes + '\n';
    // Filled with a different letter from integrityBytes, so that the new line can be told from
    // the old one in the result.
    const QByteArray other(lineSize, 'k');
    // "new" and its line feed are four bytes and replace "old;", which leaves "header" as a line
    // of its own. The write overwrites in place: it neither inserts bytes nor shortens the file.
    QTest::newRow("writeHeaders: at offset 0")
        << LedgerWrite::Headers << healthy << "new" << QByteArray("new\nheader\n" + integrityBytes + '\n');
    // "T;1" and its line feed cover the first four of the 56 bytes, and the other 52 stay in the
    // file with their line feed. Nothing is cut off, so a text shorter than the old line leaves
    // the rest of it standing.
    QTest::newRow("writeTransactionLine: over the integrity line")
        << LedgerWrite::TransactionLine << healthy << "T;1"
        << QByteArray("old;header\nT;1\n" + integrityBytes.mid(4) + '\n');
    // The read before the write has reached the end of the file, so the new line lands behind the
    // old one and does not replace it.
    QTest::newRow("writeIntegrityLine: where the last read ended")
        << LedgerWrite::IntegrityLine << healthy << QString::fromLatin1(other) << QByteArray(healthy + other + '\n');
    // The file ends in "abc" without a line feed. One is written first, so that the report does
    // not run on in the unfinished line.
    QTest::newRow("writeError: after a line feed of its own")
        << LedgerWrite::Error << QByteArray("H\nabc") << LogTexts::corruptionReport
        << QByteArray("H\nabc\nLast integrity line corrupted\n");
    // The unfinished "abc" is closed first, then the transaction line and its integrity line
    // follow, each with a line feed of its own.
    QTest::newRow("appendTransactionLine: after a line feed of its own")
        << LedgerWrite::AppendTransactionLine << QByteArray("H\nabc") << "A;SN;1"
        << QByteArray("H\nabc\nA;SN;1\n" + appendedIntegrityLine);
    // The file already ends with a line feed, so none is added and no empty line appears between
    // the old content and the appended lines.
    QTest::newRow("appendTransactionLine: at the end, whatever the last read")
        << LedgerWrite::AppendTransactionLine << healthy << "A;SN;1"
        << QByteArray(healthy + "A;SN;1\n" + appendedIntegrityLine);
}

void TestLedgerStore::storeWrites()
{
    QFETCH(LedgerWrite, operation);
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    QVERIFY(writeFile(directory.filePath(ledger0), content));
    LedgerStore files(lineSize, directory.path(), directory.path());
    QVERIFY(files.openLedger());
    // The header is taken from the row itself, up to the first line feed: "old;header" or "H".
    QVERIFY(files.ledgerHeaderIs(QString::fromLatin1(content.left(content.indexOf('\n')))));
    // Called for the position it leaves behind, where writeIntegrityLine() will write. The text it
    // returns plays no part in the test.
    files.readIntegrityLine();
    const auto mark = TestSupport::errorLogMark(directory.path());
    QVERIFY(writeWith(files, operation, text));
    QCOMPARE(readFile(directory.filePath(ledger0)), expected);
    // A write that succeeds must leave no entry in the error log.
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), QStringList());
}

// A ledger and a backup file on a file system that is full (root only): a
// write that the file system cuts short or refuses comes back false.
void TestLedgerStore::writeToFullFileSystem()
{
    // The ledger directory gets a small file system of its own, so that it can be filled without
    // touching the one the tests run on.
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    ScratchMount mount(directory.path());
    // 64 KiB is enough for the ledger and the log and is quickly filled up.
    if (!mount.mountTmpfs(qint64(64) * 1024))
        QSKIP("needs the right to mount a tmpfs (root)");
    const QByteArray content = "H\n" + integrityBytes + '\n';
    QVERIFY(writeFile(directory.filePath(ledger0), content));
    LedgerStore files(lineSize, directory.path(), directory.path());
    QVERIFY(files.openLedger());
    // Opened before the space runs out, so that the refusal later comes from the write and not
    // from creating the file.
    QVERIFY(files.openBackupFile());
    // The error log shares the file system with the ledger. Without room set aside before the
    // filling, the entries this test compares could not be written either.
    QVERIFY(TestSupport::reserveErrorLogRoom(directory.path()));
    QVERIFY(!TestSupport::fillFileSystem(directory.path()).isEmpty());

    const auto mark = TestSupport::errorLogMark(directory.path());
    // Longer than what is left of the ledger's last page: a short write.
    constexpr int longLineSize = 3 * 4096;
    // The text is 12288 bytes long, three times 4096.
    const QString longLine(longLineSize, QLatin1Char('l'));
    QVERIFY(!files.writeError(longLine));
    QVERIFY(readFile(directory.filePath(ledger0)).size() < content.size() + longLine.size() + 2);
    QVERIFY(!files.appendTransactionLine(longLine, appendedIntegrityLine).integrityLine);
    QVERIFY(!files.writeTransactionLine(longLine));
    files.readIntegrityLine();
    // At offset 0, but reaching past the end of the file, into pages there
    // is no room for.
    QVERIFY(!files.writeHeaders(longLine));
    // The backup file is new and empty: its 16 bytes need space there is not.
    QVERIFY(!files.writeBackupValues(300, 7));
    // Every refused write is logged with the file and the system's reason;
    // none of them is a failed sync.
    const QString refused = QStringLiteral("No space left on device");
    // The text above is the system's message for ENOSPC, and the comparisons below expect it word
    // for word.
    const QStringList entries = TestSupport::errorLogEntriesSince(mark);
    // Four ledger writes and one backup write were refused, one entry each. The append counts once
    // although it has two lines: after its transaction line is refused, no second entry for the
    // integrity line follows.
    QCOMPARE(entries.size(), 5);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(entries.at(i),
                 TestSupport::logEntry(writeToCSVWhere, LogTexts::cannotWrite(directory.filePath(ledger0), refused)));
    // The backup write came last, and its entry names the backup file and its own "where" text,
    // not the ledger's.
    QCOMPARE(
        entries.at(4),
        TestSupport::logEntry(writeBackupValuesWhere, LogTexts::cannotWrite(directory.filePath(backupName), refused)));
}

// ---------------------------------------------------------------------------
// Counter backup file

void TestLedgerStore::openBackupFileCreatesTheFile()
{
    // Follows the file through its states: missing, created empty by opening, filled by the first
    // write, and closed.
    LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QDir ledgers(directories.ledgerDirectory());
    const QDir backups(directories.backupDirectory());
    LedgerStore files(lineSize, ledgers.path(), backups.path());
    const QString path = backups.filePath(backupName);
    QCOMPARE(files.backupPath(), path);
    QVERIFY(!files.backupExists());
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(files.openBackupFile());
    QVERIFY(files.backupExists());
    QVERIFY(QFileInfo(path).isFile());
    // Opening creates the file but puts no counters into it. Until the first write it has 0 bytes,
    // which readBackupValues() would report as a bad magic.
    QCOMPARE(QFileInfo(path).size(), qint64(0));
    // With separate directories, the backup file must not turn up beside the ledgers.
    QVERIFY(!QFileInfo::exists(ledgers.filePath(backupName)));
    // The arguments are total, then number, in the opposite order to the file, where 7 comes
    // before 300.
    QVERIFY(files.writeBackupValues(300, 7));
    QCOMPARE(readFile(path), validBackup);
    files.closeBackupFile();
    QVERIFY(files.backupExists());
    // After closing, a write is refused and does not reopen the file; the bytes compared next are
    // still those of the first write.
    QVERIFY(!files.writeBackupValues(1, 1));
    QCOMPARE(readFile(path), validBackup);
}

// Opening an existing backup must not truncate it, as the counters of the last run are in there.
void TestLedgerStore::openBackupFileKeepsContent()
{
    QTemporaryDir backups;
    QVERIFY2(backups.isValid(), qPrintable(backups.errorString()));
    // Twenty bytes: a valid record and four more, so that a cut at either place would show.
    const QByteArray content = validBackup + "TAIL";
    QVERIFY(writeFile(backups.filePath(backupName), content));
    LedgerStore files(lineSize, backups.path(), backups.path());
    QVERIFY(files.backupExists());
    QVERIFY(files.openBackupFile());
    QCOMPARE(readFile(backups.filePath(backupName)), content);
    int total = 0;
    int number = 0;
    QVERIFY(files.readBackupValues(total, number));
    QCOMPARE(total, 300);
    QCOMPARE(number, 7);
}

// Here only the backup directory is missing, which separates this failure from that of the ledger.
void TestLedgerStore::openBackupFileInMissingDirectory()
{
    QTemporaryDir parent;
    QVERIFY2(parent.isValid(), qPrintable(parent.errorString()));
    const QString missing = parent.filePath(QStringLiteral("missing"));
    LedgerStore files(lineSize, parent.path(), missing);
    QCOMPARE(files.backupPath(), missing + QStringLiteral("/secureBackup.bin"));
    QVERIFY(!files.openBackupFile());
    QVERIFY(!files.backupExists());
    QVERIFY(!QFileInfo::exists(missing));
    // With no file open the write is refused, and it must not create the directory or the file on
    // its own.
    QVERIFY(!files.writeBackupValues(300, 7));
    QVERIFY(!QFileInfo::exists(missing));
}

// The rows give total before number, as the methods take them, while the hex text has number in
// its third group and total in its fourth.
void TestLedgerStore::writeBackupValues_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("total 300, number 7") << 300 << 7 << validBackup;
    // Negative values are stored in two's complement, so -1 becomes ffffffff in the last group.
    QTest::newRow("total -1") << -1 << 0
                              << QByteArray::fromHex("00a1b2c3"
                                                     "00000064"
                                                     "00000000"
                                                     "ffffffff");
    QTest::newRow("number -1") << 0 << -1
                               << QByteArray::fromHex("00a1b2c3"
                                                      "00000064"
                                                      "ffffffff"
                                                      "00000000");
    QTest::newRow("zeros") << 0 << 0
                           << QByteArray::fromHex("00a1b2c3"
                                                  "00000064"
                                                  "00000000"
                                                  "00000000");
    // Two small values that differ show the order at once: total 1 ends the record and number 2
    // comes before it.
    QTest::newRow("number first, total last") << 1 << 2
                                              << QByteArray::fromHex("00a1b2c3"
                                                                     "00000064"
                                                                     "00000002"
                                                                     "00000001");
    // The ends of the int range: INT_MIN as number is 80000000, INT_MAX as total is 7fffffff, and
    // both must come back unchanged.
    QTest::newRow("extremes") << INT_MAX << INT_MIN
                              << QByteArray::fromHex("00a1b2c3"
                                                     "00000064"
                                                     "80000000"
                                                     "7fffffff");
    // The four bytes of each value all differ, so a swapped pair would be seen, which a value such
    // as 7 would partly hide.
    QTest::newRow("byte order") << 0x01020304 << 0x0a0b0c0d
                                << QByteArray::fromHex("00a1b2c3"
                                                       "00000064"
                                                       "0a0b0c0d"
                                                       "01020304");
    // 300 is 0x12c, and 0x100000000 less 0x12c is fffffed4.
    QTest::newRow("-300") << -300 << 12
                          << QByteArray::fromHex("00a1b2c3"
                                                 "00000064"
                                                 "0000000c"
                                                 "fffffed4");
}

void TestLedgerStore::writeBackupValues()
{
    QFETCH(int, total);
    QFETCH(int, number);
    QFETCH(QByteArray, bytes);
    // The encoder is compared with the row by itself, before the store writes the same bytes to a
    // file.
    QCOMPARE(BackupRecord::encode(total, number), bytes);

    QTemporaryDir backups;
    QVERIFY2(backups.isValid(), qPrintable(backups.errorString()));
    const QString path = backups.filePath(backupName);
    {
        LedgerStore files(lineSize, backups.path(), backups.path());
        QVERIFY(files.openBackupFile());
        // Written first with other values, then rewritten in place.
        QVERIFY(files.writeBackupValues(123456, 654321));
        QVERIFY(files.writeBackupValues(total, number));
        QCOMPARE(readFile(path), bytes);
        // The start values are 1 and not 0, so the row of zeros passes only if the read really
        // sets both counters.
        int readTotal = 1;
        int readNumber = 1;
        QVERIFY(files.readBackupValues(readTotal, readNumber));
        QCOMPARE(readTotal, total);
        QCOMPARE(readNumber, number);
        // Reading must not change the file.
        QCOMPARE(readFile(path), bytes);
    }
    // Read back by another LedgerStore, as after a restart.
    LedgerStore restarted(lineSize, backups.path(), backups.path());
    QVERIFY(restarted.openBackupFile());
    int readTotal = 1;
    int readNumber = 1;
    const auto mark = TestSupport::errorLogMark(backups.path());
    QVERIFY(restarted.readBackupValues(readTotal, readNumber));
    QCOMPARE(readTotal, total);
    QCOMPARE(readNumber, number);
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), QStringList());
}

// The magic is checked before the version, and a field that is cut short counts as wrong. The rows
// therefore go from a damaged magic to a good one with a damaged version.
void TestLedgerStore::badBackupContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    using LogTexts::badMagic;
    using LogTexts::badVersion;
    QTest::newRow("first byte differs") << backupBytes(0x01a1b2c3, 100, 7, 300) << badMagic;
    QTest::newRow("last magic byte differs") << backupBytes(0x00a1b2c4, 100, 7, 300) << badMagic;
    // The right four bytes in reverse order are refused: the file has one byte order on all
    // machines.
    QTest::newRow("little-endian magic") << backupBytes(0xc3b2a100, 100, 7, 300) << badMagic;
    QTest::newRow("all zero") << QByteArray(16, '\0') << badMagic;
    // A new backup file that was opened but never written has this content.
    QTest::newRow("empty file") << QByteArray() << badMagic;
    QTest::newRow("three bytes of magic") << QByteArray::fromHex("00a1b2") << badMagic;
    // The text is exactly 16 bytes long, so the refusal comes from its content and not from its
    // length.
    QTest::newRow("text") << QByteArray("accounting data\n") << badMagic;
    // Together with 101 in the next row this shows that the version must equal 100; neither an
    // older nor a newer number is let through.
    QTest::newRow("version 99") << backupBytes(0x00a1b2c3, 99, 7, 300) << badVersion;
    QTest::newRow("version 101") << backupBytes(0x00a1b2c3, 101, 7, 300) << badVersion;
    QTest::newRow("version 0") << backupBytes(0x00a1b2c3, 0, 7, 300) << badVersion;
    // 100 is 0x00000064, which reads as 0x64000000 with its bytes reversed.
    QTest::newRow("little-endian version") << backupBytes(0x00a1b2c3, 0x64000000, 7, 300) << badVersion;
    // The four bytes pass the magic check, and the version that is missing altogether is reported
    // as a bad one.
    QTest::newRow("magic only") << QByteArray::fromHex("00a1b2c3") << badVersion;
    QTest::newRow("magic and half a version") << QByteArray::fromHex("00a1b2c30000") << badVersion;
}

// Logged with the exact "where" text; the counters are not touched.
void TestLedgerStore::badBackupContent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir backups;
    QVERIFY2(backups.isValid(), qPrintable(backups.errorString()));
    const QString path = backups.filePath(backupName);
    QVERIFY(writeFile(path, bytes));
    LedgerStore files(lineSize, backups.path(), backups.path());
    QVERIFY(files.openBackupFile());
    // Neither value occurs in the rows, so they show that a refused read leaves the caller's
    // counters as they were.
    int total = 111;
    int number = 222;
    const auto mark = TestSupport::errorLogMark(backups.path());
    QVERIFY(!files.readBackupValues(total, number));
    QCOMPARE(total, 111);
    QCOMPARE(number, 222);
    QCOMPARE(TestSupport::errorLogEntriesSince(mark),
             QStringList{TestSupport::logEntry(readBackupValuesWhere, message)});
    QCOMPARE(readFile(path), bytes);
    // The same once more: each read reports again.
    QVERIFY(!files.readBackupValues(total, number));
    QCOMPARE(TestSupport::errorLogEntriesSince(mark).size(), 2);
}

// The cuts all lie behind the eighth byte, so magic and version are complete and the counters
// decide.
void TestLedgerStore::truncatedBackup_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("number");
    QTest::newRow("cut after 8 bytes") << validBackup.left(8) << 0 << 0;
    // Two of the four bytes of number are there. A counter in part counts as missing and becomes
    // 0, not a value made from the bytes at hand.
    QTest::newRow("cut after 10 bytes") << validBackup.left(10) << 0 << 0;
    // Number is complete at twelve bytes and keeps its 7; total has no bytes and becomes 0.
    QTest::newRow("cut after 12 bytes") << validBackup.left(12) << 0 << 7;
    // One byte short of a full record: total still becomes 0, although three of its bytes are
    // present.
    QTest::newRow("cut after 15 bytes") << validBackup.left(15) << 0 << 7;
}

// Past the two checks, a short file sets each missing counter to 0, returns
// false and logs nothing.
void TestLedgerStore::truncatedBackup()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, total);
    QFETCH(int, number);
    QTemporaryDir backups;
    QVERIFY2(backups.isValid(), qPrintable(backups.errorString()));
    QVERIFY(writeFile(backups.filePath(backupName), bytes));
    LedgerStore files(lineSize, backups.path(), backups.path());
    QVERIFY(files.openBackupFile());
    // Different from every expected value, so a counter that is to become 0 must really have been
    // set.
    int readTotal = 111;
    int readNumber = 222;
    const auto mark = TestSupport::errorLogMark(backups.path());
    // A false result here does not mean that the counters are untouched, unlike with a bad magic
    // or version: 111 and 222 are replaced.
    QVERIFY(!files.readBackupValues(readTotal, readNumber));
    QCOMPARE(readTotal, total);
    QCOMPARE(readNumber, number);
    // Logged, so that a cut file is never taken silently for counters of 0.
    QCOMPARE(TestSupport::errorLogEntriesSince(mark),
             QStringList{
                 TestSupport::logEntry(readBackupValuesWhere, LogTexts::backupTooShort(backups.filePath(backupName)))});
    QCOMPARE(readFile(backups.filePath(backupName)), bytes);

    // The same bytes go through the decoder directly, which must give the same counters as the
    // store does.
    int decodedTotal = 111;
    int decodedNumber = 222;
    // The enumeration values are compared as int so that QCOMPARE can print them when they differ.
    QCOMPARE(int(BackupRecord::decode(bytes, decodedTotal, decodedNumber)), int(BackupRecord::Content::Truncated));
    QCOMPARE(decodedTotal, total);
    QCOMPARE(decodedNumber, number);
}

// A 20-byte file: the 16-byte prefix reads normally; writes rewrite only the
// prefix, and the last 4 bytes stay as they are.
void TestLedgerStore::backupTailNeverTouched()
{
    QTemporaryDir backups;
    QVERIFY2(backups.isValid(), qPrintable(backups.errorString()));
    const QString path = backups.filePath(backupName);
    // Four bytes that no counter in this test contains, so they cannot be mistaken for part of a
    // record.
    const QByteArray tail = QByteArray::fromHex("deadbeef");
    QVERIFY(writeFile(path, validBackup + tail));
    LedgerStore files(lineSize, backups.path(), backups.path());
    QVERIFY(files.openBackupFile());
    int total = 0;
    int number = 0;
    const auto mark = TestSupport::errorLogMark(backups.path());
    QVERIFY(files.readBackupValues(total, number));
    QCOMPARE(total, 300);
    QCOMPARE(number, 7);
    // Two writes follow each other, so that a second one starting where the first ended, at offset
    // 16, would overwrite the tail and be caught.
    QVERIFY(files.writeBackupValues(-1, 8));
    QCOMPARE(readFile(path), BackupRecord::encode(-1, 8) + tail);
    QVERIFY(files.writeBackupValues(5, 9));
    QCOMPARE(readFile(path), BackupRecord::encode(5, 9) + tail);
    // The read after the writes begins at the start of the file again and sees the latest values,
    // 5 and 9.
    QVERIFY(files.readBackupValues(total, number));
    QCOMPARE(total, 5);
    QCOMPARE(number, 9);
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), QStringList());
}

// A valid backup file on disk is not enough: reads and writes need openBackupFile() first, and
// closing leads back to the same refusals.
void TestLedgerStore::backupOnClosedFile()
{
    QTemporaryDir backups;
    QVERIFY2(backups.isValid(), qPrintable(backups.errorString()));
    const QString path = backups.filePath(backupName);
    QVERIFY(writeFile(path, validBackup));
    LedgerStore files(lineSize, backups.path(), backups.path());
    int total = 111;
    int number = 222;
    // The constructor has not opened the file, so this write must not reach the valid content on
    // disk.
    QVERIFY(!files.writeBackupValues(1, 2));
    QVERIFY(!files.readBackupValues(total, number));
    QCOMPARE(total, 111);
    QCOMPARE(number, 222);
    // Opened and closed again without a write, to show that a closed store behaves like one that
    // was never opened.
    QVERIFY(files.openBackupFile());
    files.closeBackupFile();
    QVERIFY(!files.writeBackupValues(1, 2));
    QVERIFY(!files.readBackupValues(total, number));
    QCOMPARE(total, 111);
    QCOMPARE(number, 222);
    QCOMPARE(readFile(path), validBackup);
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLedgerStore)
#include "tst_ledgerstore.moc"
