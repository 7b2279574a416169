// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "durableio.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace AccountingPrivate {

// One ledger file, opened for reading and writing.
//
// Its positioned reads and writes rest on one invariant: a healthy file ends
// with an integrity line of exactly lineSize bytes and a line feed, located
// and judged by the ledger's tail rule. They go
// through pread() and pwrite() at offsets kept here, the file's size and the
// position where the last read or write ended, so a request costs no system
// calls beyond its reads, writes and syncs.
//
// Every line is written in one call, then synced; a write returns true only
// when all its bytes reached the file and the sync succeeded. A failed sync
// also goes to the handler given at construction, with the system's errno;
// nothing here logs. Every read and write of a file that is not open fails:
// the reads give an empty text, the writes false. What a write that stopped
// part way leaves of a line is described by InterruptedWrite.
class LedgerFile
{
public:
    explicit LedgerFile(int lineSize, DurableIo::SyncFailureHandler syncFailed = {},
                        DurableIo::WriteFailureHandler writeFailed = {});
    ~LedgerFile();
    LedgerFile(const LedgerFile&) = delete;
    LedgerFile& operator=(const LedgerFile&) = delete;

    QString fileName() const;
    // Closes the file open before, if any, and names the next one.
    void setFileName(const QString& path);
    bool exists() const;
    // Creates the named file when it is missing and leaves it closed; a file
    // already there is kept as it is.
    // Creates the named file, which must not exist yet: 0, or the errno of
    // the failure (EEXIST for a name that is taken). Nothing is ever
    // created over a file that exists.
    int create();
    // Why the last open() failed, as the system says it.
    QString errorString() const { return file.errorString(); }
    bool open();
    void close();
    bool isOpen() const;
    // Whether the open file still has a name in some directory. One removed,
    // or replaced by another file or a directory, while open has none, and
    // takes every later write with it.
    bool stillNamed() const;
    bool isEmpty();

    // From the position up to the next line feed or the end of the file.
    QString readLine();
    // The first line, wherever the position was.
    QString header();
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

    // At the position.
    bool writeLine(const QString& text);
    // At offset 0, over whatever is there.
    bool writeHeader(const QString& header);
    // Over the integrity line that ends the file.
    bool writeTransactionLine(const QString& line);
    bool writeTransactionLine(const QByteArray& encodedLine);
    // At the position: lineSize ASCII characters and their line feed.
    bool writeIntegrityLine(const QString& line);
    bool writeIntegrityLine(const QByteArray& encodedLine);
    // At the end of the file, after a line feed when it does not end with one.
    bool append(const QString& text);

    // A line as the ledger stores it: UTF-8, then its line feed.
    static QByteArray encodeLine(const QString& line);

    // The same reads on any open file, for readers that must not write.
    static QString readLine(QFile& file);
    static QString readIntegrityLine(QFile& file, int lineSize);
    static bool integrityLineStandsAlone(QFile& file, int lineSize);
    static End readEnd(QFile& file, int lineSize);

private:
    qint64 cachedSize();
    qint64 readAt(qint64 offset, char* buffer, qint64 count);
    bool writeDurably(qint64 offset, const QByteArray& encodedLine);
    bool endsWithLineFeed();

    const int lineSize;
    const DurableIo::SyncFailureHandler syncFailed;
    const DurableIo::WriteFailureHandler writeFailed;
    QFile file;
    qint64 knownSize = -1; // -1: not known, ask the file
    qint64 position = 0;   // where the last read or write ended
    // Whether the file system counts the open file's links, noted when it
    // was opened: only then can a count of 0 show that it lost its name.
    bool linksCounted = false;
};

} // namespace AccountingPrivate
