// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Measures what recording a transaction costs through Accounter, side by side
// in one run with what the same writes and syncs cost on their own and with
// what SQLite costs for the same durable record, and prints one table.
//
//   accountingbench [options]          the whole table (see --help)
//   accountingbench record DIR N       N transactions into DIR, nothing printed
//                                      (run under callgrind by bench/run)
//   accountingbench memory DIR N1 N2   peak resident KiB after N1 and N2
//                                      transactions into DIR (run as a child,
//                                      so earlier measurements leave no trace)

#include "ledgerscenario.h"
#include "peakmemory.h"
#include "report.h"
#include "settings.h"

#include <accounter.h>

#include <QCoreApplication>
#include <QStringList>

namespace {

// The Accounter alone, with no contender interface between the loop and it:
// callgrind's count is the library's own work.
int runRecordOnly(const QString& base, int transactions)
{
    using namespace LedgerScenario;
    const LedgerDirectories directories(base);
    Accounter accounter(directories.ledger, directories.backup, serialNumber, separator, rawHeaders);
    for (int i = 0; i < transactions; ++i)
        accounter.recordTransaction(sampleSale, sampleAmount);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("record"))
        return runRecordOnly(arguments.at(2), arguments.at(3).toInt());
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String("memory"))
        return runMemoryChild(arguments.at(2), arguments.at(3).toInt(), arguments.at(4).toInt());
    return runTable(parseSettings(app));
}
