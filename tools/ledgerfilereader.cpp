// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerfilereader.h"

#include "ledgerreading.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

// Reads one ledger file through a single descriptor in two ways that do not disturb each other.
// nextLine() streams: it takes lines out of a buffer that fill() reloads and hashes, and moves
// position() along. readAt(), readEnd() and readFirstLine() read at given offsets and leave the
// stream where it is, so a caller can probe first and then seek() once to start streaming. open()
// has to succeed before any of this, and the descriptor is closed here.
LedgerFileReader::~LedgerFileReader()
{
    if (fd != -1)
        ::close(fd);
}

bool LedgerFileReader::open(const QString& filePath)
{
    path = filePath;
    fd = LedgerReading::openRegularFile(path, error);
    if (fd == -1)
        return false;
    struct stat info = {};
    if (::fstat(fd, &info) == 0)
        fileSize = qint64(info.st_size);
    buffer.resize(chunkSize);
    return true;
}

bool LedgerFileReader::fill()
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        bufferPosition = 0;
        if (got < 0) {
            error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            bufferSize = 0;
            return false;
        }
        bufferSize = int(got);
        atEnd = got == 0;
        // Whole chunks are hashed as they arrive, so line feeds and the parts of cut lines are
        // covered too. Before the end, the digest may run ahead of position() by what is still
        // buffered.
        hash.add(buffer.data(), size_t(bufferSize));
        return !atEnd;
    }
}

bool LedgerFileReader::nextLine(QByteArray& line, bool& cut)
{
    // Emptied, not released: the next line goes into the same allocation.
    line.resize(0);
    cut = false;
    lastLineSize = 0;
    bool any = false;
    for (;;) {
        // atEnd is tested first, so no further read is tried once the end was seen. For a file
        // holding a, a line feed and b, the second call returns b from here.
        if (bufferPosition >= bufferSize && (atEnd || !fill())) {
            // What follows the final line feed is not a line.
            if (any)
                lastByteLineFeed = false;
            return any;
        }
        any = true;
        const char* start = buffer.data() + bufferPosition;
        const int available = bufferSize - bufferPosition;
        const auto* lineFeed = static_cast<const char*>(std::memchr(start, '\n', size_t(available)));
        const int taken = lineFeed ? int(lineFeed - start) : available;
        const int room = maximumLineSize - int(line.size());
        if (taken > room)
            cut = true;
        // Once the line is full, room is 0 and nothing more is appended, but the loop goes on to
        // the line feed. A line of 1048580 bytes is given as 1048576 bytes with cut set, and
        // lineSize() still says 1048580.
        line.append(start, qMin(taken, room));
        lastLineSize += taken;
        const int step = lineFeed ? taken + 1 : taken;
        bufferPosition += step;
        consumed += step;
        if (lineFeed) {
            lastByteLineFeed = true;
            return true;
        }
    }
}

QByteArray LedgerFileReader::sha256() const
{
    return hash.hexResult();
}

bool LedgerFileReader::readEnd(qint64 count, QByteArray& end, bool& startsFile)
{
    const qint64 start = qMax<qint64>(0, fileSize - count);
    startsFile = start == 0;
    if (LedgerReading::readAt(fd, start, fileSize - start, end))
        return true;
    error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool LedgerFileReader::readAt(qint64 offset, qint64 count, QByteArray& bytes)
{
    if (LedgerReading::readAt(fd, offset, count, bytes))
        return true;
    error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool LedgerFileReader::seek(qint64 offset)
{
    if (::lseek(fd, off_t(offset), SEEK_SET) == off_t(-1)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Buffered bytes belong to the old place and are dropped, and atEnd is cleared so that reading
    // can resume after the end was reached.
    consumed = offset;
    bufferSize = 0;
    bufferPosition = 0;
    atEnd = false;
    lastByteLineFeed = true;
    return true;
}

bool LedgerFileReader::readFirstLine(int limit, QByteArray& line)
{
    if (!LedgerReading::readAt(fd, 0, limit, line)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Without a line feed within limit, the bytes read are returned as they are, with success.
    const qsizetype lineFeed = line.indexOf('\n');
    if (lineFeed >= 0)
        line.truncate(int(lineFeed));
    return true;
}
