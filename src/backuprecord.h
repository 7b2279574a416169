// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace AccountingPrivate {

// The counter backup file's record: four big-endian 32-bit integers at
// offset 0, the magic, the format version, the transaction number and the
// total. Bytes past the first 16 are never read or written. Everything that
// reads or writes the record (the store, the tool, the tests, the fuzzers and
// the benchmark) goes through this class, so its layout exists once.
class BackupRecord
{
public:
    BackupRecord() = delete;

    // What the first 16 bytes of a backup file hold.
    enum class Content { Valid, BadMagic, BadVersion, Truncated };

    static constexpr int size = 16;
    static constexpr qint32 magic = 10597059; // 0x00A1B2C3
    static constexpr qint32 formatVersion = 100;

    static QByteArray encode(int totalTaxable, int transactionNumber);
    // A record cut short reads 0 for each missing integer: 8 bytes decode as
    // counters 0 and 0 and report Truncated. The counters are set only past
    // both checks, by a record of at least 8 bytes.
    static Content decode(const QByteArray& bytes, int& totalTaxable, int& transactionNumber);
};

} // namespace AccountingPrivate
