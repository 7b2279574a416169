#include "filesmanager.h"

#include "backuprecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QVarLengthArray>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString accountingPrefix = QStringLiteral("accounting");
const QString accountingSuffix = QStringLiteral(".csv");
const QString secureBackupFilename = QStringLiteral("secureBackup.bin");
const QString errorLogFile = QStringLiteral("accounting.errors");

const QString writeToCSVWhere = QStringLiteral("bool FilesManager::writeToCSV(const QString&)");
const QString writeBackupValuesWhere = QStringLiteral("bool FilesManager::writeBackupValues(int, int)");
const QString readBackupValuesWhere = QStringLiteral("bool FilesManager::readBackupValues(int&, int&)");
const QString createNewCSVFileWhere = QStringLiteral("bool FilesManager::createNewCSVFile()");
const QString openBackupFileWhere = QStringLiteral("bool FilesManager::openBackupFile()");
const QString badMagicMessage = QStringLiteral("bad magic");
const QString badVersionMessage = QStringLiteral("bad version");

constexpr qint64 lineReadChunk = 1024;

// Files are opened unbuffered. Writes go past QFile, straight to pwrite(),
// and the reads that still go through QFile (the header, line by line reads)
// must see them: a buffer filled by an earlier read would not.
constexpr QIODevice::OpenMode openMode = QIODevice::ReadWrite | QIODevice::Unbuffered;

QString joinPath(const QString& directory, const QString& fileName)
{
    return directory + QLatin1Char('/') + fileName;
}

// Stored lines are UTF-8; a zero byte ends the text, as it ends it on write.
QString decodeLine(const char* bytes, int size)
{
    const auto* zero = static_cast<const char*>(std::memchr(bytes, '\0', size_t(size)));
    return QString::fromUtf8(bytes, zero ? int(zero - bytes) : size);
}

QString decodeLine(const QByteArray& bytes)
{
    return decodeLine(bytes.constData(), int(bytes.size()));
}

bool seekFile(QFile& file, qint64 offset)
{
    return file.isOpen() && offset >= 0 && file.seek(offset);
}

// The last line as located by its size, from the last size bytes of a file,
// at most tailSize + 1: the tailSize bytes at its end, up to their first line
// feed. standsAlone tells whether those bytes are a line of their own: a line
// feed (or the start of the file) before them, and a line feed as the last
// byte.
QString lastLineFromEnd(const char* end, qint64 size, int tailSize, bool& standsAlone)
{
    standsAlone = false;
    if (size < tailSize)
        return QString();
    const char* tail = end + size - tailSize;
    standsAlone = tail[tailSize - 1] == '\n' && (size == tailSize || tail[-1] == '\n');
    const auto* lineFeed = static_cast<const char*>(std::memchr(tail, '\n', size_t(tailSize)));
    return decodeLine(tail, lineFeed ? int(lineFeed - tail) : tailSize);
}

QString lastLineFromEnd(const QByteArray& end, int tailSize, bool& standsAlone)
{
    return lastLineFromEnd(end.constData(), end.size(), tailSize, standsAlone);
}

QByteArray readFileEnd(QFile& file, qint64 count)
{
    const qint64 start = qMax<qint64>(file.size() - count, 0);
    return seekFile(file, start) ? file.read(count) : QByteArray();
}

// The open file's link count, 0 when it cannot be had. Asked for alone: no
// path is walked, and a query that includes the timestamps would mark them
// as observed on current kernels, so that the next write dirties the inode
// and its sync has to commit the file system's journal.
quint64 linkCount(const QFile& file)
{
    if (!file.isOpen())
        return 0;
#ifdef STATX_NLINK
    struct statx extended = {};
    if (::statx(file.handle(), "", AT_EMPTY_PATH, STATX_NLINK, &extended) == 0)
        return extended.stx_nlink;
    if (errno != ENOSYS)
        return 0;
#endif
    struct stat plain = {};
    return ::fstat(file.handle(), &plain) == 0 ? quint64(plain.st_nlink) : 0;
}

// A file system that counts no links shows a file it just opened by its
// name with none. Its files are taken as named and not checked: a count of
// 0 there tells nothing.
bool countsLinks(const QFile& file)
{
    return linkCount(file) > 0;
}

// Up to count bytes at offset. A regular file gives fewer only at its end
// (or on an error, which reads as nothing), so one call is all it takes.
qint64 readAt(int fd, qint64 offset, char* buffer, qint64 count)
{
    ssize_t n = -1;
    do {
        n = ::pread(fd, buffer, size_t(count), off_t(offset));
    } while (n == -1 && errno == EINTR);
    return n < 0 ? 0 : n;
}

// The kernel may take fewer bytes than asked; the rest follows until the
// first error. Returns how many bytes reached the file.
qint64 writeFully(int fd, qint64 offset, const char* bytes, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, bytes + done, size_t(count - done), off_t(offset + done));
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

QString systemErrorText(int error)
{
    return QStringLiteral("%1").arg(QString::fromLatin1(std::strerror(error)));
}

// The clock read through the C library, whose time_t is 64 bits wide in
// every build of this library, rather than through a Qt built with a 32-bit
// time_t on some 32-bit targets, where the current time wraps in 2038.
QDateTime currentDateTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return QDateTime::fromMSecsSinceEpoch(qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

// QDateTime's text date with the system locale's day and month names, built
// by hand because Qt 6 renders Qt::TextDate in English whatever the locale.
QString logTimestamp()
{
    const QDateTime now = currentDateTime();
    const QDate date = now.date();
    const QLocale locale = QLocale::system();
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(locale.dayName(date.dayOfWeek(), QLocale::ShortFormat),
             locale.monthName(date.month(), QLocale::ShortFormat), QString::number(date.day()),
             now.time().toString(QStringLiteral("hh:mm:ss")), QString::number(date.year()));
}
FILE* openErrorLog(const QString& path)
{
    // Qt 5 sets up its calendar and locale data on first use, and not
    // thread-safely: render one timestamp inside the one-time initialisation,
    // so that threads logging at the same time find it ready.
    logTimestamp();
    // "e" (close-on-exec) keeps the log out of processes the host starts.
    return std::fopen(path.toLocal8Bit().constData(), "ae");
}
} // namespace

FilesManager::FilesManager(int lineSize, const QString& csvDirectory, const QString& backupDirectory)
    : lineSize(lineSize)
    , csvDirectory(csvDirectory)
    , backupDirectory(backupDirectory)
    , lastCSVIndex(lastCSVOnDisk(csvDirectory))
{
    if (lastCSVIndex != -1)
        csvFile.setFileName(createCSVFilename(lastCSVIndex));
    backupFile.setFileName(backupFilePath(backupDirectory));
}

FilesManager::~FilesManager() = default;

QString FilesManager::CSVFilename() const
{
    return csvFile.fileName();
}

QString FilesManager::backupFilename() const
{
    return backupFile.fileName();
}

bool FilesManager::CSVExists() const
{
    return !csvFile.fileName().isEmpty() && csvFile.exists();
}

bool FilesManager::backupExists() const
{
    return backupFile.exists();
}

QString FilesManager::createCSVFilename(int index) const
{
    return joinPath(csvDirectory, ledgerFileName(index));
}

QString FilesManager::ledgerFileName(int index)
{
    return accountingPrefix + (index == 0 ? QString() : QString::number(index)) + accountingSuffix;
}

QString FilesManager::backupFilePath(const QString& backupDirectory)
{
    return joinPath(backupDirectory, secureBackupFilename);
}

// Any entry named accounting*.csv, in any case, counts, directories included.
// The text between prefix and suffix is the index: empty means 0, otherwise it
// must parse as a non-zero int. accounting007.csv is index 7, and the file then
// used for index 7 is accounting7.csv.
QList<int> FilesManager::ledgerIndexesOnDisk(const QString& directory)
{
    const QStringList names = QDir(directory).entryList({accountingPrefix + QLatin1Char('*') + accountingSuffix},
                                                        QDir::NoFilter, QDir::NoSort);
    QList<int> indexes;
    for (const QString& name : names) {
        const QString numberText =
            name.mid(accountingPrefix.size(), name.size() - accountingPrefix.size() - accountingSuffix.size());
        int index = 0;
        if (!numberText.isEmpty()) {
            bool ok = false;
            index = numberText.toInt(&ok, 10);
            if (!ok || index <= 0)
                continue;
        }
        indexes.append(index);
    }
    // accounting7.csv and accounting007.csv are one index.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

int FilesManager::lastCSVOnDisk(const QString& directory)
{
    const QList<int> indexes = ledgerIndexesOnDisk(directory);
    return indexes.isEmpty() ? -1 : indexes.last();
}

bool FilesManager::createNewCSVFile()
{
    if (!csvFile.fileName().isEmpty())
        closeCSV();
    csvFile.setFileName(createCSVFilename(lastCSVIndex + 1));
    if (!csvFile.open(openMode))
        return false;
    ++lastCSVIndex;
    csvFile.close();
    // Without this a power loss can lose the new file's name while the
    // counters recorded into it survive in the backup file.
    syncDirectory(csvDirectory, createNewCSVFileWhere);
    return true;
}

bool FilesManager::openCSV()
{
    csvSize = -1;
    csvPosition = 0;
    if (csvFile.fileName().isEmpty() || !csvFile.open(openMode))
        return false;
    csvLinksCounted = countsLinks(csvFile);
    return true;
}

bool FilesManager::isCSVEmpty()
{
    return ledgerSize() == 0;
}

bool FilesManager::CSVStillNamed() const
{
    return csvFile.isOpen() && (!csvLinksCounted || linkCount(csvFile) > 0);
}

bool FilesManager::backupStillNamed() const
{
    return backupFile.isOpen() && (!backupLinksCounted || linkCount(backupFile) > 0);
}

bool FilesManager::isBackupOpen() const
{
    return backupFile.isOpen();
}

void FilesManager::closeCSV()
{
    csvSize = -1;
    csvPosition = 0;
    csvFile.close();
}

bool FilesManager::openBackupFile()
{
    const bool created = !backupFile.exists();
    if (!backupFile.open(openMode))
        return false;
    backupLinksCounted = countsLinks(backupFile);
    if (created)
        syncDirectory(backupDirectory, openBackupFileWhere);
    return true;
}

void FilesManager::closeBackupFile()
{
    backupFile.close();
}

// Reads from the current position up to the next line feed or the end of the
// file, and leaves the position just after that line feed.
QString FilesManager::readCSVLine(QFile& file)
{
    if (!file.isOpen())
        return QString();
    const qint64 start = file.pos();
    QByteArray line;
    for (;;) {
        const QByteArray chunk = file.read(lineReadChunk);
        if (chunk.isEmpty())
            break;
        const auto lineFeed = chunk.indexOf('\n');
        if (lineFeed >= 0) {
            line += chunk.left(lineFeed);
            file.seek(start + line.size() + 1);
            break;
        }
        line += chunk;
    }
    return decodeLine(line);
}

// The file's own position serves this sequential read only; the store's
// position stays the one that counts.
QString FilesManager::readCSVLine()
{
    if (!seekFile(csvFile, csvPosition))
        return QString();
    QString line = readCSVLine(csvFile);
    csvPosition = csvFile.pos();
    return line;
}

QString FilesManager::headers()
{
    if (!csvFile.isOpen())
        return QString();
    csvPosition = 0;
    return readCSVLine();
}

// Reads no more than the header's own size and one byte, so a ledger whose
// first line is huge (or has no line feed at all) costs no more at start-up
// than one with a short header.
bool FilesManager::headersMatch(const QString& header)
{
    const QByteArray expected = header.toUtf8();
    QByteArray firstBytes(expected.size() + 1, Qt::Uninitialized);
    const qint64 count = readLedger(0, firstBytes.data(), firstBytes.size());
    if (count < 0)
        return false;
    firstBytes.truncate(int(count));
    return firstBytes == expected + '\n' || firstBytes == expected;
}

// The integrity line is the last lineSize bytes before the final line feed.
// Whatever else ends the file reads back as some other text, which the
// caller's check then refuses.
QString FilesManager::readIntegrityLine(QFile& file, int lineSize)
{
    bool standsAlone = false;
    return lastLineFromEnd(readFileEnd(file, lineSize + 2), lineSize + 1, standsAlone);
}

// A valid integrity line glued to the end of a longer line (its line feed
// lost, stray bytes in front of it), or one whose final line feed reads as a
// zero byte, reads back the same as one that stands alone; only the bytes
// around it tell them apart.
bool FilesManager::integrityLineStandsAlone(QFile& file, int lineSize)
{
    bool standsAlone = false;
    lastLineFromEnd(readFileEnd(file, lineSize + 2), lineSize + 1, standsAlone);
    return standsAlone;
}

QString FilesManager::readIntegrityLine()
{
    bool standsAlone = false;
    return readLastLine(standsAlone);
}

bool FilesManager::integrityLineStandsAlone()
{
    bool standsAlone = false;
    readLastLine(standsAlone);
    return standsAlone;
}

// One read covers the line, the byte before it and one byte past the end the
// store expects: any other count than expected shows that the file changed
// size behind this store's back, and its size is then measured again before
// anything is read or written.
QString FilesManager::readLastLine(bool& standsAlone)
{
    standsAlone = false;
    if (!csvFile.isOpen())
        return QString();
    const qint64 count = lineSize + 2;
    QVarLengthArray<char, 128> end(int(count + 1));
    qint64 start = qMax<qint64>(ledgerSize() - count, 0);
    qint64 read = readLedger(start, end.data(), count + 1);
    if (read != ledgerSize() - start) {
        csvSize = -1;
        start = qMax<qint64>(ledgerSize() - count, 0);
        read = readLedger(start, end.data(), count);
    }
    return lastLineFromEnd(end.constData(), read, lineSize + 1, standsAlone);
}

bool FilesManager::isCSVOpen() const
{
    return csvFile.isOpen();
}

// The ledger's size as this store last left it. Asking the file system on
// every request is not free: besides the system call, a size query marks the
// file's timestamps as observed, and the next write then dirties the inode,
// which makes its sync commit the journal. Measured again after any failure.
qint64 FilesManager::ledgerSize()
{
    if (csvSize < 0 && csvFile.isOpen())
        csvSize = csvFile.size();
    return csvSize;
}

// Reads at offset and leaves the position after what was read, as a seek
// and a read would. -1 when the file is not open or offset is negative.
qint64 FilesManager::readLedger(qint64 offset, char* buffer, qint64 count)
{
    if (!csvFile.isOpen() || offset < 0)
        return -1;
    const qint64 read = readAt(csvFile.handle(), offset, buffer, count);
    csvPosition = offset + read;
    return read;
}

QByteArray FilesManager::encodeLine(const QString& line)
{
    QByteArray bytes = line.toUtf8();
    bytes += '\n';
    return bytes;
}

// The durable write every ledger line goes through: the encoded line at
// offset, then a sync. The position follows the bytes that reached the file.
bool FilesManager::writeLedgerLine(qint64 offset, const QByteArray& encodedLine)
{
    if (!csvFile.isOpen() || offset < 0)
        return false;
    // A zero byte would end the line when it is read back: write up to it
    // and report the line as not written.
    const auto zero = encodedLine.indexOf('\0');
    const qint64 count = zero < 0 ? encodedLine.size() : zero;
    const qint64 written = writeFully(csvFile.handle(), offset, encodedLine.constData(), count);
    csvPosition = offset + written;
    const bool ok = zero < 0 && written == count && syncFile(csvFile, writeToCSVWhere);
    csvSize = ok && csvSize >= 0 ? qMax(csvSize, csvPosition) : -1;
    return ok;
}

bool FilesManager::writeToCSV(const QString& text)
{
    return writeLedgerLine(csvPosition, encodeLine(text));
}

bool FilesManager::writeHeaders(const QString& header)
{
    if (header.isEmpty())
        return false;
    return writeLedgerLine(0, encodeLine(header));
}

// Overwrites the integrity line that ends the file. Only a caller that has
// verified those bytes as an integrity line may use it; anything else is
// appended with appendTransactionLine, so no stored line is overwritten.
bool FilesManager::writeTransactionLine(const QString& line)
{
    return writeTransactionLine(encodeLine(line));
}

bool FilesManager::writeTransactionLine(const QByteArray& encodedLine)
{
    if (!csvFile.isOpen())
        return false;
    return writeLedgerLine(ledgerSize() - lineSize - 1, encodedLine);
}

bool FilesManager::appendTransactionLine(const QString& line)
{
    return appendToCSV(line);
}

// Written where the previous write ended. Its size counts in bytes as well as
// in characters, because the reads and overwrites that later find it count
// bytes: only an ASCII line of lineSize passes.
bool FilesManager::writeIntegrityLine(const QString& line)
{
    return line.size() == lineSize && writeIntegrityLine(encodeLine(line));
}

// lineSize ASCII bytes and the line feed: as many bytes as characters.
bool FilesManager::writeIntegrityLine(const QByteArray& encodedLine)
{
    const bool ascii = std::all_of(encodedLine.cbegin(), encodedLine.cend(),
                                   [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
    if (encodedLine.size() != lineSize + 1 || !encodedLine.endsWith('\n') || !ascii)
        return false;
    return writeLedgerLine(csvPosition, encodedLine);
}

bool FilesManager::writeError(const QString& text)
{
    return appendToCSV(text);
}

bool FilesManager::endsWithLineFeed()
{
    const qint64 size = ledgerSize();
    if (size == 0)
        return true;
    char last = 0;
    return readLedger(size - 1, &last, 1) == 1 && last == '\n';
}

// A torn tail is left as it is and closed with a line feed first, so the
// appended line never merges with it.
bool FilesManager::appendToCSV(const QString& text)
{
    if (!csvFile.isOpen())
        return false;
    const bool newLineNeeded = !endsWithLineFeed();
    return writeLedgerLine(ledgerSize(), encodeLine(newLineNeeded ? QLatin1Char('\n') + text : text));
}

bool FilesManager::syncFile(QFile& file, const QString& where)
{
    if (::fsync(file.handle()) == -1) {
        logError(systemErrorText(errno), where);
        return false;
    }
    return true;
}

void FilesManager::syncDirectory(const QString& directory, const QString& where)
{
    const QByteArray path = QFile::encodeName(directory.isEmpty() ? QStringLiteral("/") : directory);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1 || ::fsync(fd) == -1)
        logError(systemErrorText(errno), where);
    if (fd != -1)
        ::close(fd);
}

QByteArray FilesManager::encodeBackupValues(int totalTaxable, int transactionNumber)
{
    return BackupRecord::encode(totalTaxable, transactionNumber);
}

FilesManager::BackupContent FilesManager::decodeBackupValues(const QByteArray& bytes, int& totalTaxable,
                                                             int& transactionNumber)
{
    return BackupRecord::decode(bytes, totalTaxable, transactionNumber);
}

// The 16 bytes are rewritten in place at offset 0 with one write; bytes past
// them are never touched.
bool FilesManager::writeBackupValues(int totalTaxable, int transactionNumber)
{
    if (!backupFile.isOpen())
        return false;
    const QByteArray bytes = encodeBackupValues(totalTaxable, transactionNumber);
    if (writeFully(backupFile.handle(), 0, bytes.constData(), bytes.size()) != bytes.size())
        return false;
    return syncFile(backupFile, writeBackupValuesWhere);
}

bool FilesManager::readBackupValues(int& totalTaxable, int& transactionNumber)
{
    QByteArray bytes;
    if (backupFile.isOpen() && backupFile.seek(0))
        bytes = backupFile.read(BackupRecord::size);
    switch (decodeBackupValues(bytes, totalTaxable, transactionNumber)) {
    case BackupContent::Valid:
        return true;
    case BackupContent::BadMagic:
        logError(badMagicMessage, readBackupValuesWhere);
        return false;
    case BackupContent::BadVersion:
        logError(badVersionMessage, readBackupValuesWhere);
        return false;
    case BackupContent::Truncated:
        return false;
    }
    return false;
}

// One log per process, in the ledger directory of the first FilesManager that
// logs. If it cannot be opened then, nothing is logged for the rest of the
// process: the static is initialised once, and thread-safely.
void FilesManager::logError(const QString& message, const QString& where)
{
    static FILE* const stream = openErrorLog(joinPath(csvDirectory, errorLogFile));
    if (!stream)
        return;
    std::fprintf(stream, "%s [ %s ] : %s\n", logTimestamp().toLocal8Bit().constData(), where.toLocal8Bit().constData(),
                 message.toLocal8Bit().constData());
    std::fflush(stream);
    ::fsync(fileno(stream));
}
