// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace AccountingPrivate {

// A place in the ledger: a ledger file's index and a byte offset in it.
// fileIndex -1 is no place yet (nothing sealed).
struct SealPosition
{
    int fileIndex = -1;
    qint64 offset = 0;

    bool isSet() const { return fileIndex >= 0; }
    bool operator==(const SealPosition& other) const { return fileIndex == other.fileIndex && offset == other.offset; }
    bool operator!=(const SealPosition& other) const { return !(*this == other); }
    // Ledger order: by file index, then offset.
    bool operator<(const SealPosition& other) const
    {
        return fileIndex < other.fileIndex || (fileIndex == other.fileIndex && offset < other.offset);
    }
};

// One line of the seal file, accounting.seals in the ledger directory: a
// seal over the ledger's final bytes from one place to another, 270 ASCII
// bytes and a line feed, every field of a fixed width (docs/seals.md):
//
//   SEAL;1;<key id>;<epoch>;<time>;<from file>;<from offset>;<to file>;<to offset>;
//       <transaction number>;<total>;<chain>;<mac>
//
// The MAC is HMAC-SHA256 under the epoch's key of everything before it, the
// last ";" included. The library and the tool read and write seal lines
// through this class only, so the layout exists once.
struct SealRecord
{
    static const QString fileName;
    static constexpr int formatVersion = 1;
    static constexpr int lineSize = 270; // without its line feed
    static constexpr qint64 maxEpoch = Q_INT64_C(9999999999);
    static constexpr int chainSize = 32;
    static constexpr int tagDigits = 16;

    qint64 epoch = 0;
    qint64 time = 0; // seconds since 1970, UTC
    QByteArray keyId;
    SealPosition from;
    SealPosition to;
    qint64 transactionNumber = 0;
    qint64 totalTaxable = 0;
    QByteArray chain;
    QByteArray mac;

    static QString path(const QString& ledgerDirectory);

    // Everything the MAC covers, and the whole line without its line feed.
    QByteArray signedPart() const;
    QByteArray line() const;
    // A line of exactly the layout, every field in its range. Its MAC is not
    // checked here.
    static bool parse(const QByteArray& line, SealRecord& record);
    // A stored line read as a seal: a line of the layout, or one followed by
    // nothing but zero bytes, which is what a write that stopped just before
    // its line feed leaves where the file grew before its data landed
    // (zerosAfter then says so).
    static bool parseStored(const QByteArray& line, SealRecord& record, bool& zerosAfter);
    // What a write of a seal line that stopped part way leaves: the start of
    // a line of the layout, possibly followed by zero bytes up to the end
    // (where the file grew before its data landed); not an empty line.
    static bool isInterruptedWrite(const QByteArray& line);

    // The seal's short tag, which a host prints as a checkpoint: the epoch
    // and the first 16 hex digits of the chain, "42-0123456789abcdef".
    QString tag() const;
    static QString tag(qint64 epoch, const QByteArray& chain);
    static bool parseTag(const QString& tag, qint64& epoch, QString& chainDigits);

    // "2026-03-01T12:00:00Z".
    static QString formatTime(qint64 seconds);
};

} // namespace AccountingPrivate
