// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "sealingsupport.h"

#include "testsupport.h"

#include <errorlog.h>
#include <verificationkey.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

using AccountingPrivate::SealingState;
using AccountingPrivate::SealKey;
using AccountingPrivate::SealPosition;
using AccountingPrivate::SealRecord;

namespace SealingSupport {

namespace {
// Puts a sealed ledger on disk for a test and works out what its seals should hold. A test first
// calls commission, lets the library write, then reads back the seals and the sealing state;
// chainOver and keyOfEpoch give the values to compare them with. Nothing is kept between calls but
// the files in the given directories. File index 0 is the ledger without a number in its name.
QString ledgerFile(const QString& ledgerDirectory, int index)
{
    return QDir(ledgerDirectory)
        .filePath(index == 0 ? QStringLiteral("accounting.csv") : QStringLiteral("accounting%1.csv").arg(index));
}
} // namespace

bool commission(const QString& backupDirectory, SealKey& key, int epochWrites, int epochSeconds, const QString& keyFile,
                const QString& serialNumber)
{
    int error = 0;
    if (!SealKey::generate(key, error))
        return false;
    SealingState::State state;
    state.key = key;
    state.keyId = key.keyId();
    state.epochWrites = epochWrites;
    state.epochSeconds = epochSeconds;
    state.lastSealTime = AccountingPrivate::ErrorLog::systemClock() / 1000;
    state.chain = QByteArray(SealRecord::chainSize, '\0');
    // The key file comes before the sealing state, so when it cannot be written no sealing state
    // is created.
    if (!keyFile.isEmpty()) {
        AccountingPrivate::VerificationKey verification;
        verification.serialNumber = serialNumber;
        verification.commissioned = state.lastSealTime;
        verification.epochWrites = epochWrites;
        verification.epochSeconds = epochSeconds;
        verification.key = key;
        QString reason;
        if (!verification.write(keyFile, reason))
            return false;
    }
    return SealingState::create(SealingState::path(backupDirectory), state) == 0;
}

QList<SealRecord> sealsIn(const QString& ledgerDirectory)
{
    QList<SealRecord> seals;
    for (const QByteArray& line : TestSupport::fileLines(SealRecord::path(ledgerDirectory))) {
        SealRecord record;
        if (SealRecord::parse(line, record))
            seals << record;
    }
    return seals;
}

bool readState(const QString& backupDirectory, SealingState::State& state, int& slot, bool& otherSlotUsed)
{
    SealingState file(SealingState::path(backupDirectory));
    return file.open() && file.read(state, slot, otherSlotUsed);
}

// Hashes previous, then a FILE line and the bytes for each file in the range. From file 0 offset
// 100 to file 1 offset 50, with 300 bytes in file 0, that is "FILE;0;100;200" and 200 bytes, then
// "FILE;1;0;50" and 50 bytes.
QByteArray chainOver(const QString& ledgerDirectory, const QByteArray& previous, const SealPosition& from,
                     const SealPosition& to)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(previous);
    for (int index = from.fileIndex; index <= to.fileIndex; ++index) {
        const QString path = ledgerFile(ledgerDirectory, index);
        // A number missing between the two ends adds nothing to the hash, while the end files
        // always get their FILE line.
        if (index != from.fileIndex && index != to.fileIndex && !QFile::exists(path))
            continue;
        const QByteArray content = TestSupport::readFile(path);
        const qint64 start = index == from.fileIndex ? from.offset : 0;
        const qint64 end = index == to.fileIndex ? to.offset : content.size();
        hash.addData(QStringLiteral("FILE;%1;%2;%3\n").arg(index).arg(start).arg(end - start).toLatin1());
        hash.addData(content.mid(int(start), int(end - start)));
    }
    return hash.result();
}

// Keys are derived forwards, one next() per epoch; epoch 0 returns first unchanged.
SealKey keyOfEpoch(const SealKey& first, qint64 epoch)
{
    SealKey key = first;
    for (qint64 e = 0; e < epoch; ++e)
        key = key.next();
    return key;
}

} // namespace SealingSupport
