// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "durableio.h"
#include "sealkey.h"
#include "sealrecord.h"

#include <QByteArray>
#include <QString>

namespace AccountingPrivate {

// The sealing state, sealingState.bin in the backup directory: the key of
// the next seal's epoch and where the seals have got to. Its presence turns
// sealing on; a ledger whose backup directory holds none is recorded as it
// always was.
//
// The file holds two slots of 160 bytes, each a whole state with its own
// checksum (docs/seals.md has the layout). A new state is written into the
// slot that does not hold the current one and synced, then the other slot is
// overwritten with zeros and synced: a write torn at any byte leaves the
// other slot whole, and once both syncs are done no older key is left in the
// file. The valid slot of the highest epoch is the state; a second valid
// slot is what a stop between the two writes leaves, and is wiped.
//
// The first failure is kept with its errno for the caller to log; nothing
// here logs.
class SealingState
{
public:
    static const QString fileName;
    static constexpr int slotSize = 160;
    static constexpr int slotCount = 2;
    static constexpr int formatVersion = 1;
    // The epoch interval a commissioning sets unless told otherwise: a seal
    // after every 100 writes of sales to the ledger (a batch of sales handed
    // over together is one write) or once 15 minutes have passed since the
    // last seal, whichever comes first, and at shutdown.
    static constexpr int defaultEpochWrites = 100;
    static constexpr int defaultEpochSeconds = 15 * 60;

    struct State
    {
        qint64 epoch = 0; // of the next seal; key is its key
        SealKey key;
        QByteArray keyId;
        int epochWrites = defaultEpochWrites;
        int epochSeconds = defaultEpochSeconds;
        // When the last seal was written (before the first: commissioning),
        // in seconds since 1970, UTC.
        qint64 lastSealTime = 0;
        // Where the last seal ends, and its chain value; before the first
        // seal no place, and SealChain::genesis().
        SealPosition sealed;
        QByteArray chain;
    };

    static QString path(const QString& backupDirectory);
    // A slot's bytes, and a slot read back: false for one that is zeros, torn
    // or not a state of this format.
    static QByteArray encodeSlot(const State& state);
    static bool decodeSlot(const QByteArray& bytes, State& state);

    // Writes the first state into a file that must not hold one yet (a file
    // with no valid slot, left by a commissioning that stopped part way, is
    // taken), created readable and writable by its owner only, and syncs it
    // and its directory: 0, or the errno of what failed (EEXIST for a state
    // that exists).
    static int create(const QString& path, const State& state);

    explicit SealingState(const QString& path);
    SealingState(const SealingState&) = delete;
    SealingState& operator=(const SealingState&) = delete;

    QString path() const { return filePath; }
    // Whether anything has that name (a link or a directory included).
    bool exists() const;
    // Opens the file as it is; nothing is created.
    bool open();
    void close() { io.close(); }
    bool isOpen() const { return io.isOpen(); }
    bool stillNamed() const { return io.stillNamed(); }

    // The state of the valid slot of the highest epoch, its slot, and
    // whether the other slot holds anything but zeros. False when no slot
    // is valid (or the file cannot be read: error() then says why).
    bool read(State& state, int& slot, bool& otherSlotUsed);
    // One slot, written in one write and synced.
    bool writeSlot(int slot, const State& state);
    bool wipeSlot(int slot);

    int error() const { return io.error(); }
    QString errorString() const { return io.errorString(); }
    void clearError() { io.clearError(); }
    // Whether the last write reached the file whole and only its sync failed.
    bool syncFailed() const { return lastSyncFailed; }

private:
    bool writeAndSync(qint64 offset, const QByteArray& bytes);

    const QString filePath;
    DurableIo io;
    bool lastSyncFailed = false;
};

} // namespace AccountingPrivate
