#include "faultsupport.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace FaultSupport;

// A child process records in a loop and is killed with SIGKILL at a random
// moment: during its start-up, between two writes of one request, or while
// it waits for a sync. The next round starts it again on the same
// directories. What it acknowledged (a request it saw reported Recorded) must
// be in the ledger for good, and no transaction number may be used twice.
//
// The delays come from a seeded generator; the seed is printed, and
// ACCOUNTING_KILL_SEED=<seed> draws the same sequence again (what each delay
// hits still depends on the machine's speed at the time).
class TestKilledWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void killedAtRandomMoments();
};

namespace {

constexpr int rounds = 300;
// Kills land between the child's start and a little past the time a whole
// run of one request takes (measured first, so that a slow build, under a
// sanitizer, is killed as often in its requests as a fast one): in its
// start-up as well as in its requests.
constexpr qint64 extraDelayMicroseconds = 20000;
// One round in this many the host's columns change, so that kills also land
// while a new ledger file is started.
constexpr int layoutChangeOdds = 8;
const QStringList layouts{QStringLiteral("Item|Quantity"), QStringLiteral("Item|Quantity|Note")};

quint32 seedOfThisRun()
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("ACCOUNTING_KILL_SEED").toUInt(&ok);
    return ok ? seed : QRandomGenerator::system()->generate();
}

QString hostFieldsOf(const QString& tag, int index)
{
    return QStringLiteral("%1 N%2;%3").arg(tag).arg(index).arg(index % 5);
}

struct ChildRun
{
    QList<int> acknowledged;
    QStringList failures;
    bool exitedByItself = false;
    int exitCode = -1;
};

ChildRun runChild(const QStringList& arguments, int killAfterMicroseconds)
{
    ChildRun run;
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral(LEDGERWRITER_PATH), arguments);
    if (!child.waitForStarted(30000)) {
        run.failures << QStringLiteral("the writer did not start: %1").arg(child.errorString());
        return run;
    }
    if (killAfterMicroseconds >= 0) {
        QThread::usleep(static_cast<unsigned long>(killAfterMicroseconds));
        child.kill(); // SIGKILL
    }
    child.waitForFinished(60000);
    run.exitedByItself = child.exitStatus() == QProcess::NormalExit;
    run.exitCode = child.exitCode();
    // A line cut short by the kill was never a complete acknowledgement.
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line.startsWith("ack "))
            run.acknowledged << line.mid(4).toInt();
        else
            run.failures << QString::fromUtf8(line);
    }
    return run;
}

// Every acknowledged request is in the ledger exactly once, numbers only
// rise, and verify finds nothing a crash does not explain. Returns what is
// wrong, or an empty text.
QString auditLedger(const QString& ledgerDirectory, const QString& backupDirectory,
                    const QHash<QString, int>& acknowledged, bool openTailAllowed)
{
    const QList<TransactionLine> lines = signedTransactionLines(ledgerDirectory);
    QString regression = countersRegression(ledgerDirectory);
    if (!regression.isEmpty())
        return regression;
    QHash<QString, int> seen;
    for (const TransactionLine& line : lines)
        if (++seen[line.hostFields] > 1)
            return QStringLiteral("\"%1\" is in the ledger twice").arg(line.hostFields);
    for (auto it = acknowledged.begin(); it != acknowledged.end(); ++it)
        if (!seen.contains(it.key()))
            return QStringLiteral("acknowledged request \"%1\" (round %2) is not in the ledger")
                .arg(it.key())
                .arg(it.value());
    if (!ledgerPaths(ledgerDirectory).isEmpty()) {
        // After each round in this process; the tool itself for the last.
        const VerifyResult verified = openTailAllowed ? verifyInProcess(ledgerDirectory, backupDirectory)
                                                      : runVerify(ledgerDirectory, backupDirectory);
        if (verified.exitCode != 0 && verified.exitCode != 1)
            return QStringLiteral("verify failed (exit %1): %2")
                .arg(verified.exitCode)
                .arg(QString::fromUtf8(verified.errors));
        const QStringList unexplained = unexplainedFindings(verified, ledgerDirectory, openTailAllowed);
        if (!unexplained.isEmpty())
            return unexplained.join(QLatin1Char('\n'));
    }
    return QString();
}

} // namespace

void TestKilledWriter::initTestCase()
{
    TestSupport::pinErrorLog();
}

void TestKilledWriter::killedAtRandomMoments()
{
    const quint32 seed = seedOfThisRun();
    qInfo("kill seed %u (ACCOUNTING_KILL_SEED=%u draws the same delays)", seed, seed);
    QRandomGenerator random(seed);

    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    const QString ledgerDirectory = root.filePath(QStringLiteral("ledger"));
    const QString backupDirectory = root.filePath(QStringLiteral("backup"));
    QVERIFY(QDir().mkpath(ledgerDirectory));
    QVERIFY(QDir().mkpath(backupDirectory));

    QHash<QString, int> acknowledged; // host fields -> round
    QElapsedTimer clock;
    clock.start();
    const ChildRun first =
        runChild({ledgerDirectory, backupDirectory, layouts.at(0), QStringLiteral("first"), QStringLiteral("1")}, -1);
    const qint64 longestDelay = clock.nsecsElapsed() / 1000 + extraDelayMicroseconds;
    QVERIFY2(first.exitedByItself && first.exitCode == 0 && first.acknowledged == QList<int>{1},
             "the writer did not record its one request");
    acknowledged.insert(hostFieldsOf(QStringLiteral("first"), 1), 0);
    int layout = 0;
    int killedInStartUp = 0;
    for (int round = 1; round <= rounds; ++round) {
        if (random.bounded(layoutChangeOdds) == 0)
            layout = 1 - layout;
        const int delay = int(random.bounded(quint32(longestDelay)));
        const QString tag = QStringLiteral("R%1").arg(round);
        const ChildRun run = runChild({ledgerDirectory, backupDirectory, layouts.at(layout), tag}, delay);
        QVERIFY2(run.failures.isEmpty(),
                 qPrintable(QStringLiteral("round %1 (seed %2): %3")
                                .arg(round)
                                .arg(seed)
                                .arg(run.failures.join(QLatin1Char('\n')))));
        QVERIFY2(!run.exitedByItself,
                 qPrintable(QStringLiteral("round %1: the writer ended before it was killed").arg(round)));
        for (int i = 0; i < run.acknowledged.size(); ++i) {
            QCOMPARE(run.acknowledged.at(i), i + 1);
            acknowledged.insert(hostFieldsOf(tag, run.acknowledged.at(i)), round);
        }
        killedInStartUp += run.acknowledged.isEmpty() ? 1 : 0;

        const QString problem = auditLedger(ledgerDirectory, QString(), acknowledged, true);
        QVERIFY2(problem.isEmpty(),
                 qPrintable(QStringLiteral("after round %1 (seed %2, killed after %3 us): %4")
                                .arg(round)
                                .arg(seed)
                                .arg(delay)
                                .arg(problem)));
    }

    // A last, undisturbed run repairs whatever the last kill left.
    const ChildRun last = runChild(
        {ledgerDirectory, backupDirectory, layouts.at(layout), QStringLiteral("last"), QStringLiteral("3")}, -1);
    QVERIFY2(last.exitedByItself && last.exitCode == 0, "the last writer did not end normally");
    QCOMPARE(last.acknowledged, QList<int>({1, 2, 3}));
    for (int i : last.acknowledged)
        acknowledged.insert(hostFieldsOf(QStringLiteral("last"), i), rounds + 1);
    const QString problem = auditLedger(ledgerDirectory, backupDirectory, acknowledged, false);
    QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("after the last run (seed %1): %2").arg(seed).arg(problem)));
    QVERIFY2(endsWithIntegrityLine(TestSupport::readFile(currentLedgerPath(ledgerDirectory))),
             "the ledger does not end with a valid integrity line after the last run");
    qInfo("%d rounds, kills within %lld us of the start, %d acknowledged requests, %d kills before the first "
          "acknowledgement, %d ledger files",
          rounds, longestDelay, int(acknowledged.size()), killedInStartUp, int(ledgerPaths(ledgerDirectory).size()));
}

QTEST_GUILESS_MAIN(TestKilledWriter)
#include "tst_killedwriter.moc"
