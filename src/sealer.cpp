// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "sealer.h"

#include "errorlog.h"
#include "ledgerformat.h"
#include "ledgerstore.h"
#include "logmessages.h"
#include "sealchain.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <utility>

#include <sys/stat.h>

namespace AccountingPrivate {

namespace {
// Enough of the seal file's end to find its last seal behind a torn one.
constexpr qint64 sealFileTailLines = 4;

qint64 secondsNow()
{
    return ErrorLog::systemClock() / 1000;
}
} // namespace

Sealer::Sealer(LedgerStore& store)
    : store(store)
    , statePath(SealingState::path(store.backupDirectoryPath()))
    , sealPath(SealRecord::path(store.ledgerDirectoryPath()))
{
}

Sealer::~Sealer() = default;

// The ledger's lock covers both directories: without it no file is touched.
void Sealer::startUp()
{
    if (lookedForState || !store.ledgerLocked())
        return;
    lookedForState = true;
    loadState();
    if (!active)
        return;
    followSealFile();
    lastAttempt = state.lastSealTime;
    publishTag();
    writeSealingState();
}

void Sealer::loadState()
{
    auto file = std::make_unique<SealingState>(statePath);
    if (!file->exists())
        return;
    if (!file->open()) {
        log(LogMessages::sealingStateUnusable.arg(statePath, file->errorString()), LogMessages::sealerStartUpWhere);
        return;
    }
    bool otherSlotUsed = false;
    if (!file->read(state, liveSlot, otherSlotUsed)) {
        if (file->error() != 0)
            log(LogMessages::sealingStateUnusable.arg(statePath, file->errorString()), LogMessages::sealerStartUpWhere);
        else
            log(LogMessages::sealingStateDamaged.arg(statePath), LogMessages::sealerStartUpWhere);
        return;
    }
    // A second slot in use is what a stop between a new state's write and the
    // old one's wipe leaves: the old key goes now.
    if (otherSlotUsed)
        slotToWipe = 1 - liveSlot;
    stateFile = std::move(file);
    active = true;
}

// The seal file ends with the seal of the epoch before the state's, or, after
// a stop between a seal's write and the state's, with the seal of the state's
// own epoch, which its key authenticates: that one is taken up, and the state
// moved on past it. Anything else was changed behind the writer's back: it is
// logged, and the seals go on from the state, which verify then shows.
void Sealer::followSealFile()
{
    const SealFileEnd end = readSealFileEnd();
    if (end.hasRecord && end.last.epoch == state.epoch && end.last.keyId == state.keyId
        && state.key.mac(end.last.signedPart()) == end.last.mac) {
        log(LogMessages::sealTakenUp.arg(end.last.epoch).arg(sealPath, statePath), LogMessages::sealerStartUpWhere);
        moveOn(end.last);
        return;
    }
    if (end.hasRecord && end.last.epoch + 1 == state.epoch && end.last.chain == state.chain
        && end.last.to == state.sealed)
        return;
    if (!end.hasRecord && state.epoch == 0)
        return;
    if (!end.exists)
        log(LogMessages::sealFileMissing.arg(sealPath, statePath).arg(state.epoch), LogMessages::sealerStartUpWhere);
    else
        log(LogMessages::sealFileAstray.arg(sealPath).arg(state.epoch).arg(statePath), LogMessages::sealerStartUpWhere);
}

// The last line that is a seal, read over the remnants of seals that a stop
// cut short (each closed by the next seal's line feed). A seal whose line
// feed never landed is still a seal: the next one's line feed ends it.
Sealer::SealFileEnd Sealer::readSealFileEnd() const
{
    SealFileEnd end;
    DurableIo file;
    struct stat info = {};
    end.exists = ::lstat(QFile::encodeName(sealPath).constData(), &info) == 0;
    if (!end.exists || !file.openForReading(sealPath))
        return end;
    const qint64 size = file.size();
    if (size <= 0)
        return end;
    const qint64 start = qMax<qint64>(0, size - sealFileTailLines * (SealRecord::lineSize + 1));
    QByteArray tail(int(size - start), Qt::Uninitialized);
    if (file.readAt(start, tail.data(), tail.size()) != tail.size())
        return end;
    QList<QByteArray> lines = tail.split('\n');
    if (tail.endsWith('\n'))
        lines.removeLast();
    if (start > 0 && !lines.isEmpty())
        lines.removeFirst(); // may begin mid-line
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        bool zerosAfter = false;
        if (SealRecord::parseStored(*line, end.last, zerosAfter)) {
            end.hasRecord = true;
            return end;
        }
        if (!SealRecord::isInterruptedWrite(*line))
            return end;
    }
    return end;
}

// Only bytes the store wrote and synced, up to the integrity line it wrote
// last, which the next sale replaces: everything before that line is final.
bool Sealer::ledgerEnd(SealPosition& end) const
{
    const QString& written = store.lastIntegrityLineWritten();
    if (written.isEmpty() || store.newestLedgerIndex() < 0)
        return false;
    DurableIo file;
    if (!file.openForReading(store.ledgerPath()))
        return false;
    const qint64 size = file.size();
    if (size < LedgerFormat::tailSize)
        return false;
    const qint64 start = qMax<qint64>(0, size - LedgerFormat::tailReadSize);
    QByteArray tail(int(size - start), Qt::Uninitialized);
    if (file.readAt(start, tail.data(), tail.size()) != tail.size())
        return false;
    if (!LedgerFormat::tailStandsAlone(tail, start == 0) || LedgerFormat::lastLineOfTail(tail) != written)
        return false;
    end = {store.newestLedgerIndex(), size - LedgerFormat::tailSize};
    return true;
}

// The first seal covers the ledger from its first file's start.
bool Sealer::ledgerStart(SealPosition& start) const
{
    const QList<int> indexes = store.ledgerIndexesOnDisk();
    if (indexes.isEmpty())
        return false;
    start = {indexes.first(), 0};
    return true;
}

void Sealer::batchWritten(bool linesWritten)
{
    if (linesWritten)
        ++writesSinceAttempt;
}

// A clock set back makes an epoch due at once, so that the seals show it.
bool Sealer::due(qint64 now) const
{
    return writesSinceAttempt >= state.epochWrites || now - lastAttempt >= state.epochSeconds || now < lastAttempt;
}

bool Sealer::sealIfDue(const Counters& counters)
{
    startUp();
    if (!active || writesSinceAttempt == 0 || !due(secondsNow()))
        return false;
    return writeSeal(counters, true);
}

void Sealer::sealAtShutdown(const Counters& counters)
{
    if (!active)
        return;
    if (writesSinceAttempt > 0)
        writeSeal(counters, false);
    else
        writeSealingState();
}

// A seal, in the order a stop anywhere leaves recoverable: the record
// appended and synced, then the state moved on (the next key into the other
// slot, synced), then the old slot wiped and synced. An attempt that cannot
// go on is logged and waits for the next epoch.
bool Sealer::writeSeal(const Counters& counters, bool notify)
{
    const qint64 now = secondsNow();
    writesSinceAttempt = 0;
    lastAttempt = now;
    if (!writeSealingState() || state.epoch > SealRecord::maxEpoch)
        return false;
    SealPosition to;
    SealPosition from = state.sealed;
    if (!ledgerEnd(to) || (!from.isSet() && !ledgerStart(from)))
        return false;
    if (to < from) {
        if (!behindLogged)
            log(LogMessages::ledgerBehindSeal.arg(store.ledgerPathOf(from.fileIndex)).arg(from.offset),
                LogMessages::writeSealWhere);
        behindLogged = true;
        return false;
    }
    behindLogged = false;
    if (to == from)
        return false;
    SealChain chain(state.sealed.isSet() ? state.chain : SealChain::genesis());
    QString error;
    for (const SealChain::Segment& segment : SealChain::segments(store.ledgerIndexesOnDisk(), from, to)) {
        if (!chain.add(store.ledgerDirectoryPath(), segment, error)) {
            log(LogMessages::sealNotWritten.arg(state.epoch).arg(error), LogMessages::writeSealWhere);
            return false;
        }
    }
    SealRecord record;
    record.epoch = state.epoch;
    record.time = now;
    record.keyId = state.keyId;
    record.from = from;
    record.to = to;
    record.transactionNumber = counters.transactionNumber;
    record.totalTaxable = counters.totalTaxable;
    record.chain = chain.result();
    record.mac = state.key.mac(record.signedPart());
    if (!appendRecord(record))
        return false;
    moveOn(record);
    writeSealingState();
    if (notify) {
        std::unique_lock<std::mutex> lock(tagMutex);
        const Listener hear = listener;
        const QString written = tag;
        lock.unlock();
        if (hear)
            hear(written);
    }
    return true;
}

// A record that reached the file whole is the epoch's seal, even when its sync
// failed or its line feed did not land (the next record's write closes the
// line first): the epoch is used, its key is not used again, as the next
// start would find. One that did not is left as a torn line, closed by the
// next record's line feed.
bool Sealer::appendRecord(const SealRecord& record)
{
    if (!openSealFile())
        return false;
    sealFile.clearError();
    const qint64 size = sealFile.size();
    char last = '\n';
    if (size > 0 && sealFile.readAt(size - 1, &last, 1) != 1)
        last = '\0';
    QByteArray bytes = record.line() + '\n';
    if (size > 0 && last != '\n')
        bytes.prepend('\n');
    const qint64 written = size < 0 ? 0 : sealFile.writeAt(size, bytes.constData(), bytes.size());
    if (written != bytes.size()) {
        const QString reason = LogMessages::cannotWrite.arg(
            sealPath, DurableIo::errorText(sealFile.error() != 0 ? sealFile.error() : EIO));
        sealFile.clearError();
        if (written < bytes.size() - 1) {
            log(LogMessages::sealNotWritten.arg(record.epoch).arg(reason), LogMessages::writeSealWhere);
            return false;
        }
        log(LogMessages::sealWithoutLineFeed.arg(record.epoch).arg(sealPath, reason), LogMessages::writeSealWhere);
    }
    if (!sealFile.sync()) {
        log(sealFile.errorString(), LogMessages::writeSealWhere);
        log(LogMessages::sealSyncFailed.arg(record.epoch).arg(sealPath), LogMessages::writeSealWhere);
        sealFile.clearError();
    }
    return true;
}

// A new seal file's name reaches the device before any seal in it counts.
bool Sealer::openSealFile()
{
    if (sealFile.isOpen() && !sealFile.stillNamed()) {
        log(LogMessages::sealFileGone.arg(sealPath), LogMessages::writeSealWhere);
        sealFile.close();
    }
    if (!sealFile.isOpen()) {
        struct stat info = {};
        const bool created = ::lstat(QFile::encodeName(sealPath).constData(), &info) != 0;
        if (!sealFile.open(sealPath)) {
            log(LogMessages::sealNotWritten.arg(state.epoch)
                    .arg(LogMessages::cannotOpen.arg(sealPath, sealFile.errorString())),
                LogMessages::writeSealWhere);
            sealFile.clearError();
            return false;
        }
        sealDirectorySynced = !created;
    }
    if (!sealDirectorySynced) {
        const int error = DurableIo::syncDirectory(store.ledgerDirectoryPath());
        if (error != 0) {
            log(DurableIo::errorText(error), LogMessages::writeSealWhere);
            log(LogMessages::sealNotWritten.arg(state.epoch).arg(LogMessages::sealNameNotSynced),
                LogMessages::writeSealWhere);
            return false;
        }
        sealDirectorySynced = true;
    }
    return true;
}

// In memory at once, the old key overwritten by the next; on disk by
// writeSealingState().
void Sealer::moveOn(const SealRecord& written)
{
    const SealKey next = state.key.next();
    state.key = next;
    state.epoch = written.epoch + 1;
    state.sealed = written.to;
    state.chain = written.chain;
    state.lastSealTime = written.time;
    stateBehind = true;
    publishTag();
}

// The state on disk brought up to the one in memory: written into the slot
// that does not hold the live one, then the old slot wiped. A state file
// that lost its name while open would take every later state with it: it
// is made again from the state in memory.
bool Sealer::writeSealingState()
{
    if ((stateBehind || slotToWipe >= 0) && !stateFile->stillNamed())
        recreateState();
    if (stateBehind) {
        const int target = 1 - liveSlot;
        if (!stateFile->writeSlot(target, state)) {
            log(LogMessages::sealingStateNotMoved.arg(statePath).arg(state.epoch).arg(stateFailure()),
                LogMessages::writeSealingStateWhere);
            return false;
        }
        liveSlot = target;
        stateBehind = false;
        slotToWipe = 1 - target;
    }
    if (slotToWipe >= 0) {
        if (!stateFile->wipeSlot(slotToWipe)) {
            log(LogMessages::sealingStateNotWiped.arg(statePath, stateFailure()), LogMessages::writeSealingStateWhere);
            return false;
        }
        slotToWipe = -1;
    }
    return true;
}

void Sealer::recreateState()
{
    log(LogMessages::sealingStateGone.arg(statePath), LogMessages::writeSealingStateWhere);
    stateFile->close();
    const int created = SealingState::create(statePath, state);
    if (created != 0 || !stateFile->open()) {
        log(LogMessages::sealingStateNotMoved.arg(statePath)
                .arg(state.epoch)
                .arg(LogMessages::cannotCreate.arg(statePath, DurableIo::errorText(created != 0 ? created : EIO))),
            LogMessages::writeSealingStateWhere);
        return;
    }
    liveSlot = 0;
    stateBehind = false;
    slotToWipe = -1;
}

// A failed sync is logged by the system's text alone, as every failed sync
// of the library is; the entry after it says what became of the state.
QString Sealer::stateFailure()
{
    const QString reason = DurableIo::errorText(stateFile->error() != 0 ? stateFile->error() : EIO);
    stateFile->clearError();
    if (!stateFile->syncFailed())
        return LogMessages::cannotWrite.arg(statePath, reason);
    log(reason, LogMessages::writeSealingStateWhere);
    return LogMessages::syncFailedReason;
}

void Sealer::publishTag()
{
    const std::lock_guard<std::mutex> lock(tagMutex);
    tag = state.epoch > 0 ? SealRecord::tag(state.epoch - 1, state.chain) : QString();
}

QString Sealer::latestTag() const
{
    const std::lock_guard<std::mutex> lock(tagMutex);
    return tag;
}

void Sealer::setListener(Listener newListener)
{
    const std::lock_guard<std::mutex> lock(tagMutex);
    listener = std::move(newListener);
}

void Sealer::log(const QString& message, const QString& where)
{
    store.logError(message, where);
}

} // namespace AccountingPrivate
