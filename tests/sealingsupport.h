// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <sealingstate.h>
#include <sealkey.h>
#include <sealrecord.h>

#include <QByteArray>
#include <QList>
#include <QString>

// What the tests of sealed ledgers share: a device commissioned as
// `accounting seal init` commissions it, and the seal file and sealing state
// read back.
namespace SealingSupport {

// A sealing state of epoch 0 with a fresh key in backupDirectory, sealing
// after every epochWrites writes; key is set to the key of epoch 0. When
// keyFile is given, the verification key is written there for the tool.
bool commission(const QString& backupDirectory, AccountingPrivate::SealKey& key, int epochWrites = 1,
                int epochSeconds = AccountingPrivate::SealingState::defaultEpochSeconds,
                const QString& keyFile = QString(), const QString& serialNumber = QStringLiteral("SN-0001"));

// The seals in the seal file of ledgerDirectory, in order; lines that are
// not seals are left out.
QList<AccountingPrivate::SealRecord> sealsIn(const QString& ledgerDirectory);

// The sealing state as the library reads it: the valid slot of the highest
// epoch, its slot, and whether the other slot holds anything but zeros.
bool readState(const QString& backupDirectory, AccountingPrivate::SealingState::State& state, int& slot,
               bool& otherSlotUsed);

// The chain value of a seal over the ledger's bytes from from to to, after
// previous, as docs/seals.md defines it, computed here from the document's
// framing and not by the library's SealChain.
QByteArray chainOver(const QString& ledgerDirectory, const QByteArray& previous,
                     const AccountingPrivate::SealPosition& from, const AccountingPrivate::SealPosition& to);

// The key of an epoch, from the key of epoch 0.
AccountingPrivate::SealKey keyOfEpoch(const AccountingPrivate::SealKey& first, qint64 epoch);

} // namespace SealingSupport
