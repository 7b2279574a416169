// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ledgercontender.h"

#include <QByteArray>

#include <memory>

class SignatureStrategy;

// The physical floor: what the storage itself asks for one durable record,
// whatever the protocol. Each transaction appends one record holding the
// bytes the protocol writes for it (the transaction line, the integrity line
// and the backup record) to one file, and syncs it with fdatasync(); the
// file grows, so each sync also carries its new size. One write, one sync,
// no read. The file is opened and closed around the transactions, as the
// other contenders' are.
class DurableAppendWriter : public LedgerContender
{
public:
    DurableAppendWriter(const QString& serialNumber, char separator);
    ~DurableAppendWriter() override;

    void open(const LedgerDirectories& directories) override;
    // Synced before it returns.
    bool record(const QString& rawText, int taxableAmount) override;
    void close() override;

    // Bytes of the record appended for the first sample sale.
    int recordBytes() const;

private:
    QByteArray nextRecord(const QString& rawText, int taxableAmount);
    QByteArray composeRecord(SignatureStrategy& signer, int number, const QString& rawText, int taxableAmount,
                             int total) const;
    void closeFile();

    const std::unique_ptr<SignatureStrategy> signer;
    const QString serialNumber;
    const char separator;
    int fd = -1;
    int transactionNumber = 0;
    int totalTaxable = 0;
};
