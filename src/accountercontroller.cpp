#include "accountercontroller.h"

#include <QThread>

AccounterController::AccounterController(const QString& csvDirectory, const QString& backupDirectory,
                                         const QString& serialNumber, char separator, const QString& rawHeaders,
                                         QObject* parent)
    : QObject(parent)
{
    // Start-up file work happens here, in the constructing thread, before the
    // worker thread exists.
    worker = new AccounterWorker(csvDirectory, backupDirectory, serialNumber, separator, rawHeaders);
    workerThread = new QThread(this);
    worker->moveToThread(workerThread);

    connect(workerThread, SIGNAL(finished()), worker, SLOT(deleteLater()));
    connect(this, SIGNAL(transactionRecordRequested(QString, int)), worker, SLOT(recordTransaction(QString, int)));
    connect(worker, SIGNAL(transactionRecorded(AccounterWorker::RecordingStatus)), this,
            SLOT(onTransactionRecorded(AccounterWorker::RecordingStatus)));

    workerThread->start();
}

// Every request queued before destruction began is a transaction the host
// has handed over: it is recorded before the thread stops. The quit request
// is queued to the worker behind them, so the worker's event loop reaches it
// only after the last of them; the worker itself is then deleted in its own
// thread, closing its files, before wait() returns.
AccounterController::~AccounterController()
{
    QThread* thread = workerThread;
    QMetaObject::invokeMethod(
        worker, [thread] { thread->quit(); }, Qt::QueuedConnection);
    workerThread->wait();
}

// cppcheck-suppress passedByValue ; the signature of the queued signal it emits
void AccounterController::recordTransaction(QString rawTransactionLine, int taxableAmount)
{
    Q_EMIT transactionRecordRequested(rawTransactionLine, taxableAmount);
}

bool AccounterController::onTransactionRecorded(AccounterWorker::RecordingStatus status)
{
    return status == AccounterWorker::Recorded;
}
