// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "linedigests.h"

#include <QByteArray>
#include <QString>

#include <vector>

// A ledger file read front to back, one line at a time, through a buffer of
// a fixed size, as a log reader reads its log: however large the file, the
// reader holds one chunk and one line. A line longer than maximumLineSize
// (no line the library writes for a till comes near it) is given by its first
// maximumLineSize bytes, marked cut, and the rest is read past.
class LedgerFileReader
{
public:
    static constexpr int chunkSize = 64 * 1024;
    static constexpr int maximumLineSize = 1024 * 1024;

    LedgerFileReader() = default;
    ~LedgerFileReader();
    LedgerFileReader(const LedgerFileReader&) = delete;
    LedgerFileReader& operator=(const LedgerFileReader&) = delete;

    // Only a regular file is opened (LedgerReading::openRegularFile()).
    bool open(const QString& path);
    // The next line, its line feed left off; false at the end of the file or
    // on an error (failed() tells which).
    bool nextLine(QByteArray& line, bool& cut);
    // The size of the line nextLine() gave last, its line feed left off: of
    // the whole line, also when only its start was given.
    qint64 lineSize() const { return lastLineSize; }
    bool failed() const { return !error.isEmpty(); }
    QString errorString() const { return error; }

    qint64 size() const { return fileSize; }
    qint64 position() const { return consumed; }
    // SHA-256 of the bytes nextLine() has read, in hex: of the whole file,
    // once it has read to the end.
    QByteArray sha256() const;
    // After the last line: whether a line feed ends the file (an empty file
    // counts as ending well, it has no line to end).
    bool endsWithLineFeed() const { return lastByteLineFeed; }
    // The last count bytes of the file, or all of them when it is shorter,
    // and whether they start the file.
    bool readEnd(qint64 count, QByteArray& end, bool& startsFile);
    // The first line, up to limit bytes, without moving the reader on.
    bool readFirstLine(int limit, QByteArray& line);
    // nextLine() goes on from offset, which should be the start of a line;
    // position() counts from there. The hash then covers the bytes read
    // from there only.
    bool seek(qint64 offset);
    // Up to count bytes at offset, without moving the reader on.
    bool readAt(qint64 offset, qint64 count, QByteArray& bytes);

private:
    bool fill();

    QString path;
    int fd = -1;
    qint64 fileSize = 0;
    qint64 consumed = 0;
    std::vector<char> buffer;
    int bufferSize = 0;
    int bufferPosition = 0;
    bool atEnd = false;
    bool lastByteLineFeed = true;
    qint64 lastLineSize = 0;
    StreamDigest hash;
    QString error;
};
