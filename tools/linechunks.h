// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "auditline.h"
#include "linedigests.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A ledger file read front to back in chunks that end at line borders, each
// chunk's lines found and read (AuditLine::readFacts(), the signatures
// checked) on worker threads while the caller checks the chunks before it
// in file order. With threads, one more reads the file and takes its
// SHA-256. The lines and what is read of them are the same whatever
// the number of threads: only the order in which the work is done differs,
// never the order in which the caller sees it.
//
// A line is given as LedgerFileReader gives it: its line feed left off, and
// a line longer than LedgerFileReader::maximumLineSize by its first
// maximumLineSize bytes, marked cut (it then fills a chunk of its own).
//
// Memory stays bounded whatever the size of the file: at most
// maximumChunksInFlight chunks of about chunkBytes each are held at a time,
// a chunk that holds a long line up to maximumLineSize + chunkBytes, and
// each chunk keeps its allocation for the next. That makes some 20 MiB at
// worst, of a ledger of lines of a megabyte, and 8 MiB of one of sales;
// the audit's checks keep a few more long lines (LedgerVerifier), within
// the tool's 64 MiB. Eleven threads read lines at well over the rate the
// caller checks them at.
class LineChunks
{
public:
    static constexpr int chunkBytes = 256 * 1024;
    static constexpr int maximumChunksInFlight = 12;
    // More would find no chunk to read.
    static constexpr int maximumThreads = maximumChunksInFlight - 1;

    struct Line
    {
        qint64 end = 0;      // the file offset after it and its line feed
        qint64 fullSize = 0; // its whole size, also when only its start is here
        int start = 0;       // offset of its first byte in the chunk
        int size = 0;        // its bytes in the chunk
        bool terminated = true;
        bool cut = false;
    };
    // Bytes appended without being cleared first, the allocation kept from
    // one chunk to the next.
    struct Bytes
    {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t capacity = 0;

        void reserve(std::size_t wanted);
        void append(const char* from, std::size_t count);
    };
    struct Chunk
    {
        qint64 fileOffset = 0;
        Bytes bytes;
        std::vector<Line> lines;
        std::vector<AuditLine::Facts> facts; // one for each line
        bool singleCutLine = false;
    };

    // jobs: threads that read lines, 1 for none besides the caller's, at
    // most maximumThreads; a file of one chunk or less is read without any.
    LineChunks(const QByteArray& salt, int jobs);
    ~LineChunks();
    LineChunks(const LineChunks&) = delete;
    LineChunks& operator=(const LineChunks&) = delete;

    // Only a regular file is opened (LedgerReading::openRegularFile()).
    bool open(const QString& path);
    // The next chunk, in file order, its lines read; nullptr at the end of
    // the file or on an error (failed() tells which). It stays valid until
    // the next call.
    const Chunk* next();
    // These three once next() has returned nullptr.
    bool failed() const { return !error.isEmpty(); }
    QString errorString() const { return error; }
    qint64 size() const { return fileSize; }
    // SHA-256 of the whole file in hex.
    QByteArray sha256() const { return digest.hexResult(); }

private:
    enum class State { Free, Waiting, Reading, Read };
    struct Slot
    {
        Chunk chunk;
        State state = State::Free;
    };

    bool readChunk(Chunk& chunk);
    bool readMore(Bytes& into, std::size_t count);
    bool readCutLine(Chunk& chunk);
    void readAhead();
    void work();
    static void readLines(Chunk& chunk, LineAuthenticator& authenticator);

    const QByteArray salt;
    const int jobs;
    QString path;
    int fd = -1;
    qint64 fileSize = 0;
    qint64 position = 0; // of the next byte read from the file
    bool atEnd = false;
    Bytes carried; // read past the last chunk's last line feed
    StreamDigest digest;
    QString error;

    // Without threads.
    std::unique_ptr<LineAuthenticator> ownAuthenticator;
    Chunk single;

    // With threads: slots used in turn, as a ring.
    std::vector<std::unique_ptr<Slot>> slots;
    std::size_t front = 0; // the slot next() gives next
    std::size_t filled = 0;
    bool frontGiven = false;
    bool readingDone = false; // the file read to its end, or failed
    std::mutex mutex;
    // Each waited on by one side only, so that a change wakes the one
    // thread it concerns: the reading thread (a slot freed), the threads
    // that read lines (a chunk to read) and the caller (a chunk read).
    std::condition_variable slotFreed;
    std::condition_variable chunkAvailable;
    std::condition_variable chunkRead;
    bool stopping = false;
    std::vector<std::thread> threads;
};
