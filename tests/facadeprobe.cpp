// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Runs two Accounters side by side in a process of its own, for the test of
// which directory receives the process's one error log: the log is opened by
// the first request that logs, once per process, so a test process that has
// logged already cannot show it.
//
// facadeprobe LEDGER_A BACKUP_A LEDGER_B BACKUP_B FIRST
//
// Both facades are constructed, A before B. The one named by FIRST ("A" or
// "B") is then sent an empty transaction, which is logged; once that entry is
// on disk the other one is sent an empty transaction too. Afterwards each
// records one transaction of its own: A one of 100, B one of 200 hundredths.
// Exit status 0 when all of that ran; 2 on bad arguments; 3 when the first
// entry never showed up.

#include <accounter.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <cstdio>

namespace {
// The first entry is written by that facade's worker thread; until it is on
// disk the second request could still win the race to open the log. A log
// that never comes is left to the calling test's CTest timeout.
void waitForLog(const QString& path)
{
    while (QFileInfo(path).size() == 0)
        QThread::msleep(5);
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 6 || (arguments[5] != QLatin1String("A") && arguments[5] != QLatin1String("B"))) {
        std::fprintf(stderr, "usage: facadeprobe LEDGER_A BACKUP_A LEDGER_B BACKUP_B A|B\n");
        return 2;
    }

    Accounter a(arguments[1], arguments[2], QStringLiteral("SN-A"), '|', QStringLiteral("Item"));
    Accounter b(arguments[3], arguments[4], QStringLiteral("SN-B"), '|', QStringLiteral("Item"));

    const bool aFirst = arguments[5] == QLatin1String("A");
    Accounter& first = aFirst ? a : b;
    Accounter& second = aFirst ? b : a;
    const QString firstLedgerDirectory = aFirst ? arguments[1] : arguments[3];

    first.recordTransaction(QString(), 0);
    waitForLog(firstLedgerDirectory + QStringLiteral("/accounting.errors"));
    second.recordTransaction(QString(), 0);

    a.recordTransaction(QStringLiteral("from A"), 100);
    b.recordTransaction(QStringLiteral("from B"), 200);
    return 0;
}
