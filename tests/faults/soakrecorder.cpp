// The program behind scripts/soak: records COUNT transactions through one
// Accounter, as a host would, and reports the process's memory on the way.
//
// soakrecorder LEDGER_DIR BACKUP_DIR COUNT CHECKPOINT...
//
// The facade tells the host nothing, so the pace is kept by the counters in
// the backup file: at most `window` requests are handed over and not yet
// recorded, as at a till that cannot ring up faster than the library writes.
// Statuses are delivered to this thread's event loop as they come. At each
// CHECKPOINT (a number of recorded transactions) it prints
//   checkpoint <recorded> peak-rss-kib <VmHWM> rss-kib <VmRSS> seconds <elapsed>
// and at the end
//   recorded <n> transactions in <seconds> s
// Exit status 0 when all were recorded, 2 on bad arguments, 3 when the
// backup file stopped moving.

#include <accounter.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>
#include <QtEndian>

#include <cstdio>
#include <memory>

namespace {
constexpr long long window = 2000;
constexpr long long stallMilliseconds = 60000;

// The transaction number in the backup file, or -1 while it cannot be read
// (a read may meet the library's in-place rewrite half done).
long long recordedSoFar(const QString& backupPath)
{
    QFile file(backupPath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.read(16);
    if (bytes.size() != 16 || qFromBigEndian<qint32>(bytes.constData()) != 0x00A1B2C3)
        return -1;
    return qFromBigEndian<qint32>(bytes.constData() + 8);
}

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
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool ok = arguments.size() >= 4;
    const long long count = ok ? arguments[3].toLongLong(&ok) : 0;
    QList<long long> checkpoints;
    for (int i = 4; ok && i < arguments.size(); ++i)
        checkpoints << arguments[i].toLongLong(&ok);
    if (!ok || count <= 0) {
        std::fprintf(stderr, "usage: soakrecorder LEDGER_DIR BACKUP_DIR COUNT CHECKPOINT...\n");
        return 2;
    }
    const QString backupPath = arguments[2] + QStringLiteral("/secureBackup.bin");

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<Accounter> accounter(new Accounter(arguments[1], arguments[2], QStringLiteral("SN-SOAK"), '|',
                                                       QStringLiteral("Item|Quantity|Price")));
    const long long first = qMax(0LL, recordedSoFar(backupPath));

    long long sent = 0;
    long long recorded = 0;
    QDeadlineTimer stall(stallMilliseconds);
    while (recorded < count) {
        while (sent < count && sent - recorded < window) {
            ++sent;
            accounter->recordTransaction(QStringLiteral("Article %1|%2|%3,%4")
                                             .arg(sent)
                                             .arg(sent % 7 + 1)
                                             .arg(sent % 90)
                                             .arg(sent % 100, 2, 10, QLatin1Char('0')),
                                         int(sent % 2000) - 200);
        }
        QCoreApplication::processEvents();
        QThread::usleep(200);
        const long long now = recordedSoFar(backupPath) - first;
        if (now > recorded) {
            recorded = now;
            stall.setRemainingTime(stallMilliseconds);
        } else if (stall.hasExpired()) {
            std::fprintf(stderr, "soakrecorder: nothing recorded for %lld s, at %lld of %lld\n",
                         stallMilliseconds / 1000, recorded, count);
            return 3;
        }
        while (!checkpoints.isEmpty() && recorded >= checkpoints.first()) {
            std::printf("checkpoint %lld peak-rss-kib %lld rss-kib %lld seconds %.1f\n", checkpoints.takeFirst(),
                        statusField("VmHWM:"), statusField("VmRSS:"), double(clock.elapsed()) / 1000.0);
            std::fflush(stdout);
        }
    }
    accounter.reset();
    QCoreApplication::processEvents();
    std::printf("recorded %lld transactions in %.1f s\n", recorded, double(clock.elapsed()) / 1000.0);
    return 0;
}
