// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "sealchain.h"

#include "durableio.h"
#include "ledgerdirectory.h"

namespace AccountingPrivate {

namespace {
// Computes a seal's chain value by streaming ledger files through one running SHA-256. The
// constructor feeds in the previous chain value, segments() splits a range by file, add() hashes
// each part, and result() gives the digest. The caller must add segments in the order listed,
// since order changes the hash, and must discard the chain once add() fails.
constexpr qint64 readChunk = qint64(64) * 1024;
} // namespace

QByteArray SealChain::genesis()
{
    return QByteArray(SealRecord::chainSize, '\0');
}

QList<SealChain::Segment> SealChain::segments(const QList<int>& indexesOnDisk, const SealPosition& from,
                                              const SealPosition& to)
{
    QList<Segment> parts;
    if (to < from)
        return parts;
    if (from.fileIndex == to.fileIndex) {
        parts.append({from.fileIndex, from.offset, to.offset});
        return parts;
    }
    // From {2, 100} to {5, 40} with files 2, 3 and 5 on disk gives {2, 100, -1}, {3, 0, -1}, {5,
    // 0, 40}. Both end files are listed even when absent from disk, so add() fails on them.
    parts.append({from.fileIndex, from.offset, -1});
    for (const int index : indexesOnDisk) {
        if (index > from.fileIndex && index < to.fileIndex)
            parts.append({index, 0, -1});
    }
    parts.append({to.fileIndex, 0, to.offset});
    return parts;
}

SealChain::SealChain(const QByteArray& previous)
    : hash(QCryptographicHash::Sha256)
{
    hash.addData(previous);
}

bool SealChain::add(const QString& ledgerDirectory, const Segment& segment, QString& error, const Observer& observer)
{
    const QString path = LedgerDirectory::filePath(ledgerDirectory, segment.fileIndex);
    DurableIo file;
    if (!file.openForReading(path)) {
        error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    const qint64 size = file.size();
    const qint64 end = segment.end < 0 ? size : segment.end;
    if (size < 0 || end > size || segment.start > end) {
        error =
            QStringLiteral("%1 holds %2 bytes, fewer than the %3 sealed").arg(path).arg(qMax<qint64>(size, 0)).arg(end);
        return false;
    }
    // The frame holds the resolved length, never -1, so an open-ended segment hashes the same as
    // one with its end spelled out.
    hash.addData(QStringLiteral("FILE;%1;%2;%3\n")
                     .arg(segment.fileIndex)
                     .arg(segment.start)
                     .arg(end - segment.start)
                     .toLatin1());
    QByteArray chunk;
    for (qint64 offset = segment.start; offset < end;) {
        // Capped at end, so bytes beyond the segment stay out of the hash.
        chunk.resize(int(qMin(readChunk, end - offset)));
        const qint64 read = file.readAt(offset, chunk.data(), chunk.size());
        if (read <= 0) {
            error = read < 0
                ? QStringLiteral("cannot read %1: %2").arg(path, file.errorString())
                : QStringLiteral("%1 ends at byte %2, before the %3 sealed").arg(path).arg(offset).arg(end);
            return false;
        }
        // After a short read, the unfilled rest of the buffer must not be hashed; the next pass
        // resumes at offset + read.
        chunk.truncate(int(read));
        hash.addData(chunk);
        if (observer)
            observer(segment.fileIndex, offset, chunk);
        offset += read;
    }
    return true;
}

QByteArray SealChain::result()
{
    return hash.result();
}

} // namespace AccountingPrivate
