#include "accounter.h"

#include "accountercontroller.h"

namespace {
const QString libraryName = QStringLiteral("Accounting");
const QString libraryVersion = QStringLiteral("1.0.2");
const QString buildDate = QStringLiteral("Oct 19 2021");
} // namespace

Accounter::Accounter(const QString& csvDirectory, const QString& backupDirectory, const QString& serialNumber,
                     char separator, const QString& rawHeaders, QObject* parent)
    : QObject(parent)
    , controller(new AccounterController(csvDirectory, backupDirectory, serialNumber, separator, rawHeaders, this))
{
}

Accounter::~Accounter() = default;

void Accounter::recordTransaction(const QString& rawTransactionLine, int taxableAmount)
{
    controller->recordTransaction(rawTransactionLine, taxableAmount);
}

QString Accounter::libVersion()
{
    return libraryName + QStringLiteral(" v") + libraryVersion + QStringLiteral(" [") + buildDate + QStringLiteral("]");
}
