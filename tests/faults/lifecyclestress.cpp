// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Builds and destroys Accounters in a loop, for scripts/soak under
// ThreadSanitizer: destroying one right after its constructor returned, with
// or without requests in between, must neither crash, nor hang, nor lose a
// request.
//
// lifecyclestress LEDGER_DIR BACKUP_DIR CYCLES
//
// Cycle i hands over i % 3 requests (none in every third cycle) and then
// destroys the Accounter at once. At the end it prints
//   cycles <CYCLES> requests <handed over> recorded <transaction number>
// the last from a final Accounter's status, and exits 1 when the two differ.

#include <accounter.h>

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool ok = arguments.size() == 4;
    const long long cycles = ok ? arguments[3].toLongLong(&ok) : 0;
    if (!ok || cycles <= 0) {
        std::fprintf(stderr, "usage: lifecyclestress LEDGER_DIR BACKUP_DIR CYCLES\n");
        return 2;
    }
    const QString headers = QStringLiteral("Item|Cycle");
    long long requests = 0;
    for (long long cycle = 1; cycle <= cycles; ++cycle) {
        Accounter accounter(arguments[1], arguments[2], QStringLiteral("SN-CYCLE"), '|', headers);
        for (long long i = 0; i < cycle % 3; ++i) {
            accounter.recordTransaction(QStringLiteral("Cycle %1|%2").arg(cycle).arg(i), 1);
            ++requests;
        }
    }

    // One more request, heard this time, tells the number reached.
    Accounter last(arguments[1], arguments[2], QStringLiteral("SN-CYCLE"), '|', headers);
    int recorded = -1;
    QObject::connect(&last, &Accounter::transactionFinished, [&](Accounter::Status status, int number, int) {
        recorded = status == Accounter::Recorded ? number - 1 : -1;
    });
    last.recordTransaction(QStringLiteral("Last|0"), 1);
    last.waitForFinished(-1);
    QCoreApplication::processEvents();
    std::printf("cycles %lld requests %lld recorded %d\n", cycles, requests, recorded);
    return recorded == requests ? 0 : 1;
}
