// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "finding.h"

#include <sealrecord.h>
#include <verificationkey.h>

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>

// The audit of a ledger's seals (docs/seals.md), beside the ledger's own
// (LedgerVerifier): the seal file read a line at a time, each seal's place
// in the sequence of epochs and of the ledger, its hash chain recomputed from
// the ledger's bytes, and with the verification key its MAC under the
// epoch's key; what follows the last seal is the unsealed tail. With a
// checkpoint it proves that the ledger still holds that seal; with the
// backup directory it compares the seal file with the sealing state. It only
// reads. A ledger without seals, when neither a key nor a checkpoint nor a
// sealing state says it should have them, gives no finding.
class SealVerifier
{
public:
    static const QString sealFileKind;
    static const QString sealSequenceKind;
    static const QString sealChainKind;
    static const QString sealAuthenticationKind;
    static const QString sealTailKind;
    static const QString sealCheckpointKind;
    static const QString sealStateKind;

    struct Options
    {
        QString verificationKeyFile; // empty: seals are checked, not authenticated
        QString checkpoint;          // empty: none
        QString backupDirectory;     // empty: the sealing state is not looked at
    };

    SealVerifier(const QString& ledgerDirectory, const Options& options);

    // False when a file could not be read (errorString() says which).
    bool run();
    QString errorString() const { return error; }

    const QList<Finding>& findings() const { return found; }
    // The report's "seals" object (docs/report-json.md), null when the ledger
    // is not sealed and nothing asked for seals.
    QJsonValue json() const;
    // Lines for the text report, empty when json() is null.
    QString text() const;

private:
    struct Seal
    {
        AccountingPrivate::SealRecord record;
        qint64 line = 0; // in the seal file
    };
    struct SealingStateReading
    {
        bool exists = false;
        bool valid = false;
        qint64 epoch = 0;
        QByteArray keyId;
        QByteArray chain;
        int epochWrites = 0;
        int epochSeconds = 0;
    };
    struct LedgerEnd
    {
        AccountingPrivate::SealPosition end; // the last final byte's place: before a closing integrity line
        qint64 mtime = 0;                    // of the newest file, seconds since 1970
        bool exists = false;
    };

    bool readKey();
    bool readSealingState();
    bool readSealFile();
    void checkSequence();
    void checkChains();
    void checkAuthentication();
    void checkTail();
    void checkCheckpoint();
    void checkSealingState();
    bool readLedgerEnd();
    qint64 lineAt(int fileIndex, qint64 offset);
    qint64 linesBefore(const AccountingPrivate::SealPosition& position);
    void addEpochOutOfReachFinding(const Seal& seal);
    qint64 epochSeconds() const;
    QString placeText(const AccountingPrivate::SealPosition& position);
    void addFinding(const QString& file, qint64 line, const QString& kind, Finding::Severity severity,
                    const QString& message, const QJsonObject& expected = {}, const QJsonObject& foundValues = {});

    const QString ledgerDirectory;
    const Options options;
    QList<int> indexes;
    AccountingPrivate::VerificationKey key;
    SealingStateReading state;
    QList<Seal> seals;
    LedgerEnd ledgerEnd;
    AccountingPrivate::SealPosition unsealedFrom;
    // Per ledger file, the place up to which its line feeds were counted, and
    // their count there.
    QHash<int, QPair<qint64, qint64>> lineCursor;
    QList<Finding> found;
    QString error;
    qint64 sealLines = 0;
    qint64 unsealedBytes = 0;
    qint64 unsealedLines = 0;
    qint64 checkpointEpoch = -1;
    bool keyGiven = false;
    bool keyMatches = false;
    bool sealFileExists = false;
    bool sealed = false; // the ledger is sealed, or ought to be
    bool authenticated = false;
    bool checkpointHeld = false;
};
