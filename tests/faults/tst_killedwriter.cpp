// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "faultsupport.h"
#include "ledgerdirectories.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <algorithm>

using namespace FaultSupport;
using TestSupport::LedgerDirectories;

// A child process records a bounded number of requests and is killed with
// SIGKILL at a random moment: during its start-up, between two writes of one
// request, or while it waits for a sync. The next round starts it again on
// the same directories. What it acknowledged (a request it saw reported
// Recorded) must be in the ledger for good, and no transaction number may be
// used twice. In some rounds the child hands its requests over in batches of
// random sizes, one recordTransactions() call each, and acknowledges a batch
// once the call returned; those are killed in a random one of their batches.
//
// Each round is checked for what it could have changed: every byte the
// rounds before left for good is still there, and every file the library
// moved on from keeps its size. The whole ledger is audited once, at the
// end; a finding there is named with the round that first wrote its line.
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
// What a child may record in one round. The ledger then grows by the same
// bound on every machine, fast storage or slow, and so does the work of the
// test.
constexpr int requestsPerRound = 20;
// One kill in this many lands in the child's start-up, at a delay from its
// start up to the time a start-up takes; the others land while it records:
// a random time into the request that follows a random one of its
// progress lines ("ready", then one per request). The times are measured
// first on this machine and this build (under a sanitizer as well), and the
// request's is counted from a line the test has read, so that fast storage,
// where all requests together take a fraction of a start-up, is killed in
// its requests as often as slow storage. A child that is done before its
// kill has exited by itself.
constexpr int startUpKillOdds = 3;
constexpr int requestDelayPercent = 200;
constexpr int calibrationRuns = 3;
// One round in this many records in batches, of 1 to largestBatch requests.
// A batch makes the syncs of one request; its time is measured as a
// request's is, on batches of calibrationBatch.
constexpr int batchRoundOdds = 2;
constexpr int largestBatch = 8;
constexpr int calibrationBatch = 4;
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

// When a child is killed: never (afterLines < 0), at a delay from its start
// (afterLines 0), or at a delay after it printed that many lines.
struct Kill
{
    int afterLines = -1;
    qint64 microseconds = 0;
};

void waitForLines(QProcess& child, int lines)
{
    int seen = 0;
    QByteArray pending;
    while (seen < lines && child.waitForReadyRead(-1)) {
        pending += child.peek(child.bytesAvailable());
        seen = int(pending.count('\n'));
        pending.clear();
    }
}

// A hung child is left to CTest's timeout for this test, which names it.
ChildRun runChild(const QStringList& arguments, const Kill& kill = {})
{
    ChildRun run;
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral(LEDGERWRITER_PATH), arguments);
    if (!child.waitForStarted(-1)) {
        run.failures << QStringLiteral("the writer did not start: %1").arg(child.errorString());
        return run;
    }
    if (kill.afterLines >= 0) {
        waitForLines(child, kill.afterLines);
        QThread::usleep(static_cast<unsigned long>(kill.microseconds));
        child.kill(); // SIGKILL; nothing happens to a child that has ended
    }
    child.waitForFinished(-1);
    run.exitedByItself = child.exitStatus() == QProcess::NormalExit;
    run.exitCode = child.exitCode();
    // A line cut short by the kill was never a complete acknowledgement.
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        // "ack <i>", and in batches "ack <i> <number>".
        if (line.startsWith("ack "))
            run.acknowledged << line.mid(4).split(' ').first().toInt();
        else if (line != "ready")
            run.failures << QString::fromUtf8(line);
    }
    return run;
}

QList<int> oneToCount(int count)
{
    QList<int> numbers;
    for (int i = 1; i <= count; ++i)
        numbers << i;
    return numbers;
}

// How long a child's phases take, in microseconds: its start-up, up to the
// "ready" line read by this process, and one step after that: one of its
// requests, or of its batches when it records in batches.
struct PhaseTimes
{
    qint64 startUp = 0;
    qint64 step = 0;
};

qint64 median(QList<qint64> times)
{
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

// The medians of a few whole rounds of requests, recorded on the ledger
// given in arguments (which say the count, and the batches if any) in that
// many steps.
PhaseTimes measurePhases(const QStringList& arguments, int steps, QStringList& failures)
{
    QList<qint64> startUps;
    QList<qint64> stepTimes;
    for (int i = 0; i < calibrationRuns; ++i) {
        QProcess child;
        QElapsedTimer clock;
        clock.start();
        child.start(QStringLiteral(LEDGERWRITER_PATH), arguments);
        waitForLines(child, 1);
        const qint64 ready = clock.nsecsElapsed() / 1000;
        child.waitForFinished(-1);
        startUps << ready;
        stepTimes << (clock.nsecsElapsed() / 1000 - ready) / steps;
        const QByteArray output = child.readAllStandardOutput();
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0
            || output.count('\n') != requestsPerRound + 1)
            failures << QStringLiteral("a calibration run ended with exit %1: %2")
                            .arg(child.exitCode())
                            .arg(QString::fromUtf8(output + child.readAllStandardError()));
    }
    return {median(startUps), qMax<qint64>(1, median(stepTimes))};
}

// Sizes of 1 to largestBatch that add up to a round's requests.
QList<int> drawBatchSizes(QRandomGenerator& random)
{
    QList<int> sizes;
    for (int left = requestsPerRound; left > 0; left -= sizes.last())
        sizes << qMin(left, 1 + int(random.bounded(quint32(largestBatch))));
    return sizes;
}

// The ledgerwriter argument that hands the requests over in these batches.
QString batchesArgument(const QList<int>& sizes)
{
    QStringList fields;
    for (int size : sizes)
        fields << QString::number(size);
    return fields.join(QLatin1Char(','));
}

// The lines a child prints before it records the batch at that index:
// "ready" and one line per request of every batch before it.
int linesBeforeBatch(const QList<int>& sizes, int batch)
{
    int lines = 1;
    for (int i = 0; i < batch; ++i)
        lines += sizes.at(i);
    return lines;
}

int lineCountOf(const QByteArray& bytes)
{
    return int(bytes.count('\n')) + (bytes.isEmpty() || bytes.endsWith('\n') ? 0 : 1);
}

// What the rounds left in the ledger directory, kept so that each round is
// checked against the one before without reading what it cannot change.
class RoundRecord
{
public:
    explicit RoundRecord(const QString& ledgerDirectory)
        : ledgerDirectory(ledgerDirectory)
    {
    }

    // Checks what a round may have changed and notes what it left. Returns
    // what is wrong, or an empty text.
    QString checkRound(int round)
    {
        const QStringList paths = ledgerPaths(ledgerDirectory);
        for (auto it = survivors.constBegin(); it != survivors.constEnd(); ++it)
            if (!paths.contains(it.key()))
                return QStringLiteral("%1 is gone").arg(it.key());
        for (const QString& path : paths) {
            const bool known = survivors.contains(path);
            // Only the newest file is ever written; the others keep their size.
            if (known && path != newestPath) {
                if (QFileInfo(path).size() != sizes.value(path))
                    return QStringLiteral("%1, which the library had moved on from, changed size from %2 to %3")
                        .arg(path)
                        .arg(sizes.value(path))
                        .arg(QFileInfo(path).size());
                continue;
            }
            const QByteArray bytes = TestSupport::readFile(path);
            if (known && !bytes.startsWith(survivors.value(path)))
                return QStringLiteral("%1 lost or changed bytes that an earlier round left for good").arg(path);
            survivors.insert(path, bytesThatMustSurvive(bytes));
            sizes.insert(path, bytes.size());
            firstRoundOfLine[path].append({round, lineCountOf(bytes)});
        }
        newestPath = paths.isEmpty() ? QString() : paths.last();
        return QString();
    }

    // Every file still starts with what the rounds left for good.
    QString checkSurvivors() const
    {
        for (auto it = survivors.constBegin(); it != survivors.constEnd(); ++it)
            if (!TestSupport::readFile(it.key()).startsWith(*it))
                return QStringLiteral("%1 lost or changed bytes that a round left for good").arg(it.key());
        return QString();
    }

    // The problem text with the round that first wrote each place it names
    // ("accounting3.csv:17" or a full path with a line).
    QString withRounds(const QString& problem) const
    {
        static const QRegularExpression place(QStringLiteral("(accounting[0-9]*\\.csv):([0-9]+)"));
        QStringList notes;
        QRegularExpressionMatchIterator matches = place.globalMatch(problem);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            const QString path = ledgerDirectory + QLatin1Char('/') + match.captured(1);
            const int line = match.captured(2).toInt();
            for (const auto& mark : firstRoundOfLine.value(path)) {
                if (mark.second >= line) {
                    notes << QStringLiteral("%1 first written in round %2").arg(match.captured(0)).arg(mark.first);
                    break;
                }
            }
        }
        return notes.isEmpty() ? problem
                               : problem + QStringLiteral(" [") + notes.join(QStringLiteral("; ")) + QLatin1Char(']');
    }

private:
    const QString ledgerDirectory;
    QString newestPath;
    QHash<QString, QByteArray> survivors;
    QHash<QString, qint64> sizes;
    // Per file: (round, the file's line count after it), in round order.
    QHash<QString, QList<QPair<int, int>>> firstRoundOfLine;
};

// Every acknowledged request is in the ledger exactly once, numbers only
// rise, and `accounting verify` finds no counters off the ledger and nothing
// else a crash does not explain.
// Returns what is wrong, or an empty text.
QString auditLedger(const QString& ledgerDirectory, const QString& backupDirectory,
                    const QHash<QString, int>& acknowledged)
{
    QString regression = countersRegression(ledgerDirectory);
    if (!regression.isEmpty())
        return regression;
    QHash<QString, QString> seen; // host fields -> place
    for (const TransactionLine& line : signedTransactionLines(ledgerDirectory)) {
        const QString place = QStringLiteral("%1:%2").arg(QFileInfo(line.file).fileName()).arg(line.lineNumber);
        if (seen.contains(line.hostFields))
            return QStringLiteral("\"%1\" is in the ledger twice, at %2 and at %3")
                .arg(line.hostFields, seen.value(line.hostFields), place);
        seen.insert(line.hostFields, place);
    }
    for (auto it = acknowledged.begin(); it != acknowledged.end(); ++it)
        if (!seen.contains(it.key()))
            return QStringLiteral("acknowledged request \"%1\" (round %2) is not in the ledger")
                .arg(it.key())
                .arg(it.value());
    const VerifyResult verified = runVerify(ledgerDirectory, backupDirectory);
    if (verified.exitCode != 0 && verified.exitCode != 1)
        return QStringLiteral("verify failed (exit %1): %2")
            .arg(verified.exitCode)
            .arg(QString::fromUtf8(verified.errors));
    // A kill leaves no number and no amount of a sale whose line never
    // landed: the next start takes the counters from the ledger.
    const QStringList counters = counterFindings(verified);
    if (!counters.isEmpty())
        return summarized(QStringLiteral("verify found the counters off the ledger"), counters);
    return unexplainedFindings(verified, ledgerDirectory).join(QLatin1Char('\n'));
}

} // namespace

void TestKilledWriter::initTestCase() { }

void TestKilledWriter::killedAtRandomMoments()
{
    const quint32 seed = seedOfThisRun();
    qInfo("kill seed %u (ACCOUNTING_KILL_SEED=%u draws the same delays)", seed, seed);
    QRandomGenerator random(seed);

    const LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString ledgerDirectory = directories.ledgerDirectory();
    const QString backupDirectory = directories.backupDirectory();
    const QString perRound = QString::number(requestsPerRound);

    QHash<QString, int> acknowledged; // host fields -> round
    RoundRecord record(ledgerDirectory);
    // Measured on a ledger of its own, on the same file system.
    const LedgerDirectories calibration(directories.filePath(QStringLiteral("calibration-XXXXXX")));
    QVERIFY2(calibration.isValid(), qPrintable(calibration.errorString()));
    QStringList failures;
    const QStringList calibrationArguments{calibration.ledgerDirectory(), calibration.backupDirectory(), layouts.at(0),
                                           QStringLiteral("calibration"), perRound};
    const PhaseTimes times = measurePhases(calibrationArguments, requestsPerRound, failures);
    QList<int> calibrationBatches;
    for (int left = requestsPerRound; left > 0; left -= calibrationBatch)
        calibrationBatches << qMin(left, calibrationBatch);
    const PhaseTimes batchTimes = measurePhases(calibrationArguments + QStringList{batchesArgument(calibrationBatches)},
                                                int(calibrationBatches.size()), failures);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    const ChildRun first =
        runChild({ledgerDirectory, backupDirectory, layouts.at(0), QStringLiteral("first"), perRound});
    QVERIFY2(first.exitedByItself && first.exitCode == 0 && first.acknowledged == oneToCount(requestsPerRound),
             "the writer did not record its first round of requests");
    for (int i : first.acknowledged)
        acknowledged.insert(hostFieldsOf(QStringLiteral("first"), i), 0);
    QString problem = record.checkRound(0);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    int layout = 0;
    int killedInStartUp = 0;
    int endedBeforeTheKill = 0;
    int batchRounds = 0;
    for (int round = 1; round <= rounds; ++round) {
        if (random.bounded(layoutChangeOdds) == 0)
            layout = 1 - layout;
        const QString tag = QStringLiteral("R%1").arg(round);
        QStringList arguments{ledgerDirectory, backupDirectory, layouts.at(layout), tag, perRound};
        const QList<int> batches = random.bounded(batchRoundOdds) == 0 ? drawBatchSizes(random) : QList<int>();
        if (!batches.isEmpty()) {
            arguments << batchesArgument(batches);
            ++batchRounds;
        }
        Kill kill;
        if (random.bounded(startUpKillOdds) == 0) {
            kill.afterLines = 0;
            kill.microseconds = random.bounded(quint32(times.startUp));
        } else if (!batches.isEmpty()) {
            kill.afterLines = linesBeforeBatch(batches, int(random.bounded(quint32(batches.size()))));
            kill.microseconds = random.bounded(quint32(batchTimes.step * requestDelayPercent / 100));
        } else {
            kill.afterLines = 1 + int(random.bounded(quint32(requestsPerRound)));
            kill.microseconds = random.bounded(quint32(times.step * requestDelayPercent / 100));
        }
        const ChildRun run = runChild(arguments, kill);
        QVERIFY2(run.failures.isEmpty(),
                 qPrintable(QStringLiteral("round %1 (seed %2): %3")
                                .arg(round)
                                .arg(seed)
                                .arg(run.failures.join(QLatin1Char('\n')))));
        if (run.exitedByItself) {
            QVERIFY2(run.exitCode == 0 && run.acknowledged == oneToCount(requestsPerRound),
                     qPrintable(QStringLiteral("round %1: the writer ended by itself (exit %2) after %3 of its %4 "
                                               "requests")
                                    .arg(round)
                                    .arg(run.exitCode)
                                    .arg(run.acknowledged.size())
                                    .arg(requestsPerRound)));
            ++endedBeforeTheKill;
        }
        QCOMPARE(run.acknowledged, oneToCount(int(run.acknowledged.size())));
        for (int i : run.acknowledged)
            acknowledged.insert(hostFieldsOf(tag, i), round);
        killedInStartUp += run.acknowledged.isEmpty() ? 1 : 0;

        problem = record.checkRound(round);
        QVERIFY2(
            problem.isEmpty(),
            qPrintable(QStringLiteral("after round %1 (seed %2, killed %3 us after line %4%5): %6")
                           .arg(round)
                           .arg(seed)
                           .arg(kill.microseconds)
                           .arg(kill.afterLines)
                           .arg(batches.isEmpty() ? QString() : QStringLiteral(", batches ") + batchesArgument(batches))
                           .arg(problem)));
    }

    // A last, undisturbed run repairs whatever the last kill left.
    const ChildRun last =
        runChild({ledgerDirectory, backupDirectory, layouts.at(layout), QStringLiteral("last"), QStringLiteral("3")});
    QVERIFY2(last.exitedByItself && last.exitCode == 0, "the last writer did not end normally");
    QCOMPARE(last.acknowledged, oneToCount(3));
    for (int i : last.acknowledged)
        acknowledged.insert(hostFieldsOf(QStringLiteral("last"), i), rounds + 1);
    problem = record.checkRound(rounds + 1);
    if (problem.isEmpty())
        problem = record.checkSurvivors();
    if (problem.isEmpty())
        problem = record.withRounds(auditLedger(ledgerDirectory, backupDirectory, acknowledged));
    QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("after the last run (seed %1): %2").arg(seed).arg(problem)));
    QVERIFY2(endsWithIntegrityLine(TestSupport::readFile(currentLedgerPath(ledgerDirectory))),
             "the ledger does not end with a valid integrity line after the last run");
    qInfo("%d rounds of at most %d requests, %d of them in batches (start-up %lld us, a request %lld us, a batch of "
          "%d %lld us), %d acknowledged requests, %d kills before the first acknowledgement, %d rounds done before "
          "their kill, %d ledger files",
          rounds, requestsPerRound, batchRounds, times.startUp, times.step, calibrationBatch, batchTimes.step,
          int(acknowledged.size()), killedInStartUp, endedBeforeTheKill, int(ledgerPaths(ledgerDirectory).size()));
}

QTEST_GUILESS_MAIN(TestKilledWriter)
#include "tst_killedwriter.moc"
