// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// The program behind scripts/soak: records COUNT transactions through one
// Accounter, as a host would, and reports the process's memory on the way.
//
// soakrecorder [--no-event-loop] LEDGER_DIR BACKUP_DIR COUNT CHECKPOINT...
//
// At most `window` requests are handed over and not yet finished, as at a
// till that cannot ring up faster than the library writes. As a host with an
// event loop, it listens to transactionFinished() and counts what is
// recorded from the statuses it receives; with --no-event-loop, as a host
// thread that never runs one and connects nothing, it keeps the pace with
// waitForFinished() alone, and its memory must stay flat all the same. At
// each CHECKPOINT (a number of finished requests) it prints
//   checkpoint <finished> peak-rss-kib <VmHWM> rss-kib <VmRSS> seconds <elapsed>
// and at the end
//   recorded <n> transactions in <seconds> s
// Exit status 0 when all were recorded, 1 when one was not, 2 on bad
// arguments.

#include <accounter.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {
constexpr long long window = 2000;

long long statusField(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(int(qstrlen(name))).trimmed().split(' ').first().toLongLong();
    return -1;
}

QString saleText(long long sale)
{
    return QStringLiteral("Article %1|%2|%3,%4")
        .arg(sale)
        .arg(sale % 7 + 1)
        .arg(sale % 90)
        .arg(sale % 100, 2, 10, QLatin1Char('0'));
}

void printCheckpoints(QList<long long>& checkpoints, long long finished, const QElapsedTimer& clock)
{
    while (!checkpoints.isEmpty() && finished >= checkpoints.first()) {
        std::printf("checkpoint %lld peak-rss-kib %lld rss-kib %lld seconds %.1f\n", checkpoints.takeFirst(),
                    statusField("VmHWM:"), statusField("VmRSS:"), double(clock.elapsed()) / 1000.0);
        std::fflush(stdout);
    }
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    const bool eventLoop = arguments.removeAll(QStringLiteral("--no-event-loop")) == 0;
    bool ok = arguments.size() >= 4;
    const long long count = ok ? arguments[3].toLongLong(&ok) : 0;
    QList<long long> checkpoints;
    for (int i = 4; ok && i < arguments.size(); ++i)
        checkpoints << arguments[i].toLongLong(&ok);
    if (!ok || count <= 0) {
        std::fprintf(stderr, "usage: soakrecorder [--no-event-loop] LEDGER_DIR BACKUP_DIR COUNT CHECKPOINT...\n");
        return 2;
    }

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<Accounter> accounter(new Accounter(arguments[1], arguments[2], QStringLiteral("SN-SOAK"), '|',
                                                       QStringLiteral("Item|Quantity|Price")));
    long long finished = 0;
    long long failed = 0;
    if (eventLoop)
        QObject::connect(accounter.get(), &Accounter::transactionFinished, [&](Accounter::Status status, int, int) {
            ++finished;
            failed += status == Accounter::Recorded ? 0 : 1;
        });

    long long sent = 0;
    while (finished < count) {
        while (sent < count && sent - finished < window) {
            ++sent;
            accounter->recordTransaction(saleText(sent), int(sent % 2000) - 200);
        }
        if (eventLoop) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        } else {
            accounter->waitForFinished(-1);
            finished = sent;
        }
        printCheckpoints(checkpoints, finished, clock);
    }
    accounter.reset();
    std::printf("recorded %lld transactions in %.1f s\n", finished - failed, double(clock.elapsed()) / 1000.0);
    return failed == 0 ? 0 : 1;
}
