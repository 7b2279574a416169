// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "durableio.h"
#include "ledgerstartup.h"
#include "sealingstate.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace AccountingPrivate {

class LedgerStore;

// Forward-secure seals over the ledger (docs/seals.md). When the backup
// directory holds a sealing state, the writer appends a seal to the seal file
// of the ledger directory once an epoch is due: after its interval of ledger
// writes or of time, and at shutdown. A seal covers the ledger's final bytes
// since the one before (every byte but the integrity line that the next sale
// replaces) with a hash chain, and is authenticated with the epoch's key;
// then the key is moved on one way, the state rewritten and the old key
// wiped, on disk and in memory. Whoever later reads the device holds the
// current key only, which makes no seal of an epoch gone by.
//
// Sealing never holds a sale up or fails it: a seal is written only after a
// batch's bytes are durable and its requests answered, and one that cannot be
// written is logged and tried again at the next epoch. Each of its writes is
// synced before the next, in an order that leaves, wherever a stop cuts it,
// a state the next start goes on from (startUp()).
//
// Without a sealing state nothing here touches a file or logs a line.
class Sealer
{
public:
    // Called with a seal's tag once it is written (not at shutdown), in the
    // thread that writes it; set from any thread.
    using Listener = std::function<void(const QString& tag)>;

    explicit Sealer(LedgerStore& store);
    ~Sealer();
    Sealer(const Sealer&) = delete;
    Sealer& operator=(const Sealer&) = delete;

    // Once this writer holds the ledger: looks for the sealing state and
    // brings it and the seal file into step. Later calls do nothing; a
    // writer that did not hold the ledger yet tries again at its next seal.
    void startUp();
    // After each batch: whether any of its lines reached the ledger.
    void batchWritten(bool linesWritten);
    // A seal when an epoch is due: true when one was written.
    bool sealIfDue(const Counters& counters);
    // The last seal, whatever the interval, when there is anything to seal.
    void sealAtShutdown(const Counters& counters);

    bool sealing() const { return active; }
    // The latest seal's tag ("42-0123456789abcdef"), empty before the
    // first; safe to read from any thread.
    QString latestTag() const;
    void setListener(Listener listener);

private:
    struct SealFileEnd
    {
        bool exists = false;
        bool hasRecord = false;
        SealRecord last;
    };

    void loadState();
    void followSealFile();
    SealFileEnd readSealFileEnd() const;
    bool ledgerEnd(SealPosition& end) const;
    bool ledgerStart(SealPosition& start) const;
    bool writeSeal(const Counters& counters, bool notify);
    bool appendRecord(const SealRecord& record);
    bool openSealFile();
    void moveOn(const SealRecord& written);
    bool writeSealingState();
    void recreateState();
    QString stateFailure();
    bool due(qint64 now) const;
    void publishTag();
    void log(const QString& message, const QString& where);

    LedgerStore& store;
    const QString statePath;
    const QString sealPath;
    std::unique_ptr<SealingState> stateFile;
    SealingState::State state; // as it is to be: the next seal's epoch and key
    int liveSlot = 0;          // the slot that holds the state on disk
    bool stateBehind = false;  // the state on disk is that of the epoch before
    int slotToWipe = -1;
    bool lookedForState = false;
    bool active = false;
    DurableIo sealFile;
    bool sealDirectorySynced = true;
    int writesSinceAttempt = 0;
    qint64 lastAttempt = 0;
    bool behindLogged = false;

    mutable std::mutex tagMutex; // guards tag and listener, which other threads reach
    QString tag;
    Listener listener;
};

} // namespace AccountingPrivate
