// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ledgercontender.h"

#include <memory>

#include <sys/types.h>

class SignatureStrategy;

// The protocol floor: the reads, writes and syncs the library's protocol
// makes for one transaction (the backup record, the transaction line and the
// integrity line, each synced in turn), made with plain system calls and
// nothing else (no signing, no checks, no queue, no thread). The lines and the backup record are laid out by the
// library's own LedgerFormat and BackupRecord, so they have the library's
// sizes; a stand-in takes the place of the signatures. Its files are opened
// and closed around the transactions, as the Accounter's are.
class PosixLedgerWriter : public LedgerContender
{
public:
    PosixLedgerWriter(const QString& serialNumber, char separator, const QString& rawHeaders);
    ~PosixLedgerWriter() override;

    void open(const LedgerDirectories& directories) override;
    // Synced before it returns.
    bool record(const QString& rawText, int taxableAmount) override;
    void close() override;

private:
    static int openFile(const QString& path);
    void startLedger();
    void resumeCounters();
    bool writeBackup() const;
    QString integrityLine();
    void closeFiles();

    const std::unique_ptr<SignatureStrategy> signer;
    const QString serialNumber;
    const char separator;
    const QString rawHeaders;
    int ledgerFd = -1;
    int backupFd = -1;
    off_t ledgerSize = 0;
    int transactionNumber = 0;
    int totalTaxable = 0;
};
