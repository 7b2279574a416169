#pragma once

#include "accounterworker.h"

#include <QObject>
#include <QString>

class QThread;

// Runs the recording worker in a thread of its own and carries requests to it
// and statuses back, both as queued signals.
class AccounterController : public QObject
{
    Q_OBJECT

public:
    AccounterController(const QString& csvDirectory, const QString& backupDirectory, const QString& serialNumber,
                        char separator, const QString& rawHeaders, QObject* parent);
    ~AccounterController() override;

    void recordTransaction(QString rawTransactionLine, int taxableAmount);

Q_SIGNALS:
    void transactionRecordRequested(QString rawTransactionLine, int taxableAmount);

private Q_SLOTS:
    bool onTransactionRecorded(AccounterWorker::RecordingStatus status);

private:
    QThread* workerThread;
    AccounterWorker* worker;
};
