// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "sealingstate.h"

#include "wipingsha256.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace AccountingPrivate {

const QString SealingState::fileName = QStringLiteral("sealingState.bin");

namespace {
const QByteArray magic = QByteArrayLiteral("ACSEALST");
constexpr int checkedSize = 128; // the bytes the checksum covers
constexpr int keyOffset = 32;
constexpr int keyIdOffset = 64;
constexpr int chainOffset = 88;

template<typename Integer> void put(QByteArray& bytes, int offset, Integer value)
{
    qToBigEndian(value, bytes.data() + offset);
}

template<typename Integer> Integer get(const QByteArray& bytes, int offset)
{
    return qFromBigEndian<Integer>(bytes.constData() + offset);
}

// The key is among the bytes summed: they are hashed in place, with a hash
// that leaves no copy of them.
QByteArray checksum(const QByteArray& slot)
{
    unsigned char digest[WipingSha256::digestSize];
    WipingSha256 hash;
    hash.add(slot.constData(), size_t(checkedSize));
    hash.finish(digest);
    return QByteArray(reinterpret_cast<const char*>(digest), int(sizeof digest));
}
} // namespace

QString SealingState::path(const QString& backupDirectory)
{
    return backupDirectory + QLatin1Char('/') + fileName;
}

// The layout, all integers big-endian (docs/seals.md):
//   0 magic "ACSEALST", 8 format version, 12 epoch writes, 16 epoch seconds,
//   20 sealed file index, 24 epoch, 32 key, 64 key id, 72 last seal time,
//   80 sealed offset, 88 chain, 120 zeros, 128 SHA-256 of bytes 0 to 127.
QByteArray SealingState::encodeSlot(const State& state)
{
    QByteArray slot(slotSize, '\0');
    std::memcpy(slot.data(), magic.constData(), size_t(magic.size()));
    put<quint32>(slot, 8, quint32(formatVersion));
    put<quint32>(slot, 12, quint32(state.epochWrites));
    put<quint32>(slot, 16, quint32(state.epochSeconds));
    put<qint32>(slot, 20, qint32(state.sealed.fileIndex));
    put<qint64>(slot, 24, state.epoch);
    std::memcpy(slot.data() + keyOffset, state.key.bytes(), SealKey::size);
    std::memcpy(slot.data() + keyIdOffset, state.keyId.constData(),
                size_t(qMin<qsizetype>(state.keyId.size(), SealKey::keyIdSize)));
    put<qint64>(slot, 72, state.lastSealTime);
    put<qint64>(slot, 80, state.sealed.offset);
    const QByteArray chain = state.chain.isEmpty() ? QByteArray(SealRecord::chainSize, '\0') : state.chain;
    std::memcpy(slot.data() + chainOffset, chain.constData(), size_t(SealRecord::chainSize));
    const QByteArray sum = checksum(slot);
    std::memcpy(slot.data() + checkedSize, sum.constData(), size_t(sum.size()));
    return slot;
}

bool SealingState::decodeSlot(const QByteArray& bytes, State& state)
{
    if (bytes.size() != slotSize || !bytes.startsWith(magic) || checksum(bytes) != bytes.mid(checkedSize))
        return false;
    if (get<quint32>(bytes, 8) != quint32(formatVersion))
        return false;
    const quint32 writes = get<quint32>(bytes, 12);
    const quint32 seconds = get<quint32>(bytes, 16);
    const qint64 epoch = get<qint64>(bytes, 24);
    const qint32 fileIndex = get<qint32>(bytes, 20);
    const qint64 offset = get<qint64>(bytes, 80);
    if (writes == 0 || writes > 0x7fffffffu || seconds == 0 || seconds > 0x7fffffffu || epoch < 0
        || epoch > SealRecord::maxEpoch || fileIndex < -1 || offset < 0)
        return false;
    state.epoch = epoch;
    state.epochWrites = int(writes);
    state.epochSeconds = int(seconds);
    SealKey::fromBytes(QByteArray::fromRawData(bytes.constData() + keyOffset, SealKey::size), state.key);
    state.keyId = bytes.mid(keyIdOffset, SealKey::keyIdSize);
    state.lastSealTime = get<qint64>(bytes, 72);
    state.sealed.fileIndex = fileIndex;
    state.sealed.offset = offset;
    state.chain = bytes.mid(chainOffset, SealRecord::chainSize);
    return true;
}

// A file of that name with no valid slot is what a commissioning that
// stopped part way leaves (empty, or its first slot torn): no state, and it
// is taken. One with a valid slot never is.
int SealingState::create(const QString& path, const State& state)
{
    struct stat info = {};
    const QByteArray name = QFile::encodeName(path);
    const bool leftover = ::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode);
    SealingState file(path);
    if (leftover) {
        State existing;
        int slot = 0;
        bool otherUsed = false;
        if (!file.open())
            return file.error();
        if (file.read(existing, slot, otherUsed))
            return EEXIST;
        // Whoever left it may have made it readable by others.
        if (::chmod(name.constData(), 0600) != 0)
            return errno;
    } else {
        // It holds the current key: for its owner's eyes only.
        const int created = DurableIo::createExclusively(path, 0600);
        if (created != 0)
            return created;
        if (!file.open())
            return file.error();
    }
    QByteArray slot = encodeSlot(state);
    const bool written = file.writeAndSync(0, slot) && (!leftover || file.wipeSlot(1));
    SealKey::wipe(slot);
    if (!written)
        return file.error() != 0 ? file.error() : EIO;
    return DurableIo::syncDirectory(QFileInfo(path).path());
}

SealingState::SealingState(const QString& path)
    : filePath(path)
{
}

bool SealingState::exists() const
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(filePath).constData(), &info) == 0;
}

bool SealingState::open()
{
    return io.openExisting(filePath);
}

bool SealingState::read(State& state, int& slot, bool& otherSlotUsed)
{
    QByteArray bytes(qsizetype(slotSize) * slotCount, '\0');
    const qint64 count = io.readAt(0, bytes.data(), bytes.size());
    if (count < 0) {
        SealKey::wipe(bytes);
        return false;
    }
    // Zeros where the file ends early, in place: a buffer that grew would
    // leave the key's bytes behind in the one it replaced.
    std::memset(bytes.data() + count, 0, size_t(bytes.size() - count));
    State states[slotCount];
    bool valid[slotCount] = {};
    bool used[slotCount] = {};
    for (int i = 0; i < slotCount; ++i) {
        QByteArray slotBytes = bytes.mid(qsizetype(i) * slotSize, slotSize);
        valid[i] = decodeSlot(slotBytes, states[i]);
        used[i] = slotBytes.count('\0') != slotBytes.size();
        SealKey::wipe(slotBytes);
    }
    SealKey::wipe(bytes);
    if (!valid[0] && !valid[1])
        return false;
    slot = !valid[0] || (valid[1] && states[1].epoch > states[0].epoch) ? 1 : 0;
    state = states[slot];
    otherSlotUsed = used[1 - slot];
    return true;
}

bool SealingState::writeSlot(int slot, const State& state)
{
    QByteArray bytes = encodeSlot(state);
    const bool written = writeAndSync(qint64(slot) * slotSize, bytes);
    SealKey::wipe(bytes);
    return written;
}

bool SealingState::wipeSlot(int slot)
{
    return writeAndSync(qint64(slot) * slotSize, QByteArray(slotSize, '\0'));
}

bool SealingState::writeAndSync(qint64 offset, const QByteArray& bytes)
{
    lastSyncFailed = false;
    if (io.writeAt(offset, bytes.constData(), bytes.size()) != bytes.size())
        return false;
    lastSyncFailed = !io.sync();
    return !lastSyncFailed;
}

} // namespace AccountingPrivate
