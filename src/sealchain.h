// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "sealrecord.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QString>

#include <functional>

namespace AccountingPrivate {

// The hash chain of the seals: each seal's chain value is
//
//   SHA-256(previous chain value || segment || segment || ...)
//
// over the ledger's final bytes from the previous seal's place to its own,
// where each segment is one ledger file's part of that range, framed by
// "FILE;<index>;<start>;<length>\n" in front of its bytes, so that no byte
// can move from one file or place to another unseen. Before the first seal
// the previous value is 32 zero bytes. The library computes it when it
// seals, the tool when it verifies: this class is both.
class SealChain
{
public:
    // One ledger file's part of a range: from start to end (exclusive),
    // end -1 for the file's end.
    struct Segment
    {
        int fileIndex = 0;
        qint64 start = 0;
        qint64 end = -1;
    };
    // Called for each chunk of ledger bytes as it is hashed.
    using Observer = std::function<void(int fileIndex, qint64 offset, const QByteArray& bytes)>;

    static QByteArray genesis();
    // The segments from one place to another, over the ledger files on disk
    // (indexes in ascending order): the rest of from's file, every file
    // between, and to's file up to to. A file missing in between has none.
    static QList<Segment> segments(const QList<int>& indexesOnDisk, const SealPosition& from, const SealPosition& to);

    explicit SealChain(const QByteArray& previous);
    SealChain(const SealChain&) = delete;
    SealChain& operator=(const SealChain&) = delete;

    // Hashes the segment's bytes as the file holds them. False, with the
    // reason, when the file cannot be read or ends before the segment.
    bool add(const QString& ledgerDirectory, const Segment& segment, QString& error,
             const Observer& observer = Observer());
    QByteArray result();

private:
    QCryptographicHash hash;
};

} // namespace AccountingPrivate
