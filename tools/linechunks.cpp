// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "linechunks.h"

#include "ledgerfilereader.h"
#include "ledgerreading.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::size_t maximumLineSize = LedgerFileReader::maximumLineSize;
} // namespace

void LineChunks::Bytes::reserve(std::size_t wanted)
{
    if (wanted <= capacity)
        return;
    std::unique_ptr<char[]> grown(new char[wanted]);
    if (size > 0)
        std::memcpy(grown.get(), data.get(), size);
    data = std::move(grown);
    capacity = wanted;
}

void LineChunks::Bytes::append(const char* from, std::size_t count)
{
    reserve(size + count);
    if (count > 0)
        std::memcpy(data.get() + size, from, count);
    size += count;
}

LineChunks::LineChunks(const QByteArray& salt, int jobs)
    : salt(salt)
    , jobs(std::clamp(jobs, 1, maximumThreads))
{
}

LineChunks::~LineChunks()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    slotFreed.notify_all();
    chunkAvailable.notify_all();
    chunkRead.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    if (fd != -1)
        ::close(fd);
}

bool LineChunks::open(const QString& filePath)
{
    path = filePath;
    fd = LedgerReading::openRegularFile(path, error);
    if (fd == -1)
        return false;
    struct stat info = {};
    if (::fstat(fd, &info) == 0)
        fileSize = qint64(info.st_size);
    // A file of one chunk gains nothing from threads.
    if (jobs == 1 || fileSize <= chunkBytes) {
        ownAuthenticator = std::make_unique<LineAuthenticator>(salt);
        return true;
    }
    // Two chunks for each thread keep every thread busy while the caller
    // checks the one in front and the next ones are read.
    const int inFlight = std::min(maximumChunksInFlight, 2 * jobs + 1);
    for (int i = 0; i < inFlight; ++i)
        slots.push_back(std::make_unique<Slot>());
    for (int i = 0; i < jobs; ++i)
        threads.emplace_back([this] { work(); });
    threads.emplace_back([this] { readAhead(); });
    return true;
}

bool LineChunks::readMore(Bytes& into, std::size_t count)
{
    into.reserve(into.size + count);
    for (;;) {
        const ssize_t got = ::read(fd, into.data.get() + into.size, count);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        digest.add(into.data.get() + into.size, std::size_t(got));
        into.size += std::size_t(got);
        position += got;
        atEnd = got == 0;
        return true;
    }
}

// The bytes read so far start a line longer than any the audit takes
// whole: its first maximumLineSize bytes make a chunk of their own, and the
// rest of it is read past up to its line feed.
bool LineChunks::readCutLine(Chunk& chunk)
{
    qint64 fullSize = qint64(chunk.bytes.size);
    chunk.bytes.size = maximumLineSize;
    bool terminated = false;
    while (!atEnd) {
        carried.size = 0;
        if (!readMore(carried, chunkBytes))
            return false;
        const auto* lineFeed = static_cast<const char*>(std::memchr(carried.data.get(), '\n', carried.size));
        if (lineFeed) {
            const auto taken = std::size_t(lineFeed - carried.data.get());
            fullSize += qint64(taken);
            std::memmove(carried.data.get(), lineFeed + 1, carried.size - taken - 1);
            carried.size -= taken + 1;
            terminated = true;
            break;
        }
        fullSize += qint64(carried.size);
        carried.size = 0;
    }
    Line line;
    line.fullSize = fullSize;
    line.size = int(maximumLineSize);
    line.terminated = terminated;
    line.cut = true;
    line.end = chunk.fileOffset + fullSize + (terminated ? 1 : 0);
    chunk.lines.push_back(line);
    chunk.singleCutLine = true;
    return true;
}

// Whole lines from where the last chunk ended: at least chunkBytes of them
// unless the file ends first.
bool LineChunks::readChunk(Chunk& chunk)
{
    chunk.fileOffset = position - qint64(carried.size);
    chunk.bytes.size = 0;
    chunk.bytes.append(carried.data.get(), carried.size);
    carried.size = 0;
    chunk.lines.clear();
    chunk.facts.clear();
    chunk.singleCutLine = false;
    for (;;) {
        if (chunk.bytes.size >= std::size_t(chunkBytes) || atEnd) {
            char* data = chunk.bytes.data.get();
            const auto* lastLineFeed =
                chunk.bytes.size > 0 ? static_cast<const char*>(memrchr(data, '\n', chunk.bytes.size)) : nullptr;
            if (lastLineFeed) {
                const auto kept = std::size_t(lastLineFeed + 1 - data);
                carried.append(lastLineFeed + 1, chunk.bytes.size - kept);
                chunk.bytes.size = kept;
                return true;
            }
            if (atEnd)
                return chunk.bytes.size > 0;
            if (chunk.bytes.size > maximumLineSize)
                return readCutLine(chunk);
        }
        if (!readMore(chunk.bytes, chunkBytes))
            return false;
    }
}

// The lines of a chunk, and what each one is. A line longer than the audit
// takes whole is given by its start, as LedgerFileReader gives it.
void LineChunks::readLines(Chunk& chunk, LineAuthenticator& authenticator)
{
    const char* data = chunk.bytes.data.get();
    if (!chunk.singleCutLine) {
        const std::size_t used = chunk.bytes.size;
        std::size_t at = 0;
        while (at < used) {
            const auto* lineFeed = static_cast<const char*>(std::memchr(data + at, '\n', used - at));
            const std::size_t length = lineFeed ? std::size_t(lineFeed - (data + at)) : used - at;
            Line line;
            line.start = int(at);
            line.fullSize = qint64(length);
            line.size = int(std::min(length, maximumLineSize));
            line.cut = length > maximumLineSize;
            line.terminated = lineFeed != nullptr;
            at += length + (lineFeed ? 1 : 0);
            line.end = chunk.fileOffset + qint64(at);
            chunk.lines.push_back(line);
        }
    }
    chunk.facts.resize(chunk.lines.size());
    for (std::size_t i = 0; i < chunk.lines.size(); ++i) {
        const Line& line = chunk.lines[i];
        chunk.facts[i] = AuditLine::readFacts(authenticator, data + line.start, line.size);
    }
}

void LineChunks::work()
{
    LineAuthenticator authenticator(salt);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        Slot* waiting = nullptr;
        chunkAvailable.wait(lock, [&] {
            for (std::size_t i = 0; i < filled && !waiting; ++i) {
                Slot& slot = *slots[(front + i) % slots.size()];
                if (slot.state == State::Waiting)
                    waiting = &slot;
            }
            return stopping || waiting;
        });
        if (stopping)
            return;
        waiting->state = State::Reading;
        lock.unlock();
        readLines(waiting->chunk, authenticator);
        lock.lock();
        waiting->state = State::Read;
        chunkRead.notify_one();
    }
}

// One thread reads the file, and takes its SHA-256 as it goes, in file
// order: the chunks behind the one in front are read while other threads
// read their lines and the caller checks them.
void LineChunks::readAhead()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        slotFreed.wait(lock, [this] { return stopping || filled < slots.size(); });
        if (stopping)
            return;
        Slot& slot = *slots[(front + filled) % slots.size()];
        lock.unlock();
        const bool read = readChunk(slot.chunk);
        lock.lock();
        if (!read) {
            readingDone = true;
            chunkRead.notify_one();
            return;
        }
        slot.state = State::Waiting;
        ++filled;
        chunkAvailable.notify_one();
    }
}

const LineChunks::Chunk* LineChunks::next()
{
    if (slots.empty()) {
        if (failed() || !readChunk(single))
            return nullptr;
        readLines(single, *ownAuthenticator);
        return &single;
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (frontGiven) {
        slots[front]->state = State::Free;
        front = (front + 1) % slots.size();
        --filled;
        frontGiven = false;
        slotFreed.notify_one();
    }
    Slot& slot = *slots[front];
    chunkRead.wait(lock, [this, &slot] { return slot.state == State::Read || (readingDone && filled == 0); });
    if (slot.state != State::Read)
        return nullptr;
    frontGiven = true;
    return &slot.chunk;
}
