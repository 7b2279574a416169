#pragma once

#include <QObject>
#include <QString>

class AccounterController;

// A tamper-evident ledger of taxable transactions.
//
// Construct one Accounter per device with the directory for the ledger files
// (and the error log), the directory for the counter backup file, the
// device's serial number, the separator of the host's raw texts and the
// host's column names joined by it. Then call recordTransaction() once per
// sale: it returns at once, and the library's own thread signs the line,
// writes it and syncs it to the storage device. Destroying the Accounter
// records every transaction already handed over before it returns.
class Accounter : public QObject
{
    Q_OBJECT

public:
    Accounter(const QString& csvDirectory, const QString& backupDirectory, const QString& serialNumber, char separator,
              const QString& rawHeaders, QObject* parent = nullptr);
    ~Accounter() override;

    // taxableAmount is in hundredths of the currency unit.
    void recordTransaction(const QString& rawTransactionLine, int taxableAmount);

    // "Accounting v1.0.2 [Oct 19 2021]"
    static QString libVersion();

private:
    AccounterController* controller;
};
