// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "sealverifier.h"

#include "ledgerfilereader.h"
#include "ledgerreading.h"

#include <durableio.h>
#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <sealchain.h>
#include <sealingstate.h>

#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using AccountingPrivate::DurableIo;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;
using AccountingPrivate::SealChain;
using AccountingPrivate::SealingState;
using AccountingPrivate::SealKey;
using AccountingPrivate::SealPosition;
using AccountingPrivate::SealRecord;
using AccountingPrivate::VerificationKey;

using Severity = Finding::Severity;

// Audits the seals of a ledger directory: whether the seal file parses, follows its own order,
// matches the ledger's bytes and, given a key, carries valid MACs. A run first loads the ledger
// file indexes, the optional key and sealing state, the seal file and the ledger's end, and then
// the checks compare these with each other. What the checks notice is gathered as findings, while
// input that cannot be read stops the run with an error text. The checks share a per-file line
// cursor so that byte offsets turn into line numbers without rereading files from the start. The
// JSON and text reports only read what the run left behind, so they belong after it.
const QString SealVerifier::sealFileKind = QStringLiteral("seal-file");
const QString SealVerifier::sealSequenceKind = QStringLiteral("seal-sequence");
const QString SealVerifier::sealChainKind = QStringLiteral("seal-chain");
// This kind covers three outcomes: a notice when no key was given, one error when the key belongs
// to other seals, and an error per seal whose MAC or epoch fails. The severity and message tell
// them apart.
const QString SealVerifier::sealAuthenticationKind = QStringLiteral("seal-authentication");
const QString SealVerifier::sealTailKind = QStringLiteral("seal-tail");
const QString SealVerifier::sealCheckpointKind = QStringLiteral("seal-checkpoint");
const QString SealVerifier::sealStateKind = QStringLiteral("seal-state");

namespace {
// Ledger files are read in pieces of this size, so counting lines in a large file needs only a
// small fixed buffer, and the piece length fits the int it is cast to.
constexpr qint64 countChunk = qint64(64) * 1024;

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// Only a count of exactly 1 takes the singular, so zero reads as "0 lines".
QString plural(qint64 count, const QString& singular, const QString& pluralForm)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? singular : pluralForm);
}

// The offset is converted to double because JSON numbers are held that way here; whole numbers
// stay exact up to 2^53.
QJsonObject positionJson(const SealPosition& position)
{
    return {{QStringLiteral("file"), LedgerDirectory::fileName(position.fileIndex)},
            {QStringLiteral("offset"), double(position.offset)}};
}

// Line feeds in path's bytes from offset from up to offset to, and false when
// they cannot be read.
bool countLineFeeds(const QString& path, qint64 from, qint64 to, qint64& count)
{
    // The count is added to, not reset: callers pass in the line feeds already known before the
    // starting offset, or a running total over several files. After a failure it may include part
    // of the range.
    DurableIo file;
    if (!file.openForReading(path))
        return false;
    QByteArray chunk;
    for (qint64 offset = from; offset < to;) {
        chunk.resize(int(qMin(countChunk, to - offset)));
        const qint64 read = file.readAt(offset, chunk.data(), chunk.size());
        // A read of 0 bytes means the file ends before the requested offset, which is accepted
        // with the feeds counted so far; only a negative result is a failure.
        if (read <= 0)
            return read == 0;
        // A read may return fewer bytes than asked, and the rest of the buffer then holds no data
        // from this read, so only the first part is counted. The offset advances by the same
        // amount, so no byte is skipped or counted twice.
        count += chunk.left(int(read)).count('\n');
        offset += read;
    }
    return true;
}
} // namespace

SealVerifier::SealVerifier(const QString& ledgerDirectory, const Options& options)
    : ledgerDirectory(ledgerDirectory)
    , options(options)
{
}

// Returns false when the audit could not be carried out, with the reason in the error text. A
// damaged or forged ledger still returns true: that verdict lies in the findings, so callers must
// look at both.
bool SealVerifier::run()
{
    // The indexes are loaded first because the chain, tail and line computations all walk this
    // list. They rely on it being in ascending order, with the newest file last.
    indexes = LedgerDirectory::indexesOnDisk(ledgerDirectory);
    if (!readKey() || !readSealingState() || !readSealFile())
        return false;
    // Any one sign is enough to treat the ledger as sealed: the seal file, a key, a checkpoint or
    // a sealing state. This way a deleted seal file is still noticed when one of the others is
    // present. With none of them the ledger is simply unsealed, and both reports stay empty.
    sealed = sealFileExists || keyGiven || !options.checkpoint.isEmpty() || state.exists;
    if (!sealed)
        return true;
    // A sealing state that has not sealed yet has written no seal file.
    const bool nothingSealedYet = state.valid && state.epoch == 0;
    // A valid state at epoch 0 explains the missing file, so nothing is reported. A state at epoch
    // 3, a state that does not decode, or a key without any state does not explain it and gives an
    // error. The message names the first evidence found, in the order state, key, checkpoint.
    if (!sealFileExists && !nothingSealedYet)
        addFinding(SealRecord::fileName, 0, sealFileKind, Severity::Error,
                   QStringLiteral("there is no seal file, though %1 says the ledger is sealed")
                       .arg(state.exists   ? QStringLiteral("the sealing state")
                                : keyGiven ? QStringLiteral("the verification key")
                                           : QStringLiteral("the checkpoint")));
    // The end must be known before the tail check, which measures what lies between the last seal
    // and this point.
    if (!readLedgerEnd())
        return false;
    checkSequence();
    checkChains();
    checkAuthentication();
    checkTail();
    checkCheckpoint();
    checkSealingState();
    return error.isEmpty();
}

bool SealVerifier::readKey()
{
    // The key is optional: without a file name this step succeeds, and the authentication check
    // later reports that the MACs were not checked.
    keyGiven = !options.verificationKeyFile.isEmpty();
    return !keyGiven || VerificationKey::read(options.verificationKeyFile, key, error);
}

// Read, never written: of the state only what tells where the seals have got
// to; the key it holds is wiped with the bytes.
bool SealVerifier::readSealingState()
{
    if (options.backupDirectory.isEmpty())
        return true;
    const QString path = SealingState::path(options.backupDirectory);
    // A backup directory without a state file is no error here. The state then stays marked as not
    // existing, and the comparison with the seal file is skipped.
    if (LedgerReading::entryType(path) == LedgerReading::EntryType::Missing)
        return true;
    const int fd = LedgerReading::openRegularFile(path, error);
    if (fd == -1)
        return false;
    // Existence is recorded before any slot is decoded. A file in which no slot decodes thus ends
    // up existing but not valid, which the state check reports as an error of its own.
    state.exists = true;
    QByteArray bytes;
    // All slots are fetched in one read, and the descriptor is closed before the result is looked
    // at, so both outcomes release it.
    const bool read = LedgerReading::readAt(fd, 0, qint64(SealingState::slotSize) * SealingState::slotCount, bytes);
    ::close(fd);
    if (!read) {
        error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    for (int slot = 0; slot < SealingState::slotCount; ++slot) {
        SealingState::State decoded;
        if (!SealingState::decodeSlot(bytes.mid(qsizetype(slot) * SealingState::slotSize, SealingState::slotSize),
                                      decoded))
            continue;
        // The slot with the highest epoch wins, whichever position it has. With epochs 4 and 5 the
        // second replaces the first; with 5 and 4 the second is skipped. On equal epochs the
        // earlier slot is kept, and slots that do not decode never take part.
        if (state.valid && decoded.epoch <= state.epoch)
            continue;
        state.valid = true;
        state.epoch = decoded.epoch;
        state.keyId = decoded.keyId;
        state.chain = decoded.chain;
        state.epochWrites = decoded.epochWrites;
        state.epochSeconds = decoded.epochSeconds;
    }
    SealKey::wipe(bytes);
    return true;
}

// Each line is a seal, what an interrupted write of one leaves (a notice: the
// library writes the next seal after it), or damage.
bool SealVerifier::readSealFile()
{
    const QString path = SealRecord::path(ledgerDirectory);
    // A missing seal file is left for the caller to judge, since whether it is an error depends on
    // the key, the checkpoint and the sealing state.
    if (LedgerReading::entryType(path) == LedgerReading::EntryType::Missing)
        return true;
    LedgerFileReader reader;
    if (!reader.open(path)) {
        error = reader.errorString();
        return false;
    }
    sealFileExists = true;
    QByteArray line;
    bool cut = false;
    while (reader.nextLine(line, cut)) {
        // Each line is counted, including damaged and interrupted ones, so the number stored with
        // a seal is its real line in the file and not its position in the list of parsed seals.
        ++sealLines;
        Seal seal;
        seal.line = sealLines;
        bool zerosAfter = false;
        // A line the reader flags as cut is neither parsed nor accepted as an interrupted write;
        // it falls through to the damage error below.
        if (!cut && SealRecord::parseStored(line, seal.record, zerosAfter)) {
            // Only lines that parse enter the list. Later checks therefore compare neighbours in
            // this list, and a damaged line between two seals shows up there as a missing epoch as
            // well.
            seals.append(seal);
            if (zerosAfter)
                addFinding(SealRecord::fileName, sealLines, sealFileKind, Severity::Notice,
                           QStringLiteral("seal %1 is followed by zero bytes where its line feed should be: what a "
                                          "stop as it was written leaves")
                               .arg(seal.record.epoch));
            continue;
        }
        if (!cut && SealRecord::isInterruptedWrite(line)) {
            addFinding(
                SealRecord::fileName, sealLines, sealFileKind, Severity::Notice,
                QStringLiteral("the start of a seal that an interrupted write left (%1 bytes)").arg(line.size()));
            continue;
        }
        // Only the first 80 bytes of the line are quoted, which keeps the finding short however
        // long the damaged line is.
        addFinding(SealRecord::fileName, sealLines, sealFileKind, Severity::Error,
                   QStringLiteral("line %1 of the seal file is not a seal").arg(sealLines), {},
                   {{QStringLiteral("text"), QString::fromLatin1(line.left(80))}});
    }
    // The loop ends in the same way at the end of the file and on a read error, so the reader has
    // to be asked which it was; otherwise a half-read file would pass as a short one.
    if (reader.failed()) {
        error = reader.errorString();
        return false;
    }
    return true;
}

// Epochs from 0 up by one, times that never run backwards, each seal
// beginning where the one before it ends, all under one key.
void SealVerifier::checkSequence()
{
    for (int i = 0; i < seals.size(); ++i) {
        const SealRecord& record = seals.at(i).record;
        const qint64 line = seals.at(i).line;
        // The expectation follows the previous seal as found, not a running counter, so one gap
        // gives one finding. For epochs 0, 1, 4, 5 the seal 4 is expected to be 2 and is reported
        // with epochs 2 to 3 missing, while seal 5 then matches its expectation of 5.
        const qint64 expectedEpoch = i == 0 ? 0 : seals.at(i - 1).record.epoch + 1;
        if (record.epoch > expectedEpoch) {
            // A gap of one epoch and a longer gap are worded differently: seal 3 after seal 1
            // names epoch 2 alone, seal 5 after seal 1 names epochs 2 to 4.
            addFinding(SealRecord::fileName, line, sealSequenceKind, Severity::Error,
                       record.epoch == expectedEpoch + 1
                           ? QStringLiteral("seal %1 follows %2: the seal of epoch %3 is missing")
                                 .arg(record.epoch)
                                 .arg(i == 0 ? QStringLiteral("the file's start") : QString::number(expectedEpoch - 1))
                                 .arg(expectedEpoch)
                           : QStringLiteral("seal %1 follows %2: the seals of epochs %3 to %4 are missing")
                                 .arg(record.epoch)
                                 .arg(i == 0 ? QStringLiteral("the file's start") : QString::number(expectedEpoch - 1))
                                 .arg(expectedEpoch)
                                 .arg(record.epoch - 1),
                       {{QStringLiteral("epoch"), double(expectedEpoch)}},
                       {{QStringLiteral("epoch"), double(record.epoch)}});
        } else if (record.epoch < expectedEpoch) {
            addFinding(SealRecord::fileName, line, sealSequenceKind, Severity::Error,
                       QStringLiteral("seal %1 follows seal %2: an epoch repeated or gone back")
                           .arg(record.epoch)
                           .arg(expectedEpoch - 1),
                       {{QStringLiteral("epoch"), double(expectedEpoch)}},
                       {{QStringLiteral("epoch"), double(record.epoch)}});
        }
        // The remaining comparisons need a predecessor; for the first seal only the epoch can be
        // checked.
        if (i == 0)
            continue;
        const SealRecord& previous = seals.at(i - 1).record;
        // Comparing with the direct predecessor reports a change of key once, where it happens,
        // and not again for each seal that follows under the new key.
        if (record.keyId != previous.keyId)
            addFinding(SealRecord::fileName, line, sealSequenceKind, Severity::Error,
                       QStringLiteral("seal %1 is of key id %2, the seals before it of %3: seals of another "
                                      "commissioning")
                           .arg(record.epoch)
                           .arg(hex(record.keyId), hex(previous.keyId)));
        // Equal times pass. A step back is only a warning, because a device clock can be set back
        // without any seal having been touched.
        if (record.time < previous.time)
            addFinding(SealRecord::fileName, line, sealSequenceKind, Severity::Warning,
                       QStringLiteral("seal %1 was made at %2, before seal %3 at %4: the device's clock ran backwards")
                           .arg(record.epoch)
                           .arg(SealRecord::formatTime(record.time))
                           .arg(previous.epoch)
                           .arg(SealRecord::formatTime(previous.time)),
                       {}, {{QStringLiteral("time"), SealRecord::formatTime(record.time)}});
        // Any inequality counts, so this catches both a gap, where ledger bytes belong to no seal,
        // and an overlap, where bytes are sealed twice.
        if (record.from != previous.to)
            addFinding(SealRecord::fileName, line, sealSequenceKind, Severity::Error,
                       QStringLiteral("seal %1 begins at %2, but seal %3 ends at %4: ledger bytes between them, or "
                                      "sealed twice")
                           .arg(record.epoch)
                           .arg(placeText(record.from))
                           .arg(previous.epoch)
                           .arg(placeText(previous.to)),
                       positionJson(previous.to), positionJson(record.from));
    }
}

// Each seal's chain value recomputed from the ledger's bytes, from the value
// the seal before it records: a changed epoch breaks that seal alone, and the
// finding points at its range.
void SealVerifier::checkChains()
{
    for (int i = 0; i < seals.size(); ++i) {
        const SealRecord& record = seals.at(i).record;
        // The starting value is known for epoch 0, which starts from the genesis value, and for
        // any seal with another before it in the list. If the file begins at, say, epoch 3, the
        // value that seal was built on is not available.
        const bool previousKnown = i > 0 || record.epoch == 0;
        // The predecessor's recorded value is used, not the one computed in the previous round.
        // Otherwise one altered byte would make every later seal fail too.
        const QByteArray previous = i > 0 ? seals.at(i - 1).record.chain : SealChain::genesis();
        const QString file = LedgerDirectory::fileName(record.from.fileIndex);
        // A range that runs backwards has no bytes to hash, so it is reported and left out of the
        // computation.
        if (record.to < record.from) {
            addFinding(file, 0, sealChainKind, Severity::Error,
                       QStringLiteral("seal %1 ends at %2, before it begins at %3")
                           .arg(record.epoch)
                           .arg(placeText(record.to), placeText(record.from)));
            continue;
        }
        SealChain chain(previous);
        QString readError;
        // The line is looked up before the range is read, because reading moves the line cursor to
        // the range's end. Asked afterwards, the lookup would have to count from the start of the
        // file again.
        qint64 firstLine = lineAt(record.from.fileIndex, record.from.offset);
        bool read = true;
        // A range may cross from one ledger file into the next, so it is hashed piece by piece,
        // one file at a time and in order.
        for (const SealChain::Segment& segment : SealChain::segments(indexes, record.from, record.to)) {
            qint64 lineFeeds = 0;
            // The callback counts line feeds in the bytes as they pass through the chain, which
            // spares a second read of the same range just to number its lines.
            read = chain.add(ledgerDirectory, segment, readError,
                             [&lineFeeds](int, qint64, const QByteArray& bytes) { lineFeeds += bytes.count('\n'); });
            if (!read)
                break;
            // A negative end stands for the whole rest of the file, so the real size is looked up
            // to give the cursor a concrete offset.
            const qint64 end = segment.end < 0
                ? QFileInfo(LedgerDirectory::filePath(ledgerDirectory, segment.fileIndex)).size()
                : segment.end;
            lineCursor.insert(segment.fileIndex, {end, lineAt(segment.fileIndex, segment.start) - 1 + lineFeeds});
        }
        const QJsonObject range{{QStringLiteral("epoch"), double(record.epoch)},
                                {QStringLiteral("sealLine"), double(seals.at(i).line)},
                                {QStringLiteral("from"), positionJson(record.from)},
                                {QStringLiteral("to"), positionJson(record.to)}};
        // Ledger bytes that cannot be read here are a finding about the seal and not an error of
        // the run, so the remaining seals are still checked.
        if (!read) {
            addFinding(file, firstLine, sealChainKind, Severity::Error,
                       QStringLiteral("the ledger no longer holds what seal %1 covers (%2 to %3): %4")
                           .arg(record.epoch)
                           .arg(placeText(record.from), placeText(record.to), readError),
                       range);
            continue;
        }
        // Without a known starting value a comparison would prove nothing. The range was still
        // read above, so that missing ledger bytes are reported for this seal too.
        if (!previousKnown)
            continue;
        const QByteArray computed = chain.result();
        if (computed == record.chain)
            continue;
        addFinding(file, firstLine, sealChainKind, Severity::Error,
                   QStringLiteral("the ledger's bytes from %1 to %2 are not those seal %3 sealed: a byte in them was "
                                  "altered, inserted, deleted or moved")
                       .arg(placeText(record.from), placeText(record.to))
                       .arg(record.epoch),
                   range, {{QStringLiteral("chain"), hex(computed)}});
    }
}

// With the key, every seal's MAC under its epoch's key, each key taken from
// the one before; the first seal that fails is the one the change breaks.
void SealVerifier::checkAuthentication()
{
    if (seals.isEmpty())
        return;
    // The chain is computed from the ledger's bytes without any key, so whoever can write both
    // files can recompute it. Only the MAC shows who made a seal, and the missing check is
    // therefore stated openly as a notice.
    if (!keyGiven) {
        addFinding(SealRecord::fileName, 0, sealAuthenticationKind, Severity::Notice,
                   QStringLiteral("not authenticated: %1 checked for place and chain only; without the "
                                  "verification key (--verification-key) a forger who rewrote the chain is not seen")
                       .arg(plural(seals.size(), QStringLiteral("seal"), QStringLiteral("seals"))));
        return;
    }
    const QByteArray sealsKeyId = seals.first().record.keyId;
    // Only the first seal's key id is compared. A change of key id further on is reported by the
    // sequence check, and such seals still go through the MAC check below.
    keyMatches = key.keyId() == sealsKeyId;
    if (!keyMatches) {
        addFinding(SealRecord::fileName, 0, sealAuthenticationKind, Severity::Error,
                   QStringLiteral("the verification key (key id %1) is not the one these seals were made with (key "
                                  "id %2): another device's key, or seals made by another")
                       .arg(hex(key.keyId()), hex(sealsKeyId)),
                   {{QStringLiteral("keyId"), hex(key.keyId())}}, {{QStringLiteral("keyId"), hex(sealsKeyId)}});
        // Stopping here gives one clear finding, where going on with the wrong key would report
        // each seal as forged.
        return;
    }
    // The key file holds the key of epoch 0. The key in hand and its epoch number must move
    // together, or a MAC would be checked under another epoch's key.
    SealKey epochKey = key.key;
    qint64 keyEpoch = 0;
    int failed = 0;
    for (const Seal& seal : seals) {
        const SealRecord& record = seal.record;
        // This test has to come before the derivation loop, whose length is set by the epoch the
        // seal claims. With 4 ledger lines before its end, a seal of epoch 4 goes on and one of
        // epoch 5 is refused without deriving anything.
        if (record.epoch > linesBefore(record.to)) {
            ++failed;
            addEpochOutOfReachFinding(seal);
            continue;
        }
        // Keys can only be stepped forward, so a seal with a lower epoch than the one before
        // restarts from epoch 0. After epochs 0, 1, 5 the seal 3 resets the key and takes three
        // steps; in a well-ordered file this never happens.
        if (record.epoch < keyEpoch) {
            epochKey = key.key;
            keyEpoch = 0;
        }
        // The key carries over from seal to seal, so consecutive epochs cost one step each. A
        // repeated epoch takes no step and reuses the key in hand.
        for (; keyEpoch < record.epoch; ++keyEpoch)
            epochKey = epochKey.next();
        if (epochKey.mac(record.signedPart()) == record.mac)
            continue;
        ++failed;
        addFinding(LedgerDirectory::fileName(record.from.fileIndex), lineAt(record.from.fileIndex, record.from.offset),
                   sealAuthenticationKind, Severity::Error,
                   QStringLiteral("seal %1 (line %2 of the seal file, over %3 to %4) is not authentic: it was made "
                                  "or changed without its epoch's key, and what it covers cannot be trusted")
                       .arg(record.epoch)
                       .arg(seal.line)
                       .arg(placeText(record.from), placeText(record.to)),
                   {{QStringLiteral("epoch"), double(record.epoch)}, {QStringLiteral("sealLine"), double(seal.line)}},
                   {{QStringLiteral("mac"), hex(record.mac)}});
    }
    // An epoch out of reach counts as a failure just like a wrong MAC, so the seals are called
    // authenticated only if each parsed seal had its MAC checked and matching.
    authenticated = failed == 0;
}

// What the ledger holds past the last seal: sales since, which no seal covers
// yet. Older than two epochs by the newest file's last write, sealing stopped.
void SealVerifier::checkTail()
{
    if (!ledgerEnd.exists)
        return;
    // With no seal yet, everything from the first byte of the oldest ledger file counts as
    // unsealed.
    SealPosition from;
    if (!seals.isEmpty())
        from = seals.last().record.to;
    else if (!indexes.isEmpty())
        from = {indexes.first(), 0};
    // Nothing is unsealed when the last seal reaches the ledger's end. The same exit is taken when
    // it claims to reach past it; ledger bytes that are gone are the chain check's concern.
    if (!(from < ledgerEnd.end))
        return;
    unsealedFrom = from;
    for (const SealChain::Segment& segment : SealChain::segments(indexes, from, ledgerEnd.end)) {
        const QString path = LedgerDirectory::filePath(ledgerDirectory, segment.fileIndex);
        const qint64 end = segment.end < 0 ? QFileInfo(path).size() : segment.end;
        // The difference is held at zero or above, so a start that lies past the file's present
        // size cannot reduce the total.
        unsealedBytes += qMax<qint64>(0, end - segment.start);
        // Adds to the running total over all pieces. A last line without its line feed adds to the
        // bytes but not to the lines.
        countLineFeeds(path, segment.start, end, unsealedLines);
    }
    // Two positions can differ with no bytes between them, for instance the end of one file and
    // the start of an empty next one.
    if (unsealedBytes == 0)
        return;
    // The clock starts at the last seal, or at commissioning when there is none and a key tells
    // when that was. Zero means unknown and rules out the stale verdict below.
    const qint64 since = seals.isEmpty() ? (keyGiven ? key.commissioned : 0) : seals.last().record.time;
    const qint64 interval = epochSeconds();
    // The ledger's last write is compared, not the present time, so a ledger that merely lies idle
    // is not called stale. With an epoch of 3600 s and a last seal at 10000, a write at 17200 is
    // still in time and one at 17201 is stale.
    const bool stale = since > 0 && interval > 0 && ledgerEnd.mtime - since > 2 * interval;
    const QString after =
        seals.isEmpty() ? QString() : QStringLiteral("the last seal, %1,").arg(seals.last().record.epoch);
    const QString what =
        QStringLiteral("%1 (%2) from %3 on")
            .arg(plural(unsealedLines, QStringLiteral("line"), QStringLiteral("lines")),
                 plural(unsealedBytes, QStringLiteral("byte"), QStringLiteral("bytes")), placeText(from));
    QString message = seals.isEmpty()
        ? QStringLiteral("%1 not sealed: there is no seal yet").arg(what)
        : QStringLiteral("%1 not sealed yet: %2 covers what comes before").arg(what, after);
    if (stale)
        message += QStringLiteral("; the ledger was written %1 s after %2, more than two epochs (%3 s): sealing "
                                  "stopped, or the seals after it are gone")
                       .arg(ledgerEnd.mtime - since)
                       .arg(seals.isEmpty() ? QStringLiteral("commissioning") : QStringLiteral("the last seal"))
                       .arg(interval);
    addFinding(LedgerDirectory::fileName(from.fileIndex), lineAt(from.fileIndex, from.offset), sealTailKind,
               stale ? Severity::Warning : Severity::Notice, message, {},
               {{QStringLiteral("lines"), double(unsealedLines)}, {QStringLiteral("bytes"), double(unsealedBytes)}});
}

// A checkpoint (a seal's tag printed outside the device) is held when the
// seal file still has that epoch's seal with that chain value: cutting the
// ledger and the seal file back together loses it.
void SealVerifier::checkCheckpoint()
{
    if (options.checkpoint.isEmpty())
        return;
    QString digits;
    SealRecord::parseTag(options.checkpoint, checkpointEpoch, digits);
    // Searches by epoch and not by list position, since missing or damaged seals shift the
    // positions. If an epoch is repeated, the first seal carrying it is the one compared.
    const auto seal = std::find_if(seals.cbegin(), seals.cend(),
                                   [this](const Seal& each) { return each.record.epoch == checkpointEpoch; });
    if (seal == seals.cend()) {
        const QString last = seals.isEmpty() ? QStringLiteral("it holds none")
                                             : QStringLiteral("its last is seal %1").arg(seals.last().record.epoch);
        addFinding(SealRecord::fileName, 0, sealCheckpointKind, Severity::Error,
                   QStringLiteral("checkpoint %1: the seal file holds no seal of epoch %2 (%3): the ledger and its "
                                  "seals were cut back past it, or the checkpoint is another device's")
                       .arg(options.checkpoint)
                       .arg(checkpointEpoch)
                       .arg(last),
                   {{QStringLiteral("tag"), options.checkpoint}}, {});
        return;
    }
    const QString tag = seal->record.tag();
    // The given checkpoint is lower-cased for the comparison, so a tag copied from paper in
    // capitals is accepted; the findings quote it as it was given.
    if (tag != options.checkpoint.toLower()) {
        addFinding(SealRecord::fileName, seal->line, sealCheckpointKind, Severity::Error,
                   QStringLiteral("checkpoint %1: seal %2 has the tag %3: the ledger before it is not the one the "
                                  "checkpoint was taken of")
                       .arg(options.checkpoint)
                       .arg(checkpointEpoch)
                       .arg(tag),
                   {{QStringLiteral("tag"), options.checkpoint}}, {{QStringLiteral("tag"), tag}});
        return;
    }
    // Reached only when the epoch was found and its tag matched. Both reports take their verdict
    // from this flag.
    checkpointHeld = true;
}

// The sealing state of the backup directory is the seal file's other half:
// its epoch follows the last seal, or, after a stop between the two writes,
// equals it.
void SealVerifier::checkSealingState()
{
    if (!state.exists)
        return;
    const QString stateFile = SealingState::fileName;
    if (!state.valid) {
        addFinding(stateFile, 0, sealStateKind, Severity::Error,
                   QStringLiteral("the sealing state holds no valid state: the device writes no seal"));
        return;
    }
    // Using -1 for no seals lets the ordinary rule cover a fresh ledger: a state at epoch 0
    // expects the last seal to be 0 - 1 = -1, which is the case when none was written.
    const qint64 lastEpoch = seals.isEmpty() ? -1 : seals.last().record.epoch;
    const QJsonObject expected{{QStringLiteral("epoch"), double(state.epoch - 1)}};
    const QJsonObject foundValues{{QStringLiteral("epoch"), double(lastEpoch)}};
    // The key ids are compared before the epochs, because epoch numbers counted under two
    // different keys say nothing about each other.
    if (!seals.isEmpty() && seals.last().record.keyId != state.keyId) {
        addFinding(stateFile, 0, sealStateKind, Severity::Error,
                   QStringLiteral("the sealing state is of key id %1, the seals of %2")
                       .arg(hex(state.keyId), hex(seals.last().record.keyId)));
        return;
    }
    // This is the normal position: a state at epoch 8 follows seal 7. The epoch alone would not
    // show a replaced seal, so the chain values must agree too.
    if (lastEpoch == state.epoch - 1) {
        if (!seals.isEmpty() && seals.last().record.chain != state.chain)
            addFinding(stateFile, 0, sealStateKind, Severity::Error,
                       QStringLiteral("the last seal, %1, is not the one the sealing state follows: the seal file "
                                      "was rewritten")
                           .arg(lastEpoch));
        return;
    }
    // A seal file ahead by exactly one step is only a notice, as for a state at epoch 7 with seal
    // 7 already written.
    if (lastEpoch == state.epoch) {
        addFinding(stateFile, 0, sealStateKind, Severity::Notice,
                   QStringLiteral("the seal file holds seal %1, which the sealing state was not moved past yet: what "
                                  "a stop between the two writes leaves; the next start moves it on")
                       .arg(lastEpoch),
                   expected, foundValues);
        return;
    }
    // What remains is a real mismatch, and its direction picks the message. A state at epoch 7
    // with a last seal 4 means that seals are gone; a state at epoch 3 with a last seal 8 means
    // that the state is the older side.
    addFinding(
        stateFile, 0, sealStateKind, Severity::Error,
        lastEpoch < state.epoch
            ? QStringLiteral("the sealing state is at epoch %1, but the seal file ends %2: seals were cut from it")
                  .arg(state.epoch)
                  .arg(lastEpoch < 0 ? QStringLiteral("before any seal")
                                     : QStringLiteral("with seal %1").arg(lastEpoch))
            : QStringLiteral("the sealing state is at epoch %1, behind the seal file's seal %2: a state "
                             "restored from an older copy")
                  .arg(state.epoch)
                  .arg(lastEpoch),
        expected, foundValues);
}

// The newest ledger file's end: before its integrity line when one closes it
// (the next sale replaces that line, so no seal covers it).
bool SealVerifier::readLedgerEnd()
{
    // Without ledger files the end stays marked as not existing, and the tail check returns at
    // once.
    if (indexes.isEmpty())
        return true;
    const int newest = indexes.last();
    const QString path = LedgerDirectory::filePath(ledgerDirectory, newest);
    LedgerFileReader reader;
    if (!reader.open(path)) {
        error = reader.errorString();
        return false;
    }
    QByteArray tail;
    bool startsFile = false;
    // Reading only the file's last part is enough to recognise a closing line, so the cost does
    // not grow with the ledger.
    if (!reader.readEnd(LedgerFormat::tailReadSize, tail, startsFile)) {
        error = reader.errorString();
        return false;
    }
    LedgerFormat::IntegrityFields fields;
    // The order of the tests matters: the size is checked first, so the later ones are not given a
    // tail too short to hold an integrity line. That line must also stand alone and parse; if any
    // test fails, the file counts as still open.
    const bool closed = tail.size() >= LedgerFormat::tailSize && LedgerFormat::tailStandsAlone(tail, startsFile)
        && LedgerFormat::parseIntegrityLine(LedgerFormat::lastLineOfTail(tail), fields);
    ledgerEnd.exists = true;
    // For a closed file the fixed size of the closing line is taken off, so the tail check does
    // not report that line as unsealed.
    ledgerEnd.end = {newest, reader.size() - (closed ? LedgerFormat::tailSize : 0)};
    // The last write is kept in whole seconds since the epoch, to be compared with the seals'
    // times in the tail check.
    ledgerEnd.mtime = QFileInfo(path).lastModified().toSecsSinceEpoch();
    return true;
}

// The line at a place: 1 + the line feeds before it.
qint64 SealVerifier::lineAt(int fileIndex, qint64 offset)
{
    qint64 from = 0;
    qint64 lineFeeds = 0;
    const auto cursor = lineCursor.constFind(fileIndex);
    if (cursor != lineCursor.constEnd() && cursor->first <= offset) {
        from = cursor->first;
        lineFeeds = cursor->second;
    }
    // Zero is no valid line number and tells that the line could not be found out. The cursor is
    // left as it was, so a partial count is not stored.
    if (!countLineFeeds(LedgerDirectory::filePath(ledgerDirectory, fileIndex), from, offset, lineFeeds))
        return 0;
    // The cursor follows the latest question, even backwards. Lookups are therefore cheapest when
    // they move forward through a file.
    lineCursor.insert(fileIndex, {offset, lineFeeds});
    return lineFeeds + 1;
}

// Every seal covers at least one line more than the seal before it, so no
// genuine seal up to a place has an epoch past the ledger's lines before it.
// Keys are derived one epoch at a time: this bound keeps a forged epoch from
// making the audit derive for hours.
qint64 SealVerifier::linesBefore(const SealPosition& position)
{
    qint64 lines = 0;
    for (const int index : std::as_const(indexes)) {
        // Stopping at the first later file relies on the indexes being in ascending order.
        if (index > position.fileIndex)
            break;
        // Files before the position count in full and its own file only up to the offset. With 100
        // lines in the first file and 30 before the offset in the second, the result is 130.
        const qint64 end = index == position.fileIndex
            ? position.offset
            : QFileInfo(LedgerDirectory::filePath(ledgerDirectory, index)).size();
        // Going through the line lookup lets its cursor carry over, so for seals in file order
        // each call reads only the bytes added since the one before.
        lines += lineAt(index, end) - 1;
    }
    return lines;
}

// Reported against the seal's own line, unlike a failed MAC, which is reported at the ledger line
// where the seal's range begins.
void SealVerifier::addEpochOutOfReachFinding(const Seal& seal)
{
    const SealRecord& record = seal.record;
    addFinding(SealRecord::fileName, seal.line, sealAuthenticationKind, Severity::Error,
               QStringLiteral("seal %1 (line %2 of the seal file) claims an epoch past the %3 ledger lines "
                              "before %4, and every epoch seals at least one line: the seal is forged, or lines "
                              "before it are gone; its key was not derived")
                   .arg(record.epoch)
                   .arg(seal.line)
                   .arg(linesBefore(record.to))
                   .arg(placeText(record.to)),
               {{QStringLiteral("epoch"), double(record.epoch)}, {QStringLiteral("sealLine"), double(seal.line)}},
               {{QStringLiteral("mac"), hex(record.mac)}});
}

// The epoch's length in time: the key's or the state's, else what the seals'
// times show (their median spacing); 0 when nothing tells.
qint64 SealVerifier::epochSeconds() const
{
    // The key's value comes before the state's. Seal times are only a fallback, since they show
    // when seals were made and not what interval was set.
    if (keyGiven)
        return key.epochSeconds;
    if (state.valid)
        return state.epochSeconds;
    QList<qint64> spacing;
    // Takes at least two seals to give a spacing. A clock that ran backwards gives a negative one,
    // and the tail check ignores an interval that is not above zero.
    for (int i = 1; i < seals.size(); ++i)
        spacing.append(seals.at(i).record.time - seals.at(i - 1).record.time);
    if (spacing.isEmpty())
        return 0;
    std::sort(spacing.begin(), spacing.end());
    // The median keeps one long pause, such as a device switched off, from stretching the result.
    // For an even count the upper middle is taken: 3600, 3600, 3605, 90000 gives 3605.
    return spacing.at(spacing.size() / 2);
}

QString SealVerifier::placeText(const SealPosition& position)
{
    return QStringLiteral("%1:%2 (byte %3)")
        .arg(LedgerDirectory::fileName(position.fileIndex))
        .arg(lineAt(position.fileIndex, position.offset))
        .arg(position.offset);
}

void SealVerifier::addFinding(const QString& file, qint64 line, const QString& kind, Severity severity,
                              const QString& message, const QJsonObject& expected, const QJsonObject& foundValues)
{
    Finding finding;
    finding.file = file;
    finding.line = line;
    finding.kind = kind;
    finding.severity = severity;
    finding.message = message;
    finding.expected = expected;
    finding.found = foundValues;
    found.append(finding);
}

QJsonValue SealVerifier::json() const
{
    // A null value tells a ledger without sealing from a sealed one whose seal file is missing,
    // which gives an object with "exists" set to false.
    if (!sealed)
        return QJsonValue();
    QJsonObject object{{QStringLiteral("file"), SealRecord::fileName},
                       {QStringLiteral("exists"), sealFileExists},
                       {QStringLiteral("lines"), double(sealLines)},
                       {QStringLiteral("seals"), double(seals.size())}};
    // First and last mean the order in the file, not the lowest and highest epoch; the two differ
    // when epochs go back. Without seals these values are null, since 0 is a real epoch.
    object.insert(QStringLiteral("firstEpoch"),
                  seals.isEmpty() ? QJsonValue() : QJsonValue(double(seals.first().record.epoch)));
    object.insert(QStringLiteral("lastEpoch"),
                  seals.isEmpty() ? QJsonValue() : QJsonValue(double(seals.last().record.epoch)));
    object.insert(QStringLiteral("keyId"),
                  seals.isEmpty() ? QJsonValue() : QJsonValue(hex(seals.first().record.keyId)));
    // All three conditions are needed, so a missing key, a foreign key and a failed MAC each read
    // as false here.
    object.insert(QStringLiteral("authenticated"), keyGiven && keyMatches && authenticated);
    if (keyGiven) {
        // With no seals the key counts as matching, because there is nothing it could contradict.
        object.insert(QStringLiteral("verificationKey"),
                      QJsonObject{{QStringLiteral("file"), options.verificationKeyFile},
                                  {QStringLiteral("keyId"), hex(key.keyId())},
                                  {QStringLiteral("serialNumber"), key.serialNumber},
                                  {QStringLiteral("commissioned"), SealRecord::formatTime(key.commissioned)},
                                  {QStringLiteral("epochWrites"), key.epochWrites},
                                  {QStringLiteral("epochSeconds"), key.epochSeconds},
                                  {QStringLiteral("matches"), seals.isEmpty() || keyMatches}});
    } else {
        object.insert(QStringLiteral("verificationKey"), QJsonValue());
    }
    if (seals.isEmpty()) {
        object.insert(QStringLiteral("lastSeal"), QJsonValue());
    } else {
        const SealRecord& last = seals.last().record;
        object.insert(QStringLiteral("lastSeal"),
                      QJsonObject{{QStringLiteral("epoch"), double(last.epoch)},
                                  {QStringLiteral("time"), SealRecord::formatTime(last.time)},
                                  {QStringLiteral("tag"), last.tag()},
                                  {QStringLiteral("file"), LedgerDirectory::fileName(last.to.fileIndex)},
                                  {QStringLiteral("offset"), double(last.to.offset)},
                                  {QStringLiteral("transactionNumber"), double(last.transactionNumber)},
                                  {QStringLiteral("totalTaxable"), double(last.totalTaxable)}});
    }
    // The starting place is given only when unsealed bytes were counted; otherwise the stored
    // position carries no meaning and null is written.
    object.insert(QStringLiteral("unsealed"),
                  QJsonObject{{QStringLiteral("bytes"), double(unsealedBytes)},
                              {QStringLiteral("lines"), double(unsealedLines)},
                              {QStringLiteral("from"),
                               unsealedBytes > 0 ? QJsonValue(positionJson(unsealedFrom)) : QJsonValue()}});
    if (options.checkpoint.isEmpty())
        object.insert(QStringLiteral("checkpoint"), QJsonValue());
    else
        object.insert(QStringLiteral("checkpoint"),
                      QJsonObject{{QStringLiteral("tag"), options.checkpoint},
                                  {QStringLiteral("epoch"), double(checkpointEpoch)},
                                  {QStringLiteral("held"), checkpointHeld}});
    // Null means that no state file was found or no backup directory was given. A file without a
    // valid slot still gives an object, with "valid" false and a null epoch.
    if (!state.exists)
        object.insert(QStringLiteral("sealingState"), QJsonValue());
    else
        object.insert(
            QStringLiteral("sealingState"),
            QJsonObject{{QStringLiteral("file"), SealingState::path(options.backupDirectory)},
                        {QStringLiteral("valid"), state.valid},
                        {QStringLiteral("epoch"), state.valid ? QJsonValue(double(state.epoch)) : QJsonValue()},
                        {QStringLiteral("epochWrites"), state.epochWrites},
                        {QStringLiteral("epochSeconds"), state.epochSeconds}});
    return object;
}

QString SealVerifier::text() const
{
    if (!sealed)
        return QString();
    // Returns before the checkpoint line is added, so for a missing seal file the verdict on a
    // checkpoint appears only in the findings and in the JSON.
    if (!sealFileExists)
        return QStringLiteral("Seal file: %1: missing\n").arg(SealRecord::fileName);
    QString text;
    if (seals.isEmpty()) {
        text = QStringLiteral("Seal file: %1: no seals\n").arg(SealRecord::fileName);
    } else {
        const SealRecord& last = seals.last().record;
        // The three wordings keep "not checked" apart from "checked and failed"; the last one
        // covers both a key of another id and seals whose MAC does not match.
        text = QStringLiteral("Seal file: %1: %2, epochs %3 to %4, key id %5, %6\n")
                   .arg(SealRecord::fileName, plural(seals.size(), QStringLiteral("seal"), QStringLiteral("seals")))
                   .arg(seals.first().record.epoch)
                   .arg(last.epoch)
                   .arg(hex(seals.first().record.keyId))
                   .arg(!keyGiven ? QStringLiteral("not authenticated (no verification key)")
                            : keyMatches && authenticated
                            ? QStringLiteral("authenticated with %1").arg(options.verificationKeyFile)
                            : QStringLiteral("NOT authentic under %1").arg(options.verificationKeyFile));
        text += QStringLiteral("Last seal: epoch %1 at %2, up to %3 byte %4 (transaction %5), tag %6\n")
                    .arg(last.epoch)
                    .arg(SealRecord::formatTime(last.time), LedgerDirectory::fileName(last.to.fileIndex))
                    .arg(last.to.offset)
                    .arg(last.transactionNumber)
                    .arg(last.tag());
    }
    if (!options.checkpoint.isEmpty())
        text += QStringLiteral("Checkpoint %1: %2\n")
                    .arg(options.checkpoint, checkpointHeld ? QStringLiteral("held") : QStringLiteral("NOT held"));
    return text;
}
