// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerfile.h"

#include "ledgerformat.h"

#include <QFile>
#include <QList>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

namespace AccountingPrivate {

namespace {
constexpr qint64 lineReadChunk = 1024;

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
bool readLineEndingAt(DurableIo& io, qint64 lineFeed, QString& line)
{
    QList<QByteArray> chunks; // from the line's end towards its start
    qint64 start = lineFeed;
    qint64 collected = 0;
    while (start > 0) {
        const qint64 chunkStart = qMax<qint64>(start - lineReadChunk, 0);
        QByteArray chunk(int(start - chunkStart), Qt::Uninitialized);
        if (io.readAt(chunkStart, chunk.data(), chunk.size()) != chunk.size())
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
} // namespace

LedgerFile::LedgerFile(int lineSize)
    : lineSize(lineSize)
{
}

LedgerFile::~LedgerFile() = default;

void LedgerFile::setFileName(const QString& newPath)
{
    close();
    path = newPath;
}

bool LedgerFile::exists() const
{
    return !path.isEmpty() && QFile::exists(path);
}

int LedgerFile::create()
{
    return DurableIo::createExclusively(path);
}

bool LedgerFile::open()
{
    if (isOpen())
        return true;
    knownSize = -1;
    return io.open(path);
}

void LedgerFile::close()
{
    knownSize = -1;
    io.close();
}

bool LedgerFile::isEmpty()
{
    return cachedSize() == 0;
}

QString LedgerFile::readLineAt(qint64 offset, qint64* next)
{
    QByteArray line;
    qint64 lineEnd = offset;
    for (;;) {
        char chunk[lineReadChunk];
        const qint64 read = readAt(offset + line.size(), chunk, lineReadChunk);
        if (read <= 0)
            break;
        const char* lineFeed = static_cast<const char*>(std::memchr(chunk, '\n', size_t(read)));
        if (lineFeed) {
            line.append(chunk, int(lineFeed - chunk));
            lineEnd = offset + line.size() + 1;
            break;
        }
        line.append(chunk, int(read));
        lineEnd = offset + line.size();
    }
    if (next)
        *next = lineEnd;
    return LedgerFormat::decodeStoredLine(line);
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

// One read covers the line, the byte before it and one byte past the end
// expected here: any other count than expected shows that the file changed
// size behind this object's back, and its size is then measured again before
// anything is read or written.
QString LedgerFile::readLastLine(bool& standsAlone)
{
    standsAlone = false;
    if (!isOpen())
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
    if (read < 0)
        return QString();
    return lastLineFromEnd(end.constData(), read, start == 0, lineSize, standsAlone);
}

LedgerFile::End LedgerFile::readEnd()
{
    End end;
    end.lastLine = readLastLine(end.standsAlone);
    const qint64 lineFeedAbove = cachedSize() - lineSize - 2;
    if (end.standsAlone && lineFeedAbove >= 0)
        end.lineAboveRead = readLineEndingAt(io, lineFeedAbove, end.lineAbove);
    return end;
}

LedgerFile::End LedgerFile::readEndOf(const QString& path, int lineSize)
{
    LedgerFile reader(lineSize);
    reader.path = path;
    if (!reader.io.openForReading(path))
        return End();
    return reader.readEnd();
}

qint64 LedgerFile::integrityLineOffset()
{
    return isOpen() ? cachedSize() - lineSize - 1 : -1;
}

qint64 LedgerFile::endOffset()
{
    return isOpen() ? cachedSize() : -1;
}

// The file's size as this object last left it. Asking the file system on
// every request is not free: besides the system call, a size query marks the
// file's timestamps as observed, and the next write then dirties the inode,
// which makes its sync commit the journal. Measured again after any failure.
qint64 LedgerFile::cachedSize()
{
    if (knownSize < 0 && isOpen())
        knownSize = io.size();
    return knownSize;
}

qint64 LedgerFile::readAt(qint64 offset, char* buffer, qint64 count)
{
    if (!isOpen() || offset < 0)
        return -1;
    return io.readAt(offset, buffer, count);
}

QByteArray LedgerFile::encodeLine(const QString& line)
{
    QByteArray bytes = line.toUtf8();
    bytes += '\n';
    return bytes;
}

// The durable write every ledger line goes through. No stored line holds a
// zero byte: one read back marks damage. A line holding one is written up to
// it and reported as not written, so that what it leaves reads as a torn
// line.
bool LedgerFile::write(qint64 offset, const QByteArray& encodedLine, qint64& end)
{
    end = offset;
    lastSyncFailed = false;
    if (!isOpen() || offset < 0)
        return false;
    const auto zero = encodedLine.indexOf('\0');
    const qint64 count = zero < 0 ? encodedLine.size() : zero;
    const qint64 written = io.writeAt(offset, encodedLine.constData(), count);
    end = offset + written;
    const bool complete = zero < 0 && written == count;
    const bool ok = complete && io.sync();
    lastSyncFailed = complete && !ok;
    knownSize = ok && knownSize >= 0 ? qMax(knownSize, end) : -1;
    return ok;
}

bool LedgerFile::writeHeader(const QString& header, qint64& end)
{
    end = 0;
    return !header.isEmpty() && write(0, encodeLine(header), end);
}

bool LedgerFile::writeIntegrityLine(qint64 offset, const QByteArray& encodedLine, qint64& end)
{
    end = offset;
    const bool ascii = std::all_of(encodedLine.cbegin(), encodedLine.cend(),
                                   [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
    if (encodedLine.size() != lineSize + 1 || !encodedLine.endsWith('\n') || !ascii)
        return false;
    return write(offset, encodedLine, end);
}

bool LedgerFile::sync()
{
    lastSyncFailed = false;
    if (!isOpen())
        return false;
    lastSyncFailed = !io.sync();
    if (lastSyncFailed)
        knownSize = -1;
    return !lastSyncFailed;
}

bool LedgerFile::endsWithLineFeed()
{
    const qint64 size = cachedSize();
    if (size == 0)
        return true;
    char last = 0;
    return readAt(size - 1, &last, 1) == 1 && last == '\n';
}

bool LedgerFile::append(const QString& text, qint64& end)
{
    end = endOffset();
    if (!isOpen())
        return false;
    const bool newLineNeeded = !endsWithLineFeed();
    return write(cachedSize(), encodeLine(newLineNeeded ? QLatin1Char('\n') + text : text), end);
}

} // namespace AccountingPrivate
