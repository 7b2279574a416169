// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "sealkey.h"

#include <QByteArray>
#include <QString>

// The verification key file that `accounting seal init` writes once for the
// auditor: the device's serial number, when it was commissioned, the epoch
// interval, and the key of epoch 0, from which every later epoch's key
// follows (docs/seals.md). A text of "name: value" lines; "#" starts a
// comment line.
//
// Whoever holds the file can check every seal of the device, and can make
// them too: it belongs with the auditor, never on the device. The tool
// writes it (accounting seal init) and reads it (accounting verify).
namespace AccountingPrivate {

struct VerificationKey
{
    static constexpr int formatVersion = 1;

    QString serialNumber;
    qint64 commissioned = 0; // seconds since 1970, UTC
    int epochWrites = 0;
    int epochSeconds = 0;
    SealKey key;

    QByteArray keyId() const { return key.keyId(); }
    QByteArray text() const;

    // Writes the file, which must not exist, readable by its owner only,
    // and syncs it and its directory; false with the reason.
    bool write(const QString& path, QString& error) const;
    // false with the reason when the file cannot be read or is not a key
    // file of this format.
    static bool read(const QString& path, VerificationKey& key, QString& error);
};

} // namespace AccountingPrivate
