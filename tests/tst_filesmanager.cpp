// The ledger file store and the counter backup file:
// discovery and naming of ledger files, creation of the next one, the
// positioned reads and writes with their refusals, writes that the device
// refuses, and the 16-byte backup file with its failure reports.
//
// The error log is pinned to a directory of this process (TestSupport), so
// the reports of "bad magic", "bad version" and a failed sync can be read back
// with their exact "where" texts.

#include "filesmanager.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/mount.h>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Length of an integrity line in characters, and in bytes too, since such a line holds one-byte
// characters here. With its line feed it takes 57 bytes, the block that the rows below measure
// from the end of a ledger. Several rows spell out 54, 55, 56, 57 or 70 instead of deriving them,
// so a change here means going through those as well.
constexpr int lineSize = 56;

// The ledger with index 0 carries no number in its name; index 1 is the first that does.
const QString ledger0 = QStringLiteral("accounting.csv");
const QString backupName = QStringLiteral("secureBackup.bin");
// The three texts below are compared with the logged entries character by character. Renaming one
// of these methods, or changing its parameter types, means changing the text here too if the log
// keeps naming the method by its signature.
const QString readBackupWhere = QStringLiteral("bool FilesManager::readBackupValues(int&, int&)");
const QString writeToCSVWhere = QStringLiteral("bool FilesManager::writeToCSV(const QString&)");
const QString writeBackupValuesWhere = QStringLiteral("bool FilesManager::writeBackupValues(int, int)");

// An ASCII text of the given length; seed makes different texts.
QByteArray ascii(int size, char seed = 'a')
{
    // Letters advance by 7 positions in the alphabet, so 'a' gives a, h, o, v, c and so on. As 7
    // and 26 share no factor, 26 letters pass before the pattern repeats, and a text shifted by a
    // few bytes does not compare equal. Two different lower-case seeds give different letters at
    // each position, so an overwritten byte always shows. No line feed or zero byte can appear.
    QByteArray text;
    for (int k = 0; k < size; ++k)
        text.append(char('a' + (seed - 'a' + k * 7) % 26));
    return text;
}

// The same letters as ascii() with the same arguments, one character per byte. A row can therefore
// pass asciiText(n, seed) to a write and expect ascii(n, seed) in the file.
QString asciiText(int size, char seed = 'a')
{
    return QString::fromLatin1(ascii(size, seed));
}

// The size is given explicitly because a QByteArray made from a plain C string stops at its first
// zero byte. It must leave out the terminator of the literal: "ab\0cd\nef\n" counts 9.
QByteArray raw(const char* bytes, int size)
{
    return QByteArray(bytes, size);
}

// Puts U+0000 between the two parts as an ordinary character that counts in the length:
// withZero("ab", "cd") has 5 characters. A literal with an embedded zero would be cut off there
// when converted to QString.
QString withZero(const QString& before, const QString& after)
{
    return before + QChar(u'\0') + after;
}

// One character each, but two and three bytes. They separate code that counts characters from code
// that counts bytes.
const QByteArray eAcute = "\xc3\xa9";   // U+00E9 in UTF-8
const QByteArray euro = "\xe2\x82\xac"; // U+20AC in UTF-8

// Moves the ledger file's position with one of the reads.
void readWith(FilesManager& files, const QString& read)
{
    // The text that was read is dropped on purpose; what the calling test needs is the place where
    // the read leaves the position. "readCSVLine x2" gets past the second line.
    if (read == QLatin1String("headers")) {
        files.headers();
    } else if (read == QLatin1String("readIntegrityLine")) {
        files.readIntegrityLine();
    } else if (read == QLatin1String("readCSVLine")) {
        files.readCSVLine();
    } else if (read == QLatin1String("readCSVLine x2")) {
        files.readCSVLine();
        files.readCSVLine();
    } else {
        // A misspelt name in a data row is recorded as a failure here. QCOMPARE leaves only this
        // helper, so the calling test still goes on after it.
        QCOMPARE(read, QStringLiteral("none"));
    }
}

// Turns a method name from a data row into the call, so one test body can run the same check on
// several writes. The result is passed back unchanged, because some callers expect true and others
// false.
bool writeWith(FilesManager& files, const QString& operation, const QString& text)
{
    if (operation == QLatin1String("writeToCSV"))
        return files.writeToCSV(text);
    if (operation == QLatin1String("writeHeaders"))
        return files.writeHeaders(text);
    if (operation == QLatin1String("writeTransactionLine"))
        return files.writeTransactionLine(text);
    if (operation == QLatin1String("writeIntegrityLine"))
        return files.writeIntegrityLine(text);
    if (operation == QLatin1String("writeError"))
        return files.writeError(text);
    if (operation == QLatin1String("appendTransactionLine"))
        return files.appendTransactionLine(text);
    // The QTest macros leave by a plain return, which does not fit a function that returns bool,
    // so an unknown name ends the program instead. The return below is there for the function's
    // type.
    qFatal("unknown write operation %s", qPrintable(operation));
    return false;
}

// Each name here must have a branch in writeWith(). The tests on closed files and on a directory
// in place of a ledger loop over this list, so a new write operation gets those checks once it is
// added both here and there.
const QStringList allWrites = {
    QStringLiteral("writeToCSV"),         QStringLiteral("writeHeaders"), QStringLiteral("writeTransactionLine"),
    QStringLiteral("writeIntegrityLine"), QStringLiteral("writeError"),   QStringLiteral("appendTransactionLine"),
};

// Builds a backup file by hand, without FilesManager's encoder, so that wrong magic and version
// values can be made. Mind the order: number comes before total, while encodeBackupValues() and
// writeBackupValues() take total first. backupBytes(0x00a1b2c3, 100, 7, 300) gives the bytes of
// validBackup.
QByteArray backupBytes(quint32 magic, quint32 version, quint32 number, quint32 total)
{
    QByteArray bytes;
    for (quint32 value : {magic, version, number, total}) {
        // Most significant byte first, whatever the byte order of the machine; each cast keeps the
        // low 8 bits of the shifted value. 300 is 0x12c and becomes 00 00 01 2c.
        bytes.append(char(value >> 24));
        bytes.append(char(value >> 16));
        bytes.append(char(value >> 8));
        bytes.append(char(value));
    }
    return bytes;
}

// Spelled out field by field as the fixed reference: magic, version 100 (0x64), number 7, total
// 300 (0x12c). Tests cut it with left(8), left(10) and so on, so the four-byte field borders at 4,
// 8 and 12 matter to them.
const QByteArray validBackup = QByteArray::fromHex("00a1b2c3"
                                                   "00000064"
                                                   "00000007"
                                                   "0000012c");

// A tmpfs mounted over a directory for one test (root only); unmounted when
// the object goes.
class TmpfsMount
{
public:
    // The encoded path is kept because the destructor needs the same bytes again. A mount that is
    // refused is not an error here: the tests ask isMounted() and skip themselves, which is what
    // happens without root rights.
    explicit TmpfsMount(const QString& directory, const char* options)
        : path(QFile::encodeName(directory))
    {
        mounted = ::mount("tmpfs", path.constData(), "tmpfs", 0, options) == 0;
    }
    // Unmounts only what this object mounted. The object has to be declared after the
    // QTemporaryDir and before the FilesManager: destruction runs backwards, so the manager goes
    // first, then the mount, and last the directory, which could not be removed while it is still
    // a mount point.
    ~TmpfsMount()
    {
        if (mounted)
            ::umount(path.constData());
    }
    // A copy would unmount the same directory a second time, so the object can be neither copied
    // nor assigned.
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool isMounted() const { return mounted; }
    // With MS_REMOUNT the kernel goes by the mount point, so source and type can be null. The
    // switch to read-only is refused while a file on the mount is open for writing; call this
    // before a FilesManager opens its files.
    bool remountReadOnly() { return ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    QByteArray path;
    bool mounted = false;
};

// Fills the file system of directory until a write fails.
bool fillFileSystem(const QString& directory)
{
    // Unbuffered, so each write goes straight to the file system and its refusal shows in the
    // return value of that very write. With QFile's buffer in between, a write could report
    // success before the space had run out. The filler stays on disk after the function returns
    // and so keeps the space taken.
    QFile filler(directory + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    // The bound ends the loop after 100000 blocks of 4096 bytes, about 410 MB, in case the
    // directory is not on a small file system after all; the function then returns false. On the
    // 64 KB mount, which has room for 16 such blocks at most, a write fails long before that.
    for (int n = 0; n < 100000; ++n) {
        // A write cut short counts as full too, not only one that returns -1.
        if (filler.write(block) != block.size())
            return true;
    }
    return false;
}

bool caseSensitiveFileSystem(const QString& directory)
{
    // Creates a file under a lower-case name and asks for it in capitals. If that finds it, the
    // file system ignores case, and some expectations about CSVExists() do not hold there.
    const QString lower = directory + QStringLiteral("/case-probe");
    writeFile(lower, "x");
    const bool sensitive = !QFileInfo::exists(directory + QStringLiteral("/CASE-PROBE"));
    // The probe must be gone again because lastCSVOnDisk() later counts the entries of this same
    // directory.
    QFile::remove(lower);
    return sensitive;
}

} // namespace

// Opens a FilesManager on a fresh directory whose accounting.csv holds content.
// NOLINTBEGIN(bugprone-macro-parentheses): files and directory name the variables the macro declares
#define OPEN_LEDGER(files, directory, content, size)              \
    QTemporaryDir directory;                                      \
    QVERIFY(directory.isValid());                                 \
    QVERIFY(writeFile(directory.filePath(ledger0), content));     \
    FilesManager files(size, directory.path(), directory.path()); \
    QCOMPARE(files.CSVFilename(), directory.filePath(ledger0));   \
    QVERIFY(files.openCSV())
// NOLINTEND(bugprone-macro-parentheses)

class TestFilesManager : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot once, before the tests. A slot whose name ends in _data fills the
    // table for the test named without that ending, which then runs once per row and picks up its
    // values with QFETCH by column name.
    void initTestCase();

    // Names and discovery
    void fileNames();
    void emptyCsvDirectory();
    void lastCSVOnDisk_data();
    void lastCSVOnDisk();
    void missingDirectory();
    void createNewCSVFileSequence();
    void createNewCSVFileKeepsExistingContent();
    void createNewCSVFileClosesTheCurrentFile();
    void subDirectoryNamedLikeALedger();
    void readOnlyDirectory();

    // Reading
    void readCSVLine_data();
    void readCSVLine();
    void headers_data();
    void headers();
    void readIntegrityLine_data();
    void readIntegrityLine();
    void positionAfterRead_data();
    void positionAfterRead();
    void readsOnClosedFile();

    // Writing
    void writeToCSV_data();
    void writeToCSV();
    void writeHeaders_data();
    void writeHeaders();
    void writeIntegrityLine_data();
    void writeIntegrityLine();
    void writeTransactionLine_data();
    void writeTransactionLine();
    void transactionThenIntegrityLine();
    void appendingWrites_data();
    void appendingWrites();
    void writesOnClosedFile_data();
    void writesOnClosedFile();
    void lineSizeIsUsed();
    void writeToFullDevice();
    void writeToFullFileSystem();
    void failedSyncIsLogged_data();
    void failedSyncIsLogged();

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
    void backupOnFullDevice();
    void encodeDecodeRoundTrip_data();
    void encodeDecodeRoundTrip();
    void decodeBackupValues_data();
    void decodeBackupValues();
};

void TestFilesManager::initTestCase()
{
    // Has to come before any test that takes an errorLogMark(), since those compare what was
    // logged after the mark.
    TestSupport::pinErrorLog();
    // Many tests expect no new entries. That result means something only if there is a log file to
    // look into, so its existence is checked first.
    QVERIFY(QFileInfo::exists(TestSupport::errorLogPath()));
}

// ---------------------------------------------------------------------------
// Names and discovery

void TestFilesManager::fileNames()
{
    // Ledgers and backups get different directories here, so a name built from the wrong one of
    // the two constructor arguments shows up.
    QTemporaryDir directory;
    QTemporaryDir backups;
    FilesManager files(lineSize, directory.path(), backups.path());
    QCOMPARE(files.createCSVFilename(0), directory.path() + QStringLiteral("/accounting.csv"));
    QCOMPARE(files.createCSVFilename(1), directory.path() + QStringLiteral("/accounting1.csv"));
    QCOMPARE(files.createCSVFilename(12), directory.path() + QStringLiteral("/accounting12.csv"));
    QCOMPARE(files.backupFilename(), backups.path() + QStringLiteral("/secureBackup.bin"));
    // The static function returns the bare name without a directory. Index 0 gives no digit at
    // all: "accounting.csv", not "accounting0.csv".
    QCOMPARE(FilesManager::ledgerFileName(0), QStringLiteral("accounting.csv"));
    QCOMPARE(FilesManager::ledgerFileName(5), QStringLiteral("accounting5.csv"));
    // An empty directory: nothing named, nothing exists, no file created.
    QCOMPARE(files.CSVFilename(), QString());
    QVERIFY(!files.CSVExists());
    QVERIFY(!files.backupExists());
    // Hidden and system entries are listed too, so that a stray file of any kind left by the
    // constructor would be seen.
    QCOMPARE(QDir(directory.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
             QStringList());
    QCOMPARE(QDir(backups.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
             QStringList());

    // Paths are joined with "/" and never normalised.
    FilesManager trailing(lineSize, QStringLiteral("some/dir/"), QStringLiteral("back/"));
    // The separator is added even when the directory already ends in one, which gives the double
    // slash. Code that compares such paths as text has to reckon with it.
    QCOMPARE(trailing.createCSVFilename(0), QStringLiteral("some/dir//accounting.csv"));
    QCOMPARE(trailing.createCSVFilename(3), QStringLiteral("some/dir//accounting3.csv"));
    QCOMPARE(trailing.backupFilename(), QStringLiteral("back//secureBackup.bin"));
}

// An empty csvDirectory names files in the root directory, while discovery
// lists the process's current directory.
void TestFilesManager::emptyCsvDirectory()
{
    // The file carries number 5 so that the result cannot be mistaken for the index 0 or -1 of
    // some other directory.
    QTemporaryDir current;
    QVERIFY(writeFile(current.filePath(QStringLiteral("accounting5.csv")), "x\n"));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(current.path()));
    // Both this call and the constructor below must run while the temporary directory is the
    // current one, because discovery with an empty path looks there.
    const int index = FilesManager::lastCSVOnDisk(QString());
    FilesManager files(lineSize, QString(), QString());
    // The old directory is restored before the comparisons. A failing QCOMPARE leaves the function
    // at once, and the tests after it would then run with a deleted directory as the current one.
    QVERIFY(QDir::setCurrent(previous));

    QCOMPARE(index, 5);
    // Joining an empty directory with "/" gives a path in the root directory. The test compares
    // only the names and opens neither file, so nothing is created there.
    QCOMPARE(files.CSVFilename(), QStringLiteral("/accounting5.csv"));
    QCOMPARE(files.createCSVFilename(0), QStringLiteral("/accounting.csv"));
    QCOMPARE(files.backupFilename(), QStringLiteral("/secureBackup.bin"));
}

// The rows pin down which names count as ledgers. The text between "accounting" and ".csv" must be
// empty, for index 0, or a number above 0 that fits an int; letter case does not matter, and the
// highest index wins. The current name is then built anew from that index, not taken from the
// directory, so it can name a file that does not exist.
void TestFilesManager::lastCSVOnDisk_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("current"); // name set by the constructor, "" for none
    QTest::addColumn<bool>("exists");     // CSVExists() after construction
    QTest::addColumn<QString>("next");    // what createNewCSVFile() creates

    // cppcheck-suppress unassignedVariable ; the empty list of the rows without files or directories
    const QStringList none;
    QTest::newRow("empty directory") << none << none << -1 << QString() << false << "accounting.csv";
    QTest::newRow("accounting.csv") << QStringList{"accounting.csv"} << none << 0 << "accounting.csv" << true
                                    << "accounting1.csv";
    QTest::newRow("accounting.csv and accounting3.csv") << QStringList{"accounting.csv", "accounting3.csv"} << none << 3
                                                        << "accounting3.csv" << true << "accounting4.csv";
    // A written 0 is not another spelling of index 0. The file is ignored, the result is -1, and
    // the next ledger is accounting.csv.
    QTest::newRow("only accounting0.csv")
        << QStringList{"accounting0.csv"} << none << -1 << QString() << false << "accounting.csv";
    // Leading zeros are read as the number 7, but the name built from it is accounting7.csv, which
    // is not on disk. So a name is set while CSVExists() is false, and creation goes on with 8.
    QTest::newRow("only accounting007.csv")
        << QStringList{"accounting007.csv"} << none << 7 << "accounting7.csv" << false << "accounting8.csv";
    // The name is found in capitals, yet the current name is built in lower case. On a file system
    // that tells the two apart, that file does not exist.
    QTest::newRow("only ACCOUNTING.CSV") << QStringList{"ACCOUNTING.CSV"} << none << 0 << "accounting.csv" << false
                                         << "accounting1.csv";
    QTest::newRow("only Accounting7.CSV")
        << QStringList{"Accounting7.CSV"} << none << 7 << "accounting7.csv" << false << "accounting8.csv";
    QTest::newRow("only accountingX.csv")
        << QStringList{"accountingX.csv"} << none << -1 << QString() << false << "accounting.csv";
    QTest::newRow("only accounting-2.csv")
        << QStringList{"accounting-2.csv"} << none << -1 << QString() << false << "accounting.csv";
    // Discovery does not ask whether an entry is a file, so a directory takes up its number and
    // the next ledger gets 10.
    QTest::newRow("sub-directory accounting9.csv")
        << none << QStringList{"accounting9.csv"} << 9 << "accounting9.csv" << true << "accounting10.csv";
    // As text "accounting9.csv" sorts after "accounting10.csv"; the highest number has to win, not
    // the last name in the listing.
    QTest::newRow("numbers, not text order") << QStringList{"accounting2.csv", "accounting10.csv", "accounting9.csv"}
                                             << none << 10 << "accounting10.csv" << true << "accounting11.csv";
    QTest::newRow("ignored names beside a ledger")
        << QStringList{"accounting0.csv", "accountingX.csv", "accounting-2.csv", "accounting2.csv", "accounting00.csv"}
        << none << 2 << "accounting2.csv" << true << "accounting3.csv";
    QTest::newRow("accounting.csv and accounting0.csv") << QStringList{"accounting.csv", "accounting0.csv"} << none << 0
                                                        << "accounting.csv" << true << "accounting1.csv";
    QTest::newRow("accounting7.csv and accounting007.csv")
        << QStringList{"accounting007.csv", "accounting7.csv"} << none << 7 << "accounting7.csv" << true
        << "accounting8.csv";
    // 99999999999 is beyond INT_MAX, 2147483647, so it cannot be converted and the file is passed
    // over as if it had no number.
    QTest::newRow("number beyond int") << QStringList{"accounting99999999999.csv"} << none << -1 << QString() << false
                                       << "accounting.csv";
    QTest::newRow("number beyond int beside accounting.csv")
        << QStringList{"accounting99999999999.csv", "accounting.csv"} << none << 0 << "accounting.csv" << true
        << "accounting1.csv";
    // The index INT_MAX is found and used, but adding 1 to it would overflow. The empty "next"
    // tells the test to stop before it creates a file.
    QTest::newRow("largest int") << QStringList{"accounting2147483647.csv", "accounting5.csv"} << none << INT_MAX
                                 << "accounting2147483647.csv" << true << QString();
    // Near misses of the pattern: something before or after it, a missing letter or dot, another
    // ending, a leading dot. A search that did not match the whole name would accept some of them.
    QTest::newRow("names that do not match")
        << QStringList{"accounting.errors", "secureBackup.bin", "accounting1.csv.bak", "xaccounting5.csv",
                       "accounting5.txt",   "accounting5csv",   "accountin5.csv",      ".accounting6.csv"}
        << none << -1 << QString() << false << "accounting.csv";
    // The higher number wins although its file is spelled in another case. The current name then
    // points to accounting5.csv, which a case-sensitive file system does not have, while
    // accounting.csv is passed over.
    QTest::newRow("mixed case beside lower case") << QStringList{"accounting.csv", "ACCOUNTING5.Csv"} << none << 5
                                                  << "accounting5.csv" << false << "accounting6.csv";
    // The directory with number 4 outranks the ledger with number 2, and accounting0.csv is
    // ignored for a directory just as for a file.
    QTest::newRow("sub-directory and files")
        << QStringList{"accounting2.csv"} << QStringList{"accounting4.csv", "accounting0.csv"} << 4 << "accounting4.csv"
        << true << "accounting5.csv";

    // Whatever QString::toInt makes of a sign or of blanks decides.
    for (const QString& number : {QStringLiteral("+4"), QStringLiteral(" 5"), QStringLiteral("6 "),
                                  QStringLiteral("-0"), QStringLiteral("0x1f")}) {
        // The expectation is worked out with the same conversion rather than fixed. If "+4"
        // converts, the index is 4, the current name is accounting4.csv and the next one
        // accounting5.csv. "-0" ends at -1, since at best its value is 0 and only numbers above 0
        // count; "0x1f" is no number in base 10.
        bool ok = false;
        const int value = number.toInt(&ok, 10);
        const int index = ok && value > 0 ? value : -1;
        // The current file exists only if the text on disk is exactly what the index is turned
        // back into. None of these texts passes that, as the sign or the blank is lost on the way
        // through int.
        QTest::newRow(qPrintable(QStringLiteral("number text \"%1\"").arg(number)))
            << QStringList{QStringLiteral("accounting%1.csv").arg(number)} << none << index
            << (index < 0 ? QString() : QStringLiteral("accounting%1.csv").arg(index))
            << (index > 0 && number == QString::number(index))
            << (index < 0 ? QStringLiteral("accounting.csv") : QStringLiteral("accounting%1.csv").arg(index + 1));
    }
}

void TestFilesManager::lastCSVOnDisk()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, directories);
    QFETCH(int, index);
    QFETCH(QString, current);
    QFETCH(bool, exists);
    QFETCH(QString, next);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // Probed before the ledgers are written, while the directory is still empty.
    const bool caseMatters = caseSensitiveFileSystem(directory.path());
    for (const QString& name : files)
        QVERIFY(writeFile(directory.filePath(name), "content of " + name.toUtf8() + '\n'));
    for (const QString& name : directories)
        QVERIFY(QDir(directory.path()).mkdir(name));

    // The static search is checked by itself first, then what the constructor makes of it. Both
    // see the same directory content.
    QCOMPARE(FilesManager::lastCSVOnDisk(directory.path()), index);

    QTemporaryDir backups;
    FilesManager manager(lineSize, directory.path(), backups.path());
    QCOMPARE(manager.CSVFilename(), current.isEmpty() ? QString() : directory.filePath(current));
    // On a file system that ignores case, accounting.csv is found when only ACCOUNTING.CSV was
    // written, so an expected "false" cannot be checked there. An expected "true" holds on both
    // kinds.
    if (caseMatters || exists)
        QCOMPARE(manager.CSVExists(), exists);
    // The constructor opens and creates nothing.
    QCOMPARE(
        QDir(directory.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System).size(),
        files.size() + directories.size());
    QVERIFY(!manager.backupExists());

    if (next.isEmpty())
        return; // the next index is past int
    // Read before the next file is created, to show later that the creation left the current
    // ledger alone. The name may belong to a directory or to no file at all; the comparison
    // further down is made only for a regular file.
    const QByteArray before = current.isEmpty() ? QByteArray() : readFile(directory.filePath(current));
    QVERIFY(manager.createNewCSVFile());
    QCOMPARE(manager.CSVFilename(), directory.filePath(next));
    QVERIFY(manager.CSVExists());
    QVERIFY(QFileInfo(directory.filePath(next)).isFile());
    // The new ledger is empty; headers and the integrity line are left to later calls.
    QCOMPARE(QFileInfo(directory.filePath(next)).size(), qint64(0));
    if (!current.isEmpty() && QFileInfo(directory.filePath(current)).isFile())
        QCOMPARE(readFile(directory.filePath(current)), before);
    // Creation raises the highest index by exactly one. This also holds from -1, where the new
    // accounting.csv gives 0.
    QCOMPARE(FilesManager::lastCSVOnDisk(directory.path()), index + 1);
}

// A missing ledger directory: -1, nothing named; every create and open fails
// and creates nothing; a failed create leaves the index and sets the name.
void TestFilesManager::missingDirectory()
{
    // The path lies inside a directory that exists, so only the last step is missing and the test
    // can create it later.
    QTemporaryDir parent;
    const QString missing = parent.filePath(QStringLiteral("missing"));
    QCOMPARE(FilesManager::lastCSVOnDisk(missing), -1);

    FilesManager files(lineSize, missing, missing);
    QCOMPARE(files.CSVFilename(), QString());
    QVERIFY(!files.CSVExists());
    // No ledger was found, so there is no name yet and nothing that could be opened.
    QVERIFY(!files.openCSV());
    QVERIFY(!files.createNewCSVFile());
    // The name already shows the file that was tried although creating it failed. A set
    // CSVFilename() is therefore no proof that the file exists; CSVExists() has to be asked.
    QCOMPARE(files.CSVFilename(), missing + QStringLiteral("/accounting.csv"));
    QVERIFY(!files.CSVExists());
    QVERIFY(!files.openCSV());
    // The second failure tries the same name again. Had the first one moved the index from -1 to
    // 0, accounting1.csv would stand here.
    QVERIFY(!files.createNewCSVFile());
    QCOMPARE(files.CSVFilename(), missing + QStringLiteral("/accounting.csv"));
    QVERIFY(!files.openBackupFile());
    QVERIFY(!files.backupExists());
    QVERIFY(!QFileInfo::exists(missing)); // directories are never created

    // The index did not move: once the directory exists, accounting.csv comes first.
    QVERIFY(QDir(parent.path()).mkdir(QStringLiteral("missing")));
    QVERIFY(files.createNewCSVFile());
    QCOMPARE(files.CSVFilename(), missing + QStringLiteral("/accounting.csv"));
    QVERIFY(files.CSVExists());
    // Now that a creation has succeeded, the index is 0 and the following call moves on to 1.
    QVERIFY(files.createNewCSVFile());
    QCOMPARE(files.CSVFilename(), missing + QStringLiteral("/accounting1.csv"));
}

void TestFilesManager::createNewCSVFileSequence()
{
    // The directory starts empty, so the sequence begins with the unnumbered name and each call
    // adds one.
    QTemporaryDir directory;
    FilesManager files(lineSize, directory.path(), directory.path());
    QVERIFY(!files.CSVExists());
    const QStringList expected = {QStringLiteral("accounting.csv"), QStringLiteral("accounting1.csv"),
                                  QStringLiteral("accounting2.csv"), QStringLiteral("accounting3.csv")};
    for (const QString& name : expected) {
        QVERIFY(files.createNewCSVFile());
        QCOMPARE(files.CSVFilename(), directory.filePath(name));
        QVERIFY(files.CSVExists());
        QCOMPARE(QFileInfo(directory.filePath(name)).size(), qint64(0));
        // The new file is left closed.
        QVERIFY(!files.writeToCSV(QStringLiteral("x")));
        // The refused write must leave no trace in the file.
        QCOMPARE(readFile(directory.filePath(name)), QByteArray());
    }
    // The search on disk agrees with the index that the manager counted up by itself.
    QCOMPARE(FilesManager::lastCSVOnDisk(directory.path()), 3);
    // Creating and opening are separate steps: after createNewCSVFile() a caller must call
    // openCSV() before it can write.
    QVERIFY(files.openCSV());
    QVERIFY(files.writeToCSV(QStringLiteral("x")));
    QCOMPARE(readFile(directory.filePath(QStringLiteral("accounting3.csv"))), QByteArray("x\n"));
}

// Creating opens for reading and writing: a file already there is kept as it is.
void TestFilesManager::createNewCSVFileKeepsExistingContent()
{
    QTemporaryDir directory;
    // The manager is built before the ledger is written. Its search finds nothing, so
    // createNewCSVFile() picks accounting.csv, which by then exists. With the order reversed, it
    // would create accounting1.csv and the case would not be tested.
    FilesManager files(lineSize, directory.path(), directory.path());
    const QByteArray content = "kept;header\n" + ascii(lineSize) + '\n';
    QVERIFY(writeFile(directory.filePath(ledger0), content));
    QVERIFY(files.createNewCSVFile());
    QCOMPARE(files.CSVFilename(), directory.filePath(ledger0));
    QCOMPARE(readFile(directory.filePath(ledger0)), content);
    // Opening and reading the header shows that the kept file is usable as a ledger, not merely
    // unchanged on disk.
    QVERIFY(files.openCSV());
    QCOMPARE(files.headers(), QStringLiteral("kept;header"));
}

void TestFilesManager::createNewCSVFileClosesTheCurrentFile()
{
    // The ledger has a header and a full 57-byte last line, so each write would find the room it
    // needs. A refusal below comes from the closed file and not from the content.
    const QByteArray content = "H\n" + ascii(lineSize) + '\n';
    OPEN_LEDGER(files, directory, content, lineSize);
    QCOMPARE(files.headers(), QStringLiteral("H"));
    // This drops the open ledger and switches the name to the next one. From here on, neither the
    // old nor the new file is open until openCSV() is called.
    QVERIFY(files.createNewCSVFile());
    QCOMPARE(files.CSVFilename(), directory.filePath(QStringLiteral("accounting1.csv")));
    for (const QString& operation : allWrites)
        QVERIFY2(!writeWith(files, operation, asciiText(lineSize)), qPrintable(operation));
    QCOMPARE(files.headers(), QString());
    // Both files are checked, since a stray write could have gone to the old ledger as well as to
    // the new one.
    QCOMPARE(readFile(directory.filePath(ledger0)), content);
    QCOMPARE(readFile(directory.filePath(QStringLiteral("accounting1.csv"))), QByteArray());
}

void TestFilesManager::subDirectoryNamedLikeALedger()
{
    QTemporaryDir directory;
    // A directory with a valid ledger name is taken for the current ledger and counts as existing,
    // but it cannot be opened. Callers must go by the result of openCSV(), not by CSVExists().
    QVERIFY(QDir(directory.path()).mkdir(QStringLiteral("accounting9.csv")));
    FilesManager files(lineSize, directory.path(), directory.path());
    QCOMPARE(files.CSVFilename(), directory.filePath(QStringLiteral("accounting9.csv")));
    QVERIFY(files.CSVExists());
    QVERIFY(!files.openCSV());
    // After the failed opening the reads return empty text, just as on a closed file.
    QCOMPARE(files.headers(), QString());
    QCOMPARE(files.readIntegrityLine(), QString());
    QCOMPARE(files.readCSVLine(), QString());
    for (const QString& operation : allWrites)
        QVERIFY2(!writeWith(files, operation, asciiText(lineSize)), qPrintable(operation));
    // The refused writes have not replaced the directory with a file.
    QVERIFY(QFileInfo(directory.filePath(QStringLiteral("accounting9.csv"))).isDir());
}

// A ledger directory on a read-only file system: the ledger cannot be opened
// for writing, the next one cannot be created, and the index stays.
void TestFilesManager::readOnlyDirectory()
{
    // The mount is declared right after the directory and the manager comes last, the order that
    // TmpfsMount needs for taking things down.
    QTemporaryDir directory;
    TmpfsMount mount(directory.path(), "size=1m");
    if (!mount.isMounted())
        QSKIP("needs the right to mount a tmpfs (root)");
    const QByteArray content = "H\n" + ascii(lineSize) + '\n';
    // The ledger has to be written while the mount still allows it, and the remount must come
    // before the manager opens anything.
    QVERIFY(writeFile(directory.filePath(ledger0), content));
    if (!mount.remountReadOnly())
        QSKIP("cannot remount the tmpfs read-only");

    FilesManager files(lineSize, directory.path(), directory.path());
    QCOMPARE(files.CSVFilename(), directory.filePath(ledger0));
    QVERIFY(files.CSVExists());
    // The file could be read, but opening asks for writing as well, so the whole call fails.
    QVERIFY(!files.openCSV());
    QVERIFY(!files.createNewCSVFile());
    // The failed creation has already replaced the current name: accounting.csv is on disk, but
    // the manager now names accounting1.csv. The repeat below tries 1 again instead of going on to
    // 2.
    QCOMPARE(files.CSVFilename(), directory.filePath(QStringLiteral("accounting1.csv")));
    QVERIFY(!files.createNewCSVFile());
    QCOMPARE(files.CSVFilename(), directory.filePath(QStringLiteral("accounting1.csv")));
    QVERIFY(!files.openBackupFile());
    QVERIFY(!files.backupExists());
    QCOMPARE(readFile(directory.filePath(ledger0)), content);
}

// ---------------------------------------------------------------------------
// Reading

void TestFilesManager::readCSVLine_data()
{
    // Each row lists what successive reads must give. A line ends at its line feed, which is
    // dropped, or at the end of the file; decoding from UTF-8 comes after the cut into lines.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("lines"); // successive reads from offset 0

    QTest::newRow("one line") << QByteArray("abc\n") << QStringList{"abc"};
    QTest::newRow("no final line feed") << QByteArray("abc\ndef") << QStringList{"abc", "def"};
    QTest::newRow("only a line without line feed") << QByteArray("abc") << QStringList{"abc"};
    // Only the line feed is removed. A file with CR LF endings hands its CR to the caller as the
    // last character of each line.
    QTest::newRow("CR LF keeps the CR") << QByteArray("abc\r\ndef\r\n") << QStringList{"abc\r", "def\r"};
    QTest::newRow("CR alone ends nothing") << QByteArray("ab\rcd\n") << QStringList{"ab\rcd"};
    QTest::newRow("empty lines") << QByteArray("\n\nx\n") << QStringList{"", "", "x"};
    QTest::newRow("one line feed drops only one") << QByteArray("x\n\n") << QStringList{"x", ""};
    // The zero byte ends the returned text, but the read still goes on to the line feed. That is
    // why the next call gives "ef" and not "cd".
    QTest::newRow("zero byte ends the text") << raw("ab\0cd\nef\n", 9) << QStringList{"ab", "ef"};
    QTest::newRow("zero byte first") << raw("\0abc\nz\n", 7) << QStringList{"", "z"};
    // Here the rest after the zero byte is used up as well, up to the end of the file, so no
    // second line follows.
    QTest::newRow("zero byte in a line without line feed") << raw("ab\0cd", 5) << QStringList{"ab"};
    QTest::newRow("UTF-8 decoding") << QByteArray("caf" + eAcute + ";" + euro + "\n")
                                    << QStringList{"caf\u00e9;\u20ac"};
    // A line of 3000 bytes has to come back whole. The rows after it put the line feed just
    // before, on and just after offset 1024, where a reader working in blocks of that size could
    // lose or split something.
    QTest::newRow("long line") << QByteArray(ascii(3000) + "\ny\n") << QStringList{asciiText(3000), "y"};
    QTest::newRow("line feed at byte 1023")
        << QByteArray(ascii(1023) + "\ntail") << QStringList{asciiText(1023), "tail"};
    QTest::newRow("line feed at byte 1024")
        << QByteArray(ascii(1024) + "\ntail") << QStringList{asciiText(1024), "tail"};
    QTest::newRow("line feed at byte 1025")
        << QByteArray(ascii(1025) + "\ntail") << QStringList{asciiText(1025), "tail"};
    // The two bytes of the character lie at offsets 1023 and 1024. Decoding a 1024-byte block by
    // itself would tear them apart and give replacement characters instead of the letter.
    QTest::newRow("character across byte 1024")
        << QByteArray(ascii(1023) + eAcute + "\nz") << QStringList{asciiText(1023) + "\u00e9", "z"};
    QTest::newRow("long line without line feed") << QByteArray(ascii(5000)) << QStringList{asciiText(5000)};
    QTest::newRow("many short lines") << QByteArray("1\n2\n3\n4\n5\n") << QStringList{"1", "2", "3", "4", "5"};
}

// An empty line and the end of the file both compare equal to an empty QString here, so the text
// alone does not tell a caller which of the two it has met.
void TestFilesManager::readCSVLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, lines);
    OPEN_LEDGER(files, directory, content, lineSize);
    for (const QString& expected : lines)
        QCOMPARE(files.readCSVLine(), expected);
    // At the end of the file there is nothing left to read.
    QCOMPARE(files.readCSVLine(), QString());
    // Asking again at the end changes nothing; the position does not wrap round to the start.
    QCOMPARE(files.readCSVLine(), QString());
    // Although the file is open for writing too, reading must leave its bytes as they are.
    QCOMPARE(readFile(directory.filePath(ledger0)), content);
}

// The header follows the rules of any other line: the CR stays, a zero byte cuts the text, and an
// empty file gives the same empty text as an empty first line.
void TestFilesManager::headers_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("header");
    QTest::newRow("header and more") << QByteArray("a;b;c\nrest\n" + ascii(lineSize) + '\n') << "a;b;c";
    QTest::newRow("no line feed") << QByteArray("a;b;c") << "a;b;c";
    QTest::newRow("CR LF") << QByteArray("a;b;c\r\nx\n") << "a;b;c\r";
    QTest::newRow("empty file") << QByteArray() << "";
    QTest::newRow("empty first line") << QByteArray("\nsecond\n") << "";
    QTest::newRow("UTF-8") << QByteArray(eAcute + ";" + euro + "\n") << "\u00e9;\u20ac";
    QTest::newRow("zero byte") << raw("ab\0cd\nx\n", 8) << "ab";
    QTest::newRow("long header") << QByteArray(ascii(2500) + "\nx\n") << asciiText(2500);
}

// headers() reads from offset 0 wherever the position is.
void TestFilesManager::headers()
{
    // The header is asked for with the position at three places: at the start after opening, at
    // the end after readIntegrityLine(), and right behind the header after the call before.
    QFETCH(QByteArray, content);
    QFETCH(QString, header);
    OPEN_LEDGER(files, directory, content, lineSize);
    QCOMPARE(files.headers(), header);
    files.readCSVLine();
    files.readIntegrityLine();
    QCOMPARE(files.headers(), header);
    QCOMPARE(files.headers(), header);
}

void TestFilesManager::readIntegrityLine_data()
{
    // The rows show a read of one line that starts 57 bytes before the end of the file. Nothing
    // searches for the start of the last line, so a last line of any other length gives a piece of
    // text that begins in the wrong place. A file below 57 bytes gives empty text.
    const QByteArray line = ascii(lineSize);
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::newRow("header and integrity line") << QByteArray("H;A\n" + line + '\n') << QString::fromLatin1(line);
    QTest::newRow("exactly 57 bytes") << QByteArray(line + '\n') << QString::fromLatin1(line);
    // 55 letters and a line feed are 56 bytes, one too few, so nothing is returned even though the
    // line is complete.
    QTest::newRow("56 bytes") << QByteArray(ascii(lineSize - 1) + '\n') << "";
    QTest::newRow("short file") << QByteArray("abc\n") << "";
    QTest::newRow("empty file") << QByteArray() << "";
    QTest::newRow("two integrity lines") << QByteArray("H\n" + ascii(lineSize, 'q') + '\n' + line + '\n')
                                         << QString::fromLatin1(line);
    // The file has 58 bytes, so the read starts at offset 1, on the line feed of the header. It
    // sees an empty line and returns empty text.
    QTest::newRow("no final line feed") << QByteArray("H\n" + line) << "";
    // With 57 letters and no line feed the read starts right after the header and runs to the end
    // of the file. The text is then one character longer than an integrity line, so a caller
    // cannot rely on its length.
    QTest::newRow("no final line feed, 57-byte last line") << QByteArray("H\n" + ascii(57)) << asciiText(57);
    // The CR counts as one of the 56 bytes: 55 letters, the CR and the line feed make up the
    // block.
    QTest::newRow("CR LF") << QByteArray("H\r\n" + ascii(lineSize - 1) + "\r\n") << asciiText(lineSize - 1) + "\r";
    QTest::newRow("zero byte") << QByteArray("H\n" + ascii(20) + '\0' + ascii(35) + '\n') << asciiText(20);
    // The block is measured in bytes: two for the accented letter and 54 more make 56 bytes, but
    // only 55 characters.
    QTest::newRow("UTF-8 last line") << QByteArray("H\n" + eAcute + ascii(54) + '\n') << "\u00e9" + asciiText(54);
    // The file has 2 + 70 + 1 = 73 bytes. Starting at 73 - 57 = 16 skips the first 14 letters of
    // the long line and leaves its last 56.
    QTest::newRow("longer last line: its last 56 bytes")
        << QByteArray("H\n" + ascii(70) + '\n') << asciiText(70).right(lineSize);
    // The file has 61 + 6 = 67 bytes, so the read starts at offset 10, inside the line before. It
    // returns the 50 letters up to that line's end and does not reach "short".
    QTest::newRow("shorter last line: from inside the line before")
        << QByteArray(ascii(60) + "\nshort\n") << asciiText(60).right(lineSize - 6);
}

void TestFilesManager::readIntegrityLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    OPEN_LEDGER(files, directory, content, lineSize);
    QCOMPARE(files.readIntegrityLine(), expected);
    // Puts the position right behind the header, to show that the second read finds its place from
    // the end of the file and not from where the last read stopped.
    files.headers();
    QCOMPARE(files.readIntegrityLine(), expected);
    QCOMPARE(readFile(directory.filePath(ledger0)), content);
}

// The position after a read is seen by writeIntegrityLine, which writes
// where the preceding read ended.
void TestFilesManager::positionAfterRead_data()
{
    // Two texts that differ in each letter, one in the file and one to be written over it, so the
    // expected bytes show exactly where the write began and ended.
    const QByteArray line = ascii(lineSize);
    const QByteArray other = ascii(lineSize, 'k');
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QByteArray>("expected");
    // Opening leaves the position at 0. The write puts 57 bytes over a file of 59, so the header
    // is gone and the last two old bytes remain: the final letter of the old line and its line
    // feed.
    QTest::newRow("after opening") << QByteArray("H\n" + line + '\n') << "none"
                                   << QByteArray(other + '\n' + line.right(1) + '\n');
    QTest::newRow("after headers()") << QByteArray("H\n" + line + "\nrest\n") << "headers"
                                     << QByteArray("H\n" + other + "\nrest\n");
    // The CR belongs to the line that was read, so the position is 3 and the write does not touch
    // the CR LF.
    QTest::newRow("after readCSVLine() of a CR LF line")
        << QByteArray("H\r\n" + line + "\n") << "readCSVLine" << QByteArray("H\r\n" + other + "\n");
    // Reading the last line leaves the position at the end, so a write that follows adds a line
    // and replaces nothing.
    QTest::newRow("after readIntegrityLine(): the end")
        << QByteArray("H\n" + line + '\n') << "readIntegrityLine" << QByteArray("H\n" + line + '\n' + other + '\n');
    // The last line has no line feed, and writeIntegrityLine() adds none before its text. It lands
    // on the same line as "abc", unlike text from the appending writes.
    QTest::newRow("after a line without line feed: the end")
        << QByteArray("H\nabc") << "readCSVLine x2" << QByteArray("H\nabc" + other + '\n');
    // The returned text stops at the zero byte, but the position is 6, behind the line feed. It
    // does not match the length of the text.
    QTest::newRow("after a line with a zero byte: past its line feed")
        << QByteArray(raw("ab\0cd\n", 6) + line + '\n') << "readCSVLine"
        << QByteArray(raw("ab\0cd\n", 6) + other + '\n');
    QTest::newRow("after a long line") << QByteArray(ascii(3000) + '\n' + line + '\n') << "readCSVLine"
                                       << QByteArray(ascii(3000) + '\n' + other + '\n');
    // The line has two characters, but it takes 2 + 3 + 1 = 6 bytes with its line feed. A position
    // counted in characters would put the write inside it.
    QTest::newRow("after a UTF-8 line: bytes, not characters")
        << QByteArray(eAcute + euro + "\n" + line + '\n') << "readCSVLine"
        << QByteArray(eAcute + euro + "\n" + other + '\n');
}

void TestFilesManager::positionAfterRead()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, read);
    QFETCH(QByteArray, expected);
    OPEN_LEDGER(files, directory, content, lineSize);
    // Nothing may come between this read and the write, since any other read would move the
    // position under test.
    readWith(files, read);
    QVERIFY(files.writeIntegrityLine(asciiText(lineSize, 'k')));
    QCOMPARE(readFile(directory.filePath(ledger0)), expected);
}

void TestFilesManager::readsOnClosedFile()
{
    const QByteArray content = "H\n" + ascii(lineSize) + '\n';
    QTemporaryDir directory;
    QVERIFY(writeFile(directory.filePath(ledger0), content));
    // The constructor finds and names the ledger but does not open it, so the reads below meet a
    // closed file whose name is set.
    FilesManager files(lineSize, directory.path(), directory.path());
    // Never opened.
    QCOMPARE(files.headers(), QString());
    QCOMPARE(files.readIntegrityLine(), QString());
    QCOMPARE(files.readCSVLine(), QString());
    // Opened, then closed.
    QVERIFY(files.openCSV());
    // A successful read first, to show that the empty results below come from closeCSV() and not
    // from the content.
    QCOMPARE(files.headers(), QStringLiteral("H"));
    files.closeCSV();
    QCOMPARE(files.headers(), QString());
    QCOMPARE(files.readIntegrityLine(), QString());
    QCOMPARE(files.readCSVLine(), QString());
    // No ledger file at all.
    QTemporaryDir empty;
    // A second manager on an empty directory, which has no ledger name at all. The reads must give
    // empty text there too.
    FilesManager nothing(lineSize, empty.path(), empty.path());
    QVERIFY(!nothing.openCSV());
    QCOMPARE(nothing.headers(), QString());
    QCOMPARE(nothing.readIntegrityLine(), QString());
    QCOMPARE(nothing.readCSVLine(), QString());
    QCOMPARE(readFile(directory.filePath(ledger0)), content);
}

// ---------------------------------------------------------------------------
// Writing

void TestFilesManager::writeToCSV_data()
{
    // The text is written at the current position, followed by a line feed. Nothing is cut off
    // behind it, and a U+0000 in the text makes the call return false.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("read"); // how the position is set first
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty file") << QByteArray() << "none"
                                << "abc" << true << QByteArray("abc\n");
    // "ab" and its line feed replace the three bytes 012; the old 3456789 stays and now reads as a
    // line of its own.
    QTest::newRow("at offset 0, nothing truncated") << QByteArray("0123456789\n") << "none"
                                                    << "ab" << true << QByteArray("ab\n3456789\n");
    // After the header the position is 2. "Z" and the line feed replace "re", and "st" is left
    // behind as a separate line.
    QTest::newRow("at the current position") << QByteArray("H\nrest\n") << "headers"
                                             << "Z" << true << QByteArray("H\nZ\nst\n");
    QTest::newRow("at the end") << QByteArray("H\n" + ascii(lineSize) + '\n') << "readIntegrityLine"
                                << "T" << true << QByteArray("H\n" + ascii(lineSize) + "\nT\n");
    // Empty text is allowed and writes just the line feed, while writeHeaders() refuses an empty
    // header.
    QTest::newRow("empty text") << QByteArray() << "none"
                                << "" << true << QByteArray("\n");
    QTest::newRow("UTF-8") << QByteArray() << "none"
                           << "\u00e9\u20ac" << true << QByteArray(eAcute + euro + '\n');
    QTest::newRow("long text") << QByteArray() << "none" << asciiText(100000) << true
                               << QByteArray(ascii(100000) + '\n');
    // The bytes before U+0000 are already in the file when the call returns false, and no line
    // feed follows them. False therefore does not mean that the file is unchanged.
    QTest::newRow("U+0000 in the middle")
        << QByteArray() << "none" << withZero("ab", "cd") << false << QByteArray("ab");
    QTest::newRow("U+0000 first") << QByteArray() << "none" << withZero("", "ab") << false << QByteArray();
    QTest::newRow("U+0000 last") << QByteArray() << "none" << withZero("ab", "") << false << QByteArray("ab");
    // Only the two bytes before U+0000 replace old ones; the rest of the line stays as it was.
    QTest::newRow("U+0000 over existing bytes")
        << QByteArray("XXXXXXXX\n") << "none" << withZero("ab", "cd") << false << QByteArray("abXXXXXX\n");
    QTest::newRow("U+0000 after UTF-8") << QByteArray() << "none" << withZero("\u00e9", "x") << false << eAcute;
}

void TestFilesManager::writeToCSV()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, read);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    OPEN_LEDGER(files, directory, content, lineSize);
    readWith(files, read);
    // The mark is taken right before the write, so only entries from this one call are looked at.
    // A text refused for U+0000 is reported by the return value alone and leaves nothing in the
    // log.
    const qint64 mark = TestSupport::errorLogMark();
    QCOMPARE(files.writeToCSV(text), ok);
    QCOMPARE(readFile(directory.filePath(ledger0)), expected);
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), QStringList());
}

// A header is written over the start of the file without moving the rest. It fits cleanly only if
// it has the length of the old one or the file is empty.
void TestFilesManager::writeHeaders_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray line = ascii(lineSize);
    QTest::newRow("empty file") << QByteArray() << "a;b" << true << QByteArray("a;b\n");
    // "new" and its line feed take the place of "old;", so the rest of the old header becomes a
    // second line and the file has one line more than before.
    QTest::newRow("in place at offset 0")
        << QByteArray("old;header\n" + line + '\n') << "new" << true << QByteArray("new\nheader\n" + line + '\n');
    // The new header takes 2 + 10 + 1 = 13 bytes, while the old one had 2. The other 11 come out
    // of the line behind it, which goes on at its twelfth letter.
    QTest::newRow("longer than the old header") << QByteArray("h\n" + line + '\n') << "h;" + asciiText(10) << true
                                                << QByteArray("h;" + ascii(10) + '\n' + line.mid(11) + '\n');
    QTest::newRow("UTF-8") << QByteArray() << "\u00e9;\u00fc" << true << QByteArray(eAcute + ";\xc3\xbc\n");
    // An empty header is refused before anything is written, and the null string in the next row
    // is treated the same way.
    QTest::newRow("empty header") << QByteArray("old\n" + line + '\n') << QStringLiteral("") << false
                                  << QByteArray("old\n" + line + '\n');
    QTest::newRow("null header") << QByteArray("old\n" + line + '\n') << QString() << false
                                 << QByteArray("old\n" + line + '\n');
    QTest::newRow("empty header, empty file") << QByteArray() << QString() << false << QByteArray();
    // As in writeToCSV(), the text before U+0000 is written and the call still fails.
    QTest::newRow("U+0000") << QByteArray("XXXX\n") << withZero("a", "b") << false << QByteArray("aXXX\n");
}

// writeHeaders() writes at offset 0 wherever the position is.
void TestFilesManager::writeHeaders()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, header);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    OPEN_LEDGER(files, directory, content, lineSize);
    // Two reads move the position past the first two lines, or to the end of a shorter file, so a
    // write at the current position would not end up at offset 0.
    files.readCSVLine();
    files.readCSVLine();
    QCOMPARE(files.writeHeaders(header), ok);
    QCOMPARE(readFile(directory.filePath(ledger0)), expected);
}

void TestFilesManager::writeIntegrityLine_data()
{
    // Must stay equal to the content that writeIntegrityLine() builds for itself, because the
    // expected bytes below are made from this one.
    const QByteArray content = "H\n" + ascii(lineSize) + '\n';
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");

    // Reading the old integrity line first puts the position at the end, so the new one is added
    // behind it.
    QTest::newRow("56 characters at the end")
        << "readIntegrityLine" << asciiText(lineSize, 'm') << true << QByteArray(content + ascii(lineSize, 'm') + '\n');
    QTest::newRow("56 characters at the current position")
        << "headers" << asciiText(lineSize, 'm') << true << QByteArray("H\n" + ascii(lineSize, 'm') + '\n');
    // One character too few or too many is refused before writing, so the file stays at a length
    // from which the last 57 bytes can be found again.
    QTest::newRow("55 characters") << "readIntegrityLine" << asciiText(55) << false << content;
    QTest::newRow("57 characters") << "readIntegrityLine" << asciiText(57) << false << content;
    QTest::newRow("BAD INTEGRITY") << "readIntegrityLine"
                                   << "BAD INTEGRITY" << false << content;
    QTest::newRow("empty") << "readIntegrityLine" << QString() << false << content;
    // The length in characters is right, but the encoded text has 2 + 55 = 57 bytes. Written like
    // that, it would no longer fit the 57-byte block with its line feed, so it is refused.
    QTest::newRow("56 characters, 57 UTF-8 bytes") << "readIntegrityLine"
                                                   << "\u00e9" + asciiText(55) << false << content;
    QTest::newRow("56 characters, 58 UTF-8 bytes") << "readIntegrityLine"
                                                   << "\u20ac" + asciiText(55) << false << content;
    // The precondition is exactly lineSize characters, in bytes as well.
    QTest::newRow("55 characters, 56 UTF-8 bytes") << "readIntegrityLine"
                                                   << "\u00e9" + asciiText(54) << false << content;
    // 10 + 1 + 45 characters are 56, and U+0000 takes one byte in UTF-8, so both length checks
    // pass. The write then stops at the zero: ten letters are in the file, without a line feed,
    // and the result is false.
    QTest::newRow("56 characters with U+0000: written up to it")
        << "readIntegrityLine" << withZero(asciiText(10, 'm'), asciiText(45, 'm')) << false
        << QByteArray(content + ascii(10, 'm'));
}

void TestFilesManager::writeIntegrityLine()
{
    QFETCH(QString, read);
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    const QByteArray content = "H\n" + ascii(lineSize) + '\n';
    OPEN_LEDGER(files, directory, content, lineSize);
    readWith(files, read);
    QCOMPARE(files.writeIntegrityLine(line), ok);
    QCOMPARE(readFile(directory.filePath(ledger0)), expected);
}

void TestFilesManager::writeTransactionLine_data()
{
    // The transaction is written over the block that starts 57 bytes before the end, the same
    // place from which readIntegrityLine() reads. The content has 61 bytes, so that place is
    // offset 4, right behind the header.
    const QByteArray line = ascii(lineSize);
    const QByteArray content = "H;X\n" + line + '\n';
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("transaction");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");

    // "T;1" and the line feed cover four bytes. The other 53 bytes of the old integrity line stay
    // behind as a broken line until the next writeIntegrityLine() covers them.
    QTest::newRow("shorter: only its own bytes change")
        << content << "none"
        << "T;1" << true << QByteArray("H;X\nT;1\n" + line.mid(4) + '\n');
    // A transaction longer than the old line runs past the end and makes the file grow from 61 to
    // 85 bytes.
    QTest::newRow("longer than 57 bytes")
        << content << "none" << asciiText(80, 't') << true << QByteArray("H;X\n" + ascii(80, 't') + '\n');
    QTest::newRow("exactly 57 bytes replaced")
        << content << "none" << asciiText(lineSize, 't') << true << QByteArray("H;X\n" + ascii(lineSize, 't') + '\n');
    QTest::newRow("wherever the position is") << content << "headers"
                                              << "T;1" << true << QByteArray("H;X\nT;1\n" + line.mid(4) + '\n');
    QTest::newRow("position at the end") << content << "readIntegrityLine"
                                         << "T;1" << true << QByteArray("H;X\nT;1\n" + line.mid(4) + '\n');
    // The smallest file that is accepted: the block starts at offset 0. With one byte less, as in
    // the next row, the call fails and writes nothing.
    QTest::newRow("file of exactly 57 bytes") << QByteArray(line + '\n') << "none"
                                              << "T" << true << QByteArray("T\n" + line.mid(2) + '\n');
    QTest::newRow("file of 56 bytes") << QByteArray(ascii(55) + '\n') << "none"
                                      << "T" << false << QByteArray(ascii(55) + '\n');
    QTest::newRow("empty file") << QByteArray() << "none"
                                << "T" << false << QByteArray();
    QTest::newRow("UTF-8 line") << content << "none"
                                << "\u00e9;" + asciiText(60, 't') << true
                                << QByteArray("H;X\n" + eAcute + ";" + ascii(60, 't') + '\n');
    // The three bytes before U+0000 are written without a line feed, so they run straight into the
    // rest of the old integrity line.
    QTest::newRow("U+0000: written up to it")
        << content << "none" << withZero("T;1", "x") << false << QByteArray("H;X\nT;1" + line.mid(3) + '\n');
    // The start is counted from the end and not looked up as the start of a line. The file has 105
    // bytes, the write begins at 48, and so 44 letters of the long line stay in front of "T".
    QTest::newRow("only the last 57 bytes of a longer tail")
        << QByteArray("H;X\n" + ascii(100, 'z') + '\n') << "none"
        << "T" << true
        << QByteArray("H;X\n" + ascii(100, 'z').left(100 - lineSize) + "T\n" + ascii(100, 'z').right(lineSize - 2)
                      + '\n');
}

void TestFilesManager::writeTransactionLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, read);
    QFETCH(QString, transaction);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    OPEN_LEDGER(files, directory, content, lineSize);
    readWith(files, read);
    // The reads before this call must make no difference, as the target is worked out from the
    // size of the file. Rows with the same content and text but different positions expect the
    // same bytes.
    QCOMPARE(files.writeTransactionLine(transaction), ok);
    QCOMPARE(readFile(directory.filePath(ledger0)), expected);
    // Exactly the last 57 bytes were the target: nothing before them changed.
    if (content.size() > lineSize)
        QCOMPARE(expected.left(content.size() - lineSize - 1), content.left(content.size() - lineSize - 1));
}

// The recording sequence: a transaction line over the integrity line, then a
// new integrity line right after it; the file ends with that line again.
void TestFilesManager::transactionThenIntegrityLine()
{
    // The header is arbitrary; its 22 letters and the line feed only shift the start of the first
    // integrity line to offset 23.
    const QByteArray header = "PROTOCOL;SERIAL;NUMBER";
    OPEN_LEDGER(files, directory, QByteArray(), lineSize);
    // On an empty file this leaves the position right behind the header, where the following call
    // puts the first integrity line. No read may come in between.
    QVERIFY(files.writeHeaders(QString::fromLatin1(header)));
    QVERIFY(files.writeIntegrityLine(asciiText(lineSize, 'a')));
    QByteArray expected = header + '\n';
    for (int n = 1; n <= 5; ++n) {
        // The transactions have 48 to 52 characters, all shorter than an integrity line. Each one
        // leaves old bytes behind it that the new integrity line has to cover.
        const QString transaction = QStringLiteral("A;SN;%1;").arg(n) + asciiText(40 + n, 't');
        const QString integrity = asciiText(lineSize, char('a' + n));
        // The line of the round before is still the last one, found from the end of the file
        // although the file has grown.
        QCOMPARE(files.readIntegrityLine(), asciiText(lineSize, char('a' + n - 1)));
        // Order matters: this call covers the old integrity line and stops right behind its own
        // line feed, and writeIntegrityLine() goes on from there. In the first round 49 bytes are
        // replaced, 8 old ones remain, and the 57 new bytes cover those and extend the file from
        // 80 to 129 bytes.
        QVERIFY(files.writeTransactionLine(transaction));
        QVERIFY(files.writeIntegrityLine(integrity));
        expected += transaction.toLatin1() + '\n';
        QCOMPARE(readFile(directory.filePath(ledger0)), expected + integrity.toLatin1() + '\n');
        // These reads move the position. The next round still works because writeTransactionLine()
        // finds its place from the end of the file.
        QCOMPARE(files.headers(), QString::fromLatin1(header));
        QCOMPARE(files.readIntegrityLine(), integrity);
    }
}

void TestFilesManager::appendingWrites_data()
{
    // Both operations go to the end of the file wherever the position is, and first add a line
    // feed if the last byte is not one. They share the same rows because they must leave the same
    // bytes.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray healthy = "H\n" + ascii(lineSize) + '\n';
    const QString report = QStringLiteral("Last integrity line corrupted");
    for (const QString& operation : {QStringLiteral("writeError"), QStringLiteral("appendTransactionLine")}) {
        // Puts the operation in front of the row name, as each name occurs once per operation and
        // would otherwise be ambiguous in the test report.
        auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(operation + QStringLiteral(": ") + QLatin1String(name)));
        };
        row("ends with a line feed") << operation << healthy << "none" << report
                                     << QByteArray(healthy + report.toLatin1() + '\n');
        row("position does not matter") << operation << healthy << "headers" << report
                                        << QByteArray(healthy + report.toLatin1() + '\n');
        // Two line feeds are written: one to finish "abc", so that the new text does not run into
        // it, and one behind the text.
        row("no final line feed") << operation << QByteArray("H\nabc") << "none" << report
                                  << QByteArray("H\nabc\n" + report.toLatin1() + '\n');
        // A CR does not count as the end of a line, so a line feed follows it and the file then
        // has a CR LF ending there.
        row("ends with CR") << operation << QByteArray("H\nabc\r") << "readCSVLine" << report
                            << QByteArray("H\nabc\r\n" + report.toLatin1() + '\n');
        // There is no last byte to look at, and no line feed is put in front. Otherwise the file
        // would begin with an empty line.
        row("empty file") << operation << QByteArray() << "none" << report << QByteArray(report.toLatin1() + '\n');
        row("file of one line feed") << operation << QByteArray("\n") << "none" << report
                                     << QByteArray("\n" + report.toLatin1() + '\n');
        // The zero byte is treated like any other last byte that is not a line feed, and it stays
        // in the file.
        row("ends with a zero byte") << operation << raw("H\nab\0", 5) << "none"
                                     << "X" << raw("H\nab\0\nX\n", 8);
        row("UTF-8") << operation << healthy << "none"
                     << "\u00e9\u20ac" << QByteArray(healthy + eAcute + euro + '\n');
        row("empty text") << operation << healthy << "none"
                          << "" << QByteArray(healthy + "\n");
    }
}

void TestFilesManager::appendingWrites()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, content);
    QFETCH(QString, read);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    OPEN_LEDGER(files, directory, content, lineSize);
    readWith(files, read);
    QVERIFY(writeWith(files, operation, text));
    QCOMPARE(readFile(directory.filePath(ledger0)), expected);
    // A second append goes after the first, on its own line.
    files.headers();
    // The position now stands behind the first line, yet the text must go to the end. As the first
    // append ended in a line feed, none is added this time.
    QVERIFY(writeWith(files, operation, QStringLiteral("second")));
    QCOMPARE(readFile(directory.filePath(ledger0)), expected + "second\n");
}

void TestFilesManager::writesOnClosedFile_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("state");
    // Four ways to have no open ledger, each combined with each write operation: 24 rows. The
    // state texts are compared again in writesOnClosedFile(), so both places must be changed
    // together.
    for (const QString& state : {QStringLiteral("never opened"), QStringLiteral("closed by closeCSV"),
                                 QStringLiteral("after createNewCSVFile"), QStringLiteral("no ledger file")}) {
        for (const QString& operation : allWrites)
            QTest::newRow(qPrintable(operation + QStringLiteral(", ") + state)) << operation << state;
    }
}

void TestFilesManager::writesOnClosedFile()
{
    QFETCH(QString, operation);
    QFETCH(QString, state);
    const QByteArray content = "H\n" + ascii(lineSize) + '\n';
    QTemporaryDir directory;
    // In the "no ledger file" state the directory stays empty, so the manager does not even have a
    // name to write to.
    if (state != QLatin1String("no ledger file"))
        QVERIFY(writeFile(directory.filePath(ledger0), content));
    FilesManager files(lineSize, directory.path(), directory.path());
    if (state == QLatin1String("closed by closeCSV")) {
        QVERIFY(files.openCSV());
        files.closeCSV();
    } else if (state == QLatin1String("after createNewCSVFile")) {
        // The ledger is opened first, so that createNewCSVFile() has an open file to close.
        // Afterwards the name points to accounting1.csv, which is closed as well.
        QVERIFY(files.openCSV());
        QVERIFY(files.createNewCSVFile());
    }
    // Listed after the state has been set up, so that accounting1.csv counts as present in the row
    // that creates it.
    const QStringList before =
        QDir(directory.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
    // Tried twice: the first refused write must not open or create a file that would let the
    // second one through.
    QVERIFY(!writeWith(files, operation, asciiText(lineSize, 'w')));
    QVERIFY(!writeWith(files, operation, asciiText(lineSize, 'w')));
    QCOMPARE(QDir(directory.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
             before);
    if (state != QLatin1String("no ledger file"))
        QCOMPARE(readFile(directory.filePath(ledger0)), content);
    if (state == QLatin1String("after createNewCSVFile"))
        QCOMPARE(readFile(directory.filePath(QStringLiteral("accounting1.csv"))), QByteArray());
}

// lineSize is the FilesManager's, not a fixed 56.
void TestFilesManager::lineSizeIsUsed()
{
    // The last line has ten characters and the one before it 56, so a manager that still used 56
    // would read the wrong block.
    const QByteArray content = "H\n" + ascii(56) + "\n0123456789\n";
    OPEN_LEDGER(files, directory, content, 10);
    QCOMPARE(files.readIntegrityLine(), QStringLiteral("0123456789"));
    // With a line size of 10 the usual 56 characters are refused, and so are 11. Neither attempt
    // moves the position, which readIntegrityLine() left at the end, so the valid line after them
    // is appended.
    QVERIFY(!files.writeIntegrityLine(asciiText(56)));
    QVERIFY(!files.writeIntegrityLine(asciiText(11)));
    QVERIFY(files.writeIntegrityLine(QStringLiteral("abcdefghij")));
    QCOMPARE(readFile(directory.filePath(ledger0)), content + "abcdefghij\n");
    // The block is now 11 bytes. "T" and the line feed replace "ab" of the line just written, and
    // "cdefghij" remains.
    QVERIFY(files.writeTransactionLine(QStringLiteral("T")));
    QCOMPARE(readFile(directory.filePath(ledger0)), content + "T\ncdefghij\n");

    QTemporaryDir shortDirectory;
    QVERIFY(writeFile(shortDirectory.filePath(ledger0), "0123456789\n"));
    FilesManager shortFiles(10, shortDirectory.path(), shortDirectory.path());
    QVERIFY(shortFiles.openCSV());
    QCOMPARE(shortFiles.readIntegrityLine(), QStringLiteral("0123456789"));
    // The file is rewritten while the manager has it open, and with 10 bytes it is now one short
    // of the block of 11. The empty result shows that the size is looked up for each read and not
    // remembered from the opening.
    QVERIFY(writeFile(shortDirectory.filePath(ledger0), "012345678\n"));
    QCOMPARE(shortFiles.readIntegrityLine(), QString());
}

// accounting.csv is /dev/full (through a symlink): it opens, but every write
// is refused by the device and must come back false.
void TestFilesManager::writeToFullDevice()
{
    // /dev/full is a Linux device that answers each write with "no space left". Where it does not
    // exist, the test is skipped.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full");
    QTemporaryDir directory;
    // The manager is built before the link is made, so it finds no ledger and createNewCSVFile()
    // takes the name accounting.csv, behind which the device then is.
    FilesManager files(lineSize, directory.path(), directory.path());
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), directory.filePath(ledger0)));
    QVERIFY(files.createNewCSVFile());
    QCOMPARE(files.CSVFilename(), directory.filePath(ledger0));
    if (!files.openCSV())
        QSKIP("cannot open /dev/full for reading and writing");
    // The result has to reflect what the device said. If the data only went into a buffer and
    // success was reported from there, these calls would return true.
    QVERIFY(!files.writeToCSV(QStringLiteral("abc")));
    QVERIFY(!files.writeHeaders(QStringLiteral("a;b")));
    QVERIFY(!files.writeIntegrityLine(asciiText(lineSize)));
    QVERIFY(!files.writeError(QStringLiteral("Last integrity line corrupted")));
    QVERIFY(!files.appendTransactionLine(QStringLiteral("A;SN;1;x;1;1;")));
    QVERIFY(!files.writeTransactionLine(QStringLiteral("A;SN;1;x;1;1;")));
}

// A ledger and a backup file on a file system that is full (root only): a
// write that the file system cuts short or refuses comes back false.
void TestFilesManager::writeToFullFileSystem()
{
    QTemporaryDir directory;
    // Small enough to be filled at once. As above, the manager is declared after the mount so that
    // it is gone before the file system is unmounted.
    TmpfsMount mount(directory.path(), "size=64k");
    if (!mount.isMounted())
        QSKIP("needs the right to mount a tmpfs (root)");
    const QByteArray content = "H\n" + ascii(lineSize) + '\n';
    QVERIFY(writeFile(directory.filePath(ledger0), content));
    FilesManager files(lineSize, directory.path(), directory.path());
    // Both files are opened while there is still space, since creating the backup file might fail
    // on a full file system. What is tested is the writes, not the openings.
    QVERIFY(files.openCSV());
    QVERIFY(files.openBackupFile());
    QVERIFY(fillFileSystem(directory.path()));

    // Marked after the file system is full, so the check at the end covers the failed writes only.
    const qint64 mark = TestSupport::errorLogMark();
    // Longer than what is left of the ledger's last page: a short write.
    const QString longLine = asciiText(3 * 4096, 'l');
    QVERIFY(!files.writeError(longLine));
    QVERIFY(readFile(directory.filePath(ledger0)).size() < content.size() + longLine.size() + 2);
    QVERIFY(!files.appendTransactionLine(longLine));
    QVERIFY(!files.writeTransactionLine(longLine));
    files.readIntegrityLine();
    QVERIFY(!files.writeToCSV(longLine));
    // The backup file is new and empty: its 16 bytes need space there is not.
    QVERIFY(!files.writeBackupValues(300, 7));
    // Nothing of this is a failed sync.
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), QStringList());
}

// A write that succeeds but whose sync fails: /dev/null (through a symlink)
// takes every write at any offset and refuses fsync. The write comes back
// false and the system's error text is logged with the writer's "where".
void TestFilesManager::failedSyncIsLogged_data()
{
    QTest::addColumn<bool>("backup");
    // The expected text differs per row because a failed sync is reported under the name of the
    // method that wrote.
    QTest::addColumn<QString>("where");
    QTest::newRow("ledger") << false << writeToCSVWhere;
    QTest::newRow("backup") << true << writeBackupValuesWhere;
}

void TestFilesManager::failedSyncIsLogged()
{
    QFETCH(bool, backup);
    QFETCH(QString, where);
    if (!QFileInfo::exists(QStringLiteral("/dev/null")))
        QSKIP("no /dev/null");
    QTemporaryDir directory;
    // The link must exist before the manager is built: the constructor looks for the ledger name
    // once, and openCSV() has nothing to open without it.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), directory.filePath(backup ? backupName : ledger0)));
    FilesManager files(lineSize, directory.path(), directory.path());
    QVERIFY(backup ? files.openBackupFile() : files.openCSV());
    const qint64 mark = TestSupport::errorLogMark();
    QVERIFY(backup ? !files.writeBackupValues(300, 7) : !files.writeToCSV(QStringLiteral("abc")));
    // Exactly one entry is expected. Its message is the system's text for EINVAL, the error that
    // fsync gives for a device that cannot be synced, so errno has to be used before another call
    // can change it.
    QCOMPARE(TestSupport::errorLogEntriesSince(mark),
             QStringList{TestSupport::logEntry(where, QString::fromLatin1(std::strerror(EINVAL)))});
}

// ---------------------------------------------------------------------------
// Counter backup file

void TestFilesManager::openBackupFileCreatesTheFile()
{
    // Separate directories again, so that a backup file put beside the ledgers would be noticed
    // further down.
    QTemporaryDir ledgers;
    QTemporaryDir backups;
    FilesManager files(lineSize, ledgers.path(), backups.path());
    const QString path = backups.filePath(backupName);
    QCOMPARE(files.backupFilename(), path);
    QVERIFY(!files.backupExists());
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(files.openBackupFile());
    QVERIFY(files.backupExists());
    QVERIFY(QFileInfo(path).isFile());
    // Opening creates an empty file and writes no magic or version. Until the first
    // writeBackupValues() the file is not a valid backup, and reading it reports "bad magic".
    QCOMPARE(QFileInfo(path).size(), qint64(0));
    QVERIFY(!QFileInfo::exists(ledgers.filePath(backupName)));
    // The arguments are total first, then number, while the bytes in the file hold number first.
    QVERIFY(files.writeBackupValues(300, 7));
    QCOMPARE(readFile(path), validBackup);
    // Closing leaves the file on disk, but a write afterwards is refused and the last values stay.
    files.closeBackupFile();
    QVERIFY(files.backupExists());
    QVERIFY(!files.writeBackupValues(1, 1));
    QCOMPARE(readFile(path), validBackup);
}

void TestFilesManager::openBackupFileKeepsContent()
{
    QTemporaryDir backups;
    // The four extra bytes show that opening does not cut the file down to the 16 bytes of the
    // format either.
    const QByteArray content = validBackup + "TAIL";
    QVERIFY(writeFile(backups.filePath(backupName), content));
    FilesManager files(lineSize, backups.path(), backups.path());
    QVERIFY(files.backupExists());
    QVERIFY(files.openBackupFile());
    QCOMPARE(readFile(backups.filePath(backupName)), content);
    int total = 0;
    int number = 0;
    // The values come back through the two references, total first. The bool must be checked, as a
    // failed read can leave the old values or set zeros.
    QVERIFY(files.readBackupValues(total, number));
    QCOMPARE(total, 300);
    QCOMPARE(number, 7);
}

void TestFilesManager::openBackupFileInMissingDirectory()
{
    QTemporaryDir parent;
    const QString missing = parent.filePath(QStringLiteral("missing"));
    // Only the backup directory is missing; the ledger directory exists, so the failure can be put
    // down to the backup path.
    FilesManager files(lineSize, parent.path(), missing);
    QCOMPARE(files.backupFilename(), missing + QStringLiteral("/secureBackup.bin"));
    QVERIFY(!files.openBackupFile());
    QVERIFY(!files.backupExists());
    QVERIFY(!QFileInfo::exists(missing));
    // The write after the failed opening must not make up for it by creating the directory or the
    // file.
    QVERIFY(!files.writeBackupValues(300, 7));
    QVERIFY(!QFileInfo::exists(missing));
}

// The expected bytes are spelled out, because comparing with the encoder alone would not notice a
// change of the file format. Files written earlier must stay readable.
void TestFilesManager::writeBackupValues_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("total 300, number 7") << 300 << 7 << validBackup;
    // Negative counters are stored in two's complement, so -1 becomes ffffffff in the last field.
    // The next row has it in the third field instead and so tells the two fields apart.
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
    QTest::newRow("number first, total last") << 1 << 2
                                              << QByteArray::fromHex("00a1b2c3"
                                                                     "00000064"
                                                                     "00000002"
                                                                     "00000001");
    QTest::newRow("extremes") << INT_MAX << INT_MIN
                              << QByteArray::fromHex("00a1b2c3"
                                                     "00000064"
                                                     "80000000"
                                                     "7fffffff");
    // All eight bytes are different, so any swap within a field or between the fields shows.
    QTest::newRow("byte order") << 0x01020304 << 0x0a0b0c0d
                                << QByteArray::fromHex("00a1b2c3"
                                                       "00000064"
                                                       "0a0b0c0d"
                                                       "01020304");
    // 2 to the power of 32, less 300, is 0xfffffed4. Unlike -1, this value has different bytes and
    // would also reveal a wrong byte order.
    QTest::newRow("-300") << -300 << 12
                          << QByteArray::fromHex("00a1b2c3"
                                                 "00000064"
                                                 "0000000c"
                                                 "fffffed4");
}

void TestFilesManager::writeBackupValues()
{
    QFETCH(int, total);
    QFETCH(int, number);
    QFETCH(QByteArray, bytes);
    // The encoder is checked without a file first. If the file comparison below fails and this one
    // does not, the fault lies in the writing.
    QCOMPARE(FilesManager::encodeBackupValues(total, number), bytes);

    QTemporaryDir backups;
    const QString path = backups.filePath(backupName);
    {
        // The block ends the life of this manager before the next one opens the file, so the
        // values must have reached the disk and not just a member.
        FilesManager files(lineSize, backups.path(), backups.path());
        QVERIFY(files.openBackupFile());
        // Written first with other values, then rewritten in place.
        QVERIFY(files.writeBackupValues(123456, 654321));
        // The second write starts at offset 0 again. If it went on from where the first one ended,
        // the file would have 32 bytes and the comparison would fail.
        QVERIFY(files.writeBackupValues(total, number));
        QCOMPARE(readFile(path), bytes);
        int readTotal = 1;
        int readNumber = 1;
        // Reading right after writing shows that the read also goes back to offset 0 by itself.
        QVERIFY(files.readBackupValues(readTotal, readNumber));
        QCOMPARE(readTotal, total);
        QCOMPARE(readNumber, number);
        QCOMPARE(readFile(path), bytes);
    }
    // Read back by another FilesManager, as after a restart.
    FilesManager restarted(lineSize, backups.path(), backups.path());
    QVERIFY(restarted.openBackupFile());
    int readTotal = 1;
    int readNumber = 1;
    // A valid file must be read without any entry in the error log.
    const qint64 mark = TestSupport::errorLogMark();
    QVERIFY(restarted.readBackupValues(readTotal, readNumber));
    QCOMPARE(readTotal, total);
    QCOMPARE(readNumber, number);
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), QStringList());
}

void TestFilesManager::badBackupContent_data()
{
    // The magic is checked before the version, and missing bytes count as a wrong value. So a file
    // that ends inside the first four bytes has a bad magic, and one that ends inside the next
    // four a bad version.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QString badMagic = QStringLiteral("bad magic");
    const QString badVersion = QStringLiteral("bad version");
    QTest::newRow("first byte differs") << backupBytes(0x01a1b2c3, 100, 7, 300) << badMagic;
    QTest::newRow("last magic byte differs") << backupBytes(0x00a1b2c4, 100, 7, 300) << badMagic;
    // The same four bytes in reverse order, as a machine with the other byte order would store
    // them, are not accepted.
    QTest::newRow("little-endian magic") << backupBytes(0xc3b2a100, 100, 7, 300) << badMagic;
    QTest::newRow("all zero") << QByteArray(16, '\0') << badMagic;
    QTest::newRow("empty file") << QByteArray() << badMagic;
    QTest::newRow("three bytes of magic") << QByteArray::fromHex("00a1b2") << badMagic;
    // 16 bytes long, so the length is right and only the content gives it away.
    QTest::newRow("text") << QByteArray("accounting data\n") << badMagic;
    QTest::newRow("version 99") << backupBytes(0x00a1b2c3, 99, 7, 300) << badVersion;
    QTest::newRow("version 101") << backupBytes(0x00a1b2c3, 101, 7, 300) << badVersion;
    QTest::newRow("version 0") << backupBytes(0x00a1b2c3, 0, 7, 300) << badVersion;
    QTest::newRow("little-endian version") << backupBytes(0x00a1b2c3, 0x64000000, 7, 300) << badVersion;
    // The magic is complete and correct, but no version follows it. This is reported as a bad
    // version and not as a truncated file.
    QTest::newRow("magic only") << QByteArray::fromHex("00a1b2c3") << badVersion;
    QTest::newRow("magic and half a version") << QByteArray::fromHex("00a1b2c30000") << badVersion;
}

// Logged with the exact "where" text; the counters are not touched.
void TestFilesManager::badBackupContent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir backups;
    const QString path = backups.filePath(backupName);
    QVERIFY(writeFile(path, bytes));
    FilesManager files(lineSize, backups.path(), backups.path());
    QVERIFY(files.openBackupFile());
    // Neither value occurs in the file, so any assignment to the counters before the checks have
    // passed would be seen.
    int total = 111;
    int number = 222;
    const qint64 mark = TestSupport::errorLogMark();
    QVERIFY(!files.readBackupValues(total, number));
    QCOMPARE(total, 111);
    QCOMPARE(number, 222);
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), QStringList{TestSupport::logEntry(readBackupWhere, message)});
    // A rejected file is not repaired or overwritten by reading it.
    QCOMPARE(readFile(path), bytes);
    // The same once more: each read reports again.
    QVERIFY(!files.readBackupValues(total, number));
    // Both reports lie after the same mark, so the count is 2.
    QCOMPARE(TestSupport::errorLogEntriesSince(mark).size(), 2);
}

void TestFilesManager::truncatedBackup_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("number");
    // With magic and version intact, each counter is taken only if all four of its bytes are
    // there. A counter that is cut in the middle becomes 0 and is not put together from the part
    // that is left.
    QTest::newRow("cut after 8 bytes") << validBackup.left(8) << 0 << 0;
    QTest::newRow("cut after 10 bytes") << validBackup.left(10) << 0 << 0;
    // The third field is complete, so number is 7, while total, the last field, is missing and
    // becomes 0.
    QTest::newRow("cut after 12 bytes") << validBackup.left(12) << 0 << 7;
    // Three of the four bytes of total are there, 00 00 01. They are dropped and total becomes 0.
    QTest::newRow("cut after 15 bytes") << validBackup.left(15) << 0 << 7;
}

// Past the two checks, a short file sets each missing counter to 0, returns
// false and logs nothing.
void TestFilesManager::truncatedBackup()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, total);
    QFETCH(int, number);
    QTemporaryDir backups;
    QVERIFY(writeFile(backups.filePath(backupName), bytes));
    FilesManager files(lineSize, backups.path(), backups.path());
    QVERIFY(files.openBackupFile());
    // Start values that differ from the expected ones, so that the zeros can only come from the
    // call. Unlike with a bad magic, a caller that ignores the false result here has lost its old
    // counters.
    int readTotal = 111;
    int readNumber = 222;
    const qint64 mark = TestSupport::errorLogMark();
    QVERIFY(!files.readBackupValues(readTotal, readNumber));
    QCOMPARE(readTotal, total);
    QCOMPARE(readNumber, number);
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), QStringList());
    QCOMPARE(readFile(backups.filePath(backupName)), bytes);

    // The static decoder must treat the same bytes the same way, so the rules for a short file can
    // be relied on without a file. The enum values are compared as int, which QCOMPARE can print.
    int decodedTotal = 111;
    int decodedNumber = 222;
    QCOMPARE(int(FilesManager::decodeBackupValues(bytes, decodedTotal, decodedNumber)),
             int(FilesManager::BackupContent::Truncated));
    QCOMPARE(decodedTotal, total);
    QCOMPARE(decodedNumber, number);
}

// A 20-byte file: the 16-byte prefix reads normally; writes rewrite only the
// prefix, and the last 4 bytes stay as they are.
void TestFilesManager::backupTailNeverTouched()
{
    QTemporaryDir backups;
    const QString path = backups.filePath(backupName);
    // Four bytes that do not occur in the prefix, so a write that ran over the border would be
    // visible.
    const QByteArray tail = QByteArray::fromHex("deadbeef");
    QVERIFY(writeFile(path, validBackup + tail));
    FilesManager files(lineSize, backups.path(), backups.path());
    QVERIFY(files.openBackupFile());
    int total = 0;
    int number = 0;
    const qint64 mark = TestSupport::errorLogMark();
    QVERIFY(files.readBackupValues(total, number));
    QCOMPARE(total, 300);
    QCOMPARE(number, 7);
    QVERIFY(files.writeBackupValues(-1, 8));
    // Written after a read that has moved the position; the values must still go to offset 0. The
    // file keeps its 20 bytes, as nothing behind the prefix is cut off.
    QCOMPARE(readFile(path), FilesManager::encodeBackupValues(-1, 8) + tail);
    QVERIFY(files.writeBackupValues(5, 9));
    // A second write without a read in between checks the return to offset 0 after a write as
    // well.
    QCOMPARE(readFile(path), FilesManager::encodeBackupValues(5, 9) + tail);
    QVERIFY(files.readBackupValues(total, number));
    QCOMPARE(total, 5);
    QCOMPARE(number, 9);
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), QStringList());
}

void TestFilesManager::backupOnClosedFile()
{
    QTemporaryDir backups;
    const QString path = backups.filePath(backupName);
    QVERIFY(writeFile(path, validBackup));
    FilesManager files(lineSize, backups.path(), backups.path());
    // Values that are not in the file, so that a read which succeeded by mistake would change
    // them.
    int total = 111;
    int number = 222;
    // The file is there and valid, but it was not opened. The methods do not open it on demand.
    QVERIFY(!files.writeBackupValues(1, 2));
    QVERIFY(!files.readBackupValues(total, number));
    QCOMPARE(total, 111);
    QCOMPARE(number, 222);
    // Opened and closed at once: the state after closing must be the same as before the first
    // opening.
    QVERIFY(files.openBackupFile());
    files.closeBackupFile();
    QVERIFY(!files.writeBackupValues(1, 2));
    QVERIFY(!files.readBackupValues(total, number));
    QCOMPARE(total, 111);
    QCOMPARE(number, 222);
    QCOMPARE(readFile(path), validBackup);
}

void TestFilesManager::backupOnFullDevice()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full");
    QTemporaryDir backups;
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), backups.filePath(backupName)));
    FilesManager files(lineSize, backups.path(), backups.path());
    // The check follows the link to the device, so the backup counts as existing although it is no
    // regular file.
    QVERIFY(files.backupExists());
    if (!files.openBackupFile())
        QSKIP("cannot open /dev/full for reading and writing");
    // The 16 bytes are refused by the device, and the call must report that instead of success.
    QVERIFY(!files.writeBackupValues(300, 7));
}

// Positive, negative and extreme values in both places; the two rows with extremes are mirrored,
// so neither field can be treated differently unnoticed.
void TestFilesManager::encodeDecodeRoundTrip_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("number");
    QTest::newRow("zeros") << 0 << 0;
    QTest::newRow("300, 7") << 300 << 7;
    QTest::newRow("negative total") << -1 << 1;
    QTest::newRow("negative number") << 5 << -5;
    QTest::newRow("extremes") << INT_MIN << INT_MAX;
    QTest::newRow("extremes reversed") << INT_MAX << INT_MIN;
    // 10597059 is 0x00a1b2c3, the magic, and 100 is the version. Counters with these values must
    // be stored like any others, which works because the fields are told apart by their place.
    QTest::newRow("magic as a value") << 10597059 << 100;
}

void TestFilesManager::encodeDecodeRoundTrip()
{
    QFETCH(int, total);
    QFETCH(int, number);
    const QByteArray bytes = FilesManager::encodeBackupValues(total, number);
    QCOMPARE(bytes.size(), 16);
    // The first eight bytes are the same whatever the counters are: the magic and the version.
    QCOMPARE(bytes.left(8), QByteArray::fromHex("00a1b2c300000064"));
    // The complement differs from the value in each bit, so whatever the row holds, the start
    // value cannot be mistaken for a decoded result.
    int decodedTotal = ~total;
    int decodedNumber = ~number;
    QCOMPARE(int(FilesManager::decodeBackupValues(bytes, decodedTotal, decodedNumber)),
             int(FilesManager::BackupContent::Valid));
    QCOMPARE(decodedTotal, total);
    QCOMPARE(decodedNumber, number);
    // Encoding the decoded values gives the same bytes again, so nothing is lost in either
    // direction.
    QCOMPARE(FilesManager::encodeBackupValues(decodedTotal, decodedNumber), bytes);
}

void TestFilesManager::decodeBackupValues_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("content");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("number");
    // The enum values are turned into int so that they fit a plain int column and need no
    // registration as a type of their own.
    const int valid = int(FilesManager::BackupContent::Valid);
    const int badMagic = int(FilesManager::BackupContent::BadMagic);
    const int badVersion = int(FilesManager::BackupContent::BadVersion);
    const int truncated = int(FilesManager::BackupContent::Truncated);
    QTest::newRow("valid") << validBackup << valid << 300 << 7;
    // Only the first 16 bytes are looked at; whatever follows does not make the content invalid.
    QTest::newRow("valid with a tail") << QByteArray(validBackup + "TAIL") << valid << 300 << 7;
    // 111 and 222 are the start values set in decodeBackupValues(). In the rows for a bad magic or
    // a bad version they stand for "not touched" and must be changed in both places together.
    QTest::newRow("bad magic") << backupBytes(0x00a1b2c4, 100, 7, 300) << badMagic << 111 << 222;
    QTest::newRow("empty") << QByteArray() << badMagic << 111 << 222;
    QTest::newRow("bad version") << backupBytes(0x00a1b2c3, 99, 7, 300) << badVersion << 111 << 222;
    QTest::newRow("magic only") << validBackup.left(4) << badVersion << 111 << 222;
    // From here on both checks have passed, so the counters are written: 0 for a missing one, the
    // stored value for a complete one.
    QTest::newRow("cut after 8") << validBackup.left(8) << truncated << 0 << 0;
    QTest::newRow("cut after 12") << validBackup.left(12) << truncated << 0 << 7;
}

void TestFilesManager::decodeBackupValues()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, content);
    QFETCH(int, total);
    QFETCH(int, number);
    // The static function needs no FilesManager and no open file. It reports the kind of fault as
    // a value, where readBackupValues() returns just false.
    int decodedTotal = 111;
    int decodedNumber = 222;
    QCOMPARE(int(FilesManager::decodeBackupValues(bytes, decodedTotal, decodedNumber)), content);
    QCOMPARE(decodedTotal, total);
    QCOMPARE(decodedNumber, number);
}

// Runs the slots under a QCoreApplication, so no display is needed. The include below brings in
// the code that moc generates for the Q_OBJECT class, which is needed here because the class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFilesManager)
#include "tst_filesmanager.moc"
