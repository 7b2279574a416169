// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerfile.h"

#include "ledgerformat.h"

#include <QList>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <utility>

namespace AccountingPrivate {

namespace {
constexpr qint64 lineReadChunk = 1024;

bool seekFile(QFile& file, qint64 offset)
{
    return file.isOpen() && offset >= 0 && file.seek(offset);
}

// The last line and whether it stands alone, by the ledger's tail rule, from
// the last bytes of a file (begin: whether they start it).
QString lastLineFromEnd(const char* end, qint64 size, bool begin, int lineSize, bool& standsAlone)
{
    standsAlone = LedgerFormat::tailStandsAlone(end, size, begin, lineSize);
    return LedgerFormat::lastLineOfTail(end, size, lineSize);
}

// The line whose line feed stands at offset lineFeed, read backwards in
// chunks up to the line feed in front of it or the start of the file. A
// zero byte ends the read: no line the library writes holds one, so the line
// is damaged whatever else it holds, and a hole of zeros in a sparse or
// half-written file is not read through.
bool readLineEndingAt(int fd, qint64 lineFeed, QString& line)
{
    QList<QByteArray> chunks; // from the line's end towards its start
    qint64 start = lineFeed;
    qint64 collected = 0;
    while (start > 0) {
        const qint64 chunkStart = qMax<qint64>(start - lineReadChunk, 0);
        QByteArray chunk(int(start - chunkStart), Qt::Uninitialized);
        if (DurableIo::readAt(fd, chunkStart, chunk.data(), chunk.size()) != chunk.size())
            return false;
        const auto previousLineFeed = chunk.lastIndexOf('\n');
        if (chunk.indexOf('\0', previousLineFeed + 1) >= 0)
            return false;
        chunks.append(previousLineFeed < 0 ? chunk : chunk.mid(previousLineFeed + 1));
        collected += chunks.last().size();
        if (collected > LedgerFile::maxLineAboveSize)
            return false;
        if (previousLineFeed >= 0)
            break;
        start = chunkStart;
    }
    std::reverse(chunks.begin(), chunks.end());
    line = LedgerFormat::decodeStoredLine(chunks.join());
    return true;
}

// The file's last count bytes, and whether they start it.
QByteArray readFileEnd(QFile& file, qint64 count, bool& begin)
{
    const qint64 start = qMax<qint64>(file.size() - count, 0);
    begin = start == 0;
    return seekFile(file, start) ? file.read(count) : QByteArray();
}
} // namespace

LedgerFile::LedgerFile(int lineSize, DurableIo::SyncFailureHandler syncFailed,
                       DurableIo::WriteFailureHandler writeFailed)
    : lineSize(lineSize)
    , syncFailed(std::move(syncFailed))
    , writeFailed(std::move(writeFailed))
{
}

LedgerFile::~LedgerFile() = default;

QString LedgerFile::fileName() const
{
    return file.fileName();
}

void LedgerFile::setFileName(const QString& path)
{
    close();
    file.setFileName(path);
}

bool LedgerFile::exists() const
{
    return !file.fileName().isEmpty() && file.exists();
}

int LedgerFile::create()
{
    return DurableIo::createExclusively(file.fileName());
}

// Opening a file that is open already keeps it as it is.
bool LedgerFile::open()
{
    if (file.isOpen())
        return true;
    knownSize = -1;
    position = 0;
    if (file.fileName().isEmpty() || !file.open(DurableIo::openMode))
        return false;
    linksCounted = DurableIo::countsLinks(file.handle());
    return true;
}

void LedgerFile::close()
{
    knownSize = -1;
    position = 0;
    file.close();
}

bool LedgerFile::isOpen() const
{
    return file.isOpen();
}

bool LedgerFile::stillNamed() const
{
    return file.isOpen() && (!linksCounted || DurableIo::linkCount(file.handle()) > 0);
}

bool LedgerFile::isEmpty()
{
    return cachedSize() == 0;
}

// Reads from the current position up to the next line feed or the end of the
// file, and leaves the position just after that line feed.
QString LedgerFile::readLine(QFile& file)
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
    return LedgerFormat::decodeStoredLine(line);
}

// The file's own position serves this sequential read only; the position
// kept here stays the one that counts.
QString LedgerFile::readLine()
{
    if (!seekFile(file, position))
        return QString();
    QString line = readLine(file);
    position = file.pos();
    return line;
}

QString LedgerFile::header()
{
    if (!file.isOpen())
        return QString();
    position = 0;
    return readLine();
}

// Reads no more than the header's own size and one byte, so a ledger whose
// first line is huge (or has no line feed at all) costs no more at start-up
// than one with a short header.
bool LedgerFile::headerMatches(const QString& header)
{
    const QByteArray expected = header.toUtf8();
    QByteArray firstBytes(expected.size() + 1, Qt::Uninitialized);
    const qint64 count = readAt(0, firstBytes.data(), firstBytes.size());
    if (count < 0)
        return false;
    firstBytes.truncate(int(count));
    return firstBytes == expected + '\n' || firstBytes == expected;
}

// The integrity line is the last lineSize bytes before the final line feed.
// Whatever else ends the file reads back as some other text, which the
// caller's check then refuses.
QString LedgerFile::readIntegrityLine(QFile& file, int lineSize)
{
    bool begin = false;
    bool standsAlone = false;
    const QByteArray end = readFileEnd(file, lineSize + 2, begin);
    return lastLineFromEnd(end.constData(), end.size(), begin, lineSize, standsAlone);
}

// A valid integrity line glued to the end of a longer line (its line feed
// lost, stray bytes in front of it), or one whose final line feed reads as a
// zero byte, reads back the same as one that stands alone; only the bytes
// around it tell them apart.
bool LedgerFile::integrityLineStandsAlone(QFile& file, int lineSize)
{
    bool begin = false;
    bool standsAlone = false;
    const QByteArray end = readFileEnd(file, lineSize + 2, begin);
    lastLineFromEnd(end.constData(), end.size(), begin, lineSize, standsAlone);
    return standsAlone;
}

// One read covers the line, the byte before it and one byte past the end
// expected here: any other count than expected shows that the file changed
// size behind this object's back, and its size is then measured again before
// anything is read or written.
QString LedgerFile::readLastLine(bool& standsAlone)
{
    standsAlone = false;
    if (!file.isOpen())
        return QString();
    const qint64 count = lineSize + 2;
    QVarLengthArray<char, 128> end(int(count + 1));
    qint64 start = qMax<qint64>(cachedSize() - count, 0);
    qint64 read = readAt(start, end.data(), count + 1);
    if (read != cachedSize() - start) {
        knownSize = -1;
        start = qMax<qint64>(cachedSize() - count, 0);
        read = readAt(start, end.data(), count);
    }
    return lastLineFromEnd(end.constData(), read, start == 0, lineSize, standsAlone);
}

LedgerFile::End LedgerFile::readEnd()
{
    End end;
    end.lastLine = readLastLine(end.standsAlone);
    const qint64 lineFeedAbove = cachedSize() - lineSize - 2;
    if (end.standsAlone && lineFeedAbove >= 0)
        end.lineAboveRead = readLineEndingAt(file.handle(), lineFeedAbove, end.lineAbove);
    return end;
}

LedgerFile::End LedgerFile::readEnd(QFile& file, int lineSize)
{
    End end;
    bool begin = false;
    const QByteArray tail = readFileEnd(file, lineSize + 2, begin);
    end.lastLine = lastLineFromEnd(tail.constData(), tail.size(), begin, lineSize, end.standsAlone);
    const qint64 lineFeedAbove = file.size() - lineSize - 2;
    if (end.standsAlone && lineFeedAbove >= 0)
        end.lineAboveRead = readLineEndingAt(file.handle(), lineFeedAbove, end.lineAbove);
    return end;
}

// The file's size as this object last left it. Asking the file system on
// every request is not free: besides the system call, a size query marks the
// file's timestamps as observed, and the next write then dirties the inode,
// which makes its sync commit the journal. Measured again after any failure.
qint64 LedgerFile::cachedSize()
{
    if (knownSize < 0 && file.isOpen())
        knownSize = file.size();
    return knownSize;
}

// Reads at offset and leaves the position after what was read, as a seek
// and a read would. -1 when the file is not open or offset is negative.
qint64 LedgerFile::readAt(qint64 offset, char* buffer, qint64 count)
{
    if (!file.isOpen() || offset < 0)
        return -1;
    const qint64 read = DurableIo::readAt(file.handle(), offset, buffer, count);
    position = offset + read;
    return read;
}

QByteArray LedgerFile::encodeLine(const QString& line)
{
    QByteArray bytes = line.toUtf8();
    bytes += '\n';
    return bytes;
}

// The durable write every ledger line goes through: the encoded line at
// offset, then a sync. The position follows the bytes that reached the file.
bool LedgerFile::writeDurably(qint64 offset, const QByteArray& encodedLine)
{
    if (!file.isOpen() || offset < 0)
        return false;
    // No stored line holds a zero byte: one read back marks damage. A line
    // holding one is written up to it and reported as not written, so that
    // what it leaves reads as a torn line.
    const auto zero = encodedLine.indexOf('\0');
    const qint64 count = zero < 0 ? encodedLine.size() : zero;
    int writeError = 0;
    const qint64 written = DurableIo::writeFully(file.handle(), offset, encodedLine.constData(), count, &writeError);
    if (writeError != 0 && writeFailed)
        writeFailed(writeError);
    position = offset + written;
    const bool complete = zero < 0 && written == count;
    const int syncError = complete ? DurableIo::syncFile(file.handle()) : 0;
    if (syncError != 0 && syncFailed)
        syncFailed(syncError);
    const bool ok = complete && syncError == 0;
    knownSize = ok && knownSize >= 0 ? qMax(knownSize, position) : -1;
    return ok;
}

bool LedgerFile::writeLine(const QString& text)
{
    return writeDurably(position, encodeLine(text));
}

bool LedgerFile::writeHeader(const QString& header)
{
    if (header.isEmpty())
        return false;
    return writeDurably(0, encodeLine(header));
}

// Overwrites the integrity line that ends the file. Only a caller that has
// verified those bytes as an integrity line may use it; anything else is
// appended, so no stored line is overwritten.
bool LedgerFile::writeTransactionLine(const QString& line)
{
    return writeTransactionLine(encodeLine(line));
}

bool LedgerFile::writeTransactionLine(const QByteArray& encodedLine)
{
    if (!file.isOpen())
        return false;
    return writeDurably(cachedSize() - lineSize - 1, encodedLine);
}

// Written where the previous write ended. Its size counts in bytes as well as
// in characters, because the reads and overwrites that later find it count
// bytes: only an ASCII line of lineSize passes.
bool LedgerFile::writeIntegrityLine(const QString& line)
{
    return line.size() == lineSize && writeIntegrityLine(encodeLine(line));
}

// lineSize ASCII bytes and the line feed: as many bytes as characters.
bool LedgerFile::writeIntegrityLine(const QByteArray& encodedLine)
{
    const bool ascii = std::all_of(encodedLine.cbegin(), encodedLine.cend(),
                                   [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
    if (encodedLine.size() != lineSize + 1 || !encodedLine.endsWith('\n') || !ascii)
        return false;
    return writeDurably(position, encodedLine);
}

bool LedgerFile::endsWithLineFeed()
{
    const qint64 size = cachedSize();
    if (size == 0)
        return true;
    char last = 0;
    return readAt(size - 1, &last, 1) == 1 && last == '\n';
}

// A torn tail is left as it is and closed with a line feed first, so the
// appended line never merges with it.
bool LedgerFile::append(const QString& text)
{
    if (!file.isOpen())
        return false;
    const bool newLineNeeded = !endsWithLineFeed();
    return writeDurably(cachedSize(), encodeLine(newLineNeeded ? QLatin1Char('\n') + text : text));
}

} // namespace AccountingPrivate
