// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "durableio.h"

#include <QByteArray>
#include <QString>

namespace AccountingPrivate {

// One ledger file, opened for reading and writing.
//
// Its reads and writes take their offsets from the caller, as a log writer
// keeps its own block offset: each write returns where its bytes end, and
// the caller passes that on to the next one. The one offset this class
// finds itself is the integrity line's, by the invariant every healthy file
// keeps: it ends with an integrity line of exactly lineSize bytes and a line
// feed, located and judged by the ledger's tail rule (LedgerFormat). The
// file's size is cached, so that a request costs no system calls beyond its
// reads, writes and syncs.
//
// Every line is written in one call, then synced; a write succeeds only when
// all its bytes reached the file and the sync succeeded. The first failure is
// kept with its errno (error(), errorString()) for the caller to log; nothing
// here logs. Every read and write of a file that is not open fails: reads
// give an empty text, writes false. What a write that stopped part way
// leaves of a line is described by InterruptedWrite.
class LedgerFile
{
public:
    explicit LedgerFile(int lineSize);
    ~LedgerFile();
    LedgerFile(const LedgerFile&) = delete;
    LedgerFile& operator=(const LedgerFile&) = delete;

    QString fileName() const { return path; }
    // Closes the file open before, if any, and names the next one.
    void setFileName(const QString& path);
    bool exists() const;
    // Creates the named file, which must not exist yet: 0, or the errno of
    // the failure (EEXIST for a name that is taken). The file is left closed.
    int create();
    // Opening a file that is open already keeps it as it is.
    bool open();
    void close();
    bool isOpen() const { return io.isOpen(); }
    bool stillNamed() const { return io.stillNamed(); }
    bool isEmpty();

    // The first failure since the file was opened or the error cleared.
    int error() const { return io.error(); }
    QString errorString() const { return io.errorString(); }
    void clearError() { io.clearError(); }
    // Whether the last write reached the file whole and only its sync failed.
    bool syncFailed() const { return lastSyncFailed; }

    // The line that starts at offset, up to the next line feed or the end of
    // the file; next, when given, is set to the offset after that line feed
    // (the end of the file when there is none).
    QString readLineAt(qint64 offset, qint64* next = nullptr);
    // Whether the first line is exactly header, read no further than needed.
    bool headerMatches(const QString& header);
    // The last lineSize bytes before the final line feed, and whether they
    // stand on a line of their own: a line feed (or the start of the file)
    // before them, and a line feed as the last byte.
    QString readLastLine(bool& standsAlone);

    // The end of a ledger file as the start-up's check of the counters reads
    // it: the last line, and the whole line in front of it.
    struct End
    {
        QString lastLine; // as readLastLine() gives it
        bool standsAlone = false;
        // Read only when the last line stands alone behind another line, and
        // that line is at most maxLineAboveSize bytes and holds no zero byte.
        bool lineAboveRead = false;
        QString lineAbove;
    };
    static constexpr qint64 maxLineAboveSize = qint64(64) * 1024;
    End readEnd();
    // The same of a file this object has not open, read without writing;
    // nothing (an end with no last line) when it is no regular file.
    static End readEndOf(const QString& path, int lineSize);

    // Where the integrity line that ends the file starts: the only bytes a
    // transaction line may write over. -1 when the file is not open.
    qint64 integrityLineOffset();
    // The size of the file, where an append goes.
    qint64 endOffset();

    // The durable write: the encoded line at offset, then a sync. end is set
    // to where the bytes that reached the file end. A line holding a zero
    // byte is written up to it and fails: no stored line holds one.
    bool write(qint64 offset, const QByteArray& encodedLine, qint64& end);
    // At offset 0, over whatever is there; an empty header is refused.
    bool writeHeader(const QString& header, qint64& end);
    // lineSize ASCII bytes and their line feed at offset: as many bytes as
    // characters, since the reads and overwrites that later find the line
    // count bytes.
    bool writeIntegrityLine(qint64 offset, const QByteArray& encodedLine, qint64& end);
    // At the end of the file, after a line feed when it does not end with
    // one, so that the line never merges with a torn tail.
    bool append(const QString& text, qint64& end);
    // What was written is on the device.
    bool sync();
    bool endsWithLineFeed();

    // A line as the ledger stores it: UTF-8, then its line feed.
    static QByteArray encodeLine(const QString& line);

private:
    qint64 cachedSize();
    qint64 readAt(qint64 offset, char* buffer, qint64 count);

    const int lineSize;
    QString path;
    DurableIo io;
    qint64 knownSize = -1; // -1: not known, ask the file
    bool lastSyncFailed = false;
};

} // namespace AccountingPrivate
