// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "diskimage.h"
#include "faultsupport.h"
#include "ledgerdirectories.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <iterator>

#include <sys/types.h>

using namespace FaultSupport;
using TestSupport::LedgerDirectories;

// Power cuts in the middle of a burst, on the journaled file systems a till
// keeps its ledger on. The file system lives in an image file on a loop
// device; a child records bursts of sales on it, and at a random moment in a
// burst it is stopped (SIGSTOP) and the image copied: what the loop device
// had passed on to the image file is what reached the device, so the copy is
// what a power cut at that moment leaves. The child is then killed and the
// copy mounted, which replays the journal as the next boot does.
//
// Right after the cut, every sale acknowledged before it must be in the
// ledger, whole, and `accounting verify` may find only what a cut leaves.
// Then recording starts again on the copy, and from then on no running-total
// or numbering break, no number given twice and no status that contradicts
// the ledger may be found. The next cut lands on the same, growing ledger.
//
// The cuts come from a seeded generator; the seed is printed, and
// ACCOUNTING_POWERCUT_SEED=<seed> draws the same cuts again (what each one
// hits still depends on the machine's speed at the time).
class TestPowerCut : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cutMidBurst_data();
    void cutMidBurst();

private:
    quint32 seed = 0;
};

namespace {

const QString rawHeaders = QStringLiteral("Item|Quantity");
constexpr int cutsPerFileSystem = 20;
// What one writer may record before its cut, in bursts of the sizes below,
// up to the largest batch the library writes with one set of syncs: a cut
// after the backup file's sync and before the lines' leaves the backup up
// to a whole batch ahead.
constexpr int requestsPerCut = 300;
const QList<int> burstSizes{1, 2, 3, 5, 8, 13, 21, 64, 100, 128};
constexpr int requestsAfterRestart = 3;
// The cut lands a random part of a burst's time, up to this many percent of
// it, after a random burst was acknowledged.
constexpr int cutDelayPercent = 200;

quint32 seedOfThisRun()
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("ACCOUNTING_POWERCUT_SEED").toUInt(&ok);
    return ok ? seed : QRandomGenerator::system()->generate();
}

QList<int> drawBursts(QRandomGenerator& random)
{
    QList<int> sizes;
    for (int left = requestsPerCut; left > 0; left -= sizes.last())
        sizes << qMin(left, burstSizes.at(int(random.bounded(quint32(burstSizes.size())))));
    return sizes;
}

QString burstsArgument(const QList<int>& sizes)
{
    QStringList fields;
    for (int size : sizes)
        fields << QString::number(size);
    return fields.join(QLatin1Char(','));
}

// "ready" and a line per request of the bursts before this one.
int linesBeforeBurst(const QList<int>& sizes, int burst)
{
    int lines = 1;
    for (int i = 0; i < burst; ++i)
        lines += sizes.at(i);
    return lines;
}

void waitForLines(QProcess& child, int lines)
{
    while (child.peek(child.bytesAvailable()).count('\n') < lines && child.waitForReadyRead(-1)) { }
}

// Whether every thread of the process has stopped; false once it has ended.
// SIGSTOP takes effect when a thread leaves the kernel, so a sync under way
// completes first: the moment of the cut is between two system calls.
bool waitUntilStopped(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (;;) {
        const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (threads.isEmpty())
            return false;
        bool allStopped = true;
        for (const QString& thread : threads) {
            const QByteArray stat = TestSupport::readFile(tasks + QLatin1Char('/') + thread + QStringLiteral("/stat"));
            const int end = int(stat.lastIndexOf(')'));
            const char state = end > 0 && end + 2 < stat.size() ? stat.at(end + 2) : '?';
            if (state == 'Z' || state == 'X')
                return false;
            allStopped = allStopped && (state == 'T' || state == 't');
        }
        if (allStopped)
            return true;
        QThread::usleep(100);
    }
}

struct WriterRun
{
    QList<WriterOutcome> outcomes;
    QStringList problems;
    bool endedBeforeTheCut = false;
};

// Runs a writer to its end, or, with an image, stops it at the cut, copies
// the image to cutImage and kills it.
WriterRun runWriter(const QStringList& arguments, DiskImage* image = nullptr, const QString& cutImage = QString(),
                    int linesBeforeCut = 0, int burstsBeforeCut = 0, int delayPercent = 0)
{
    WriterRun run;
    QProcess child;
    child.start(QStringLiteral(LEDGERWRITER_PATH), arguments);
    if (!child.waitForStarted(-1)) {
        run.problems << QStringLiteral("the writer did not start: %1").arg(child.errorString());
        return run;
    }
    if (image) {
        waitForLines(child, 1);
        QElapsedTimer clock;
        clock.start();
        waitForLines(child, linesBeforeCut);
        // A burst takes about as long as the ones before it.
        const qint64 burstMicroseconds = clock.nsecsElapsed() / 1000 / qMax(1, burstsBeforeCut);
        QThread::usleep(static_cast<unsigned long>(burstMicroseconds * delayPercent / 100));
        ::kill(pid_t(child.processId()), SIGSTOP);
        run.endedBeforeTheCut = !waitUntilStopped(child.processId());
        if (!image->copyTo(cutImage))
            run.problems << image->errorString();
        child.kill(); // SIGKILL, which a stopped process receives too
    }
    child.waitForFinished(-1);
    run.outcomes = parseWriterOutput(child.readAllStandardOutput(), run.problems);
    if (!image && (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0))
        run.problems << QStringLiteral("the writer ended with exit %1: %2")
                            .arg(child.exitCode())
                            .arg(QString::fromLocal8Bit(child.readAllStandardError()));
    return run;
}

// Findings not seen after an earlier cut: the ledger keeps what it holds,
// and a break a cut left would be reported after every later one too.
QStringList newFindings(const QStringList& findings, QSet<QString>& seen)
{
    QStringList fresh;
    for (const QString& finding : findings) {
        if (!seen.contains(finding))
            fresh << finding;
        seen.insert(finding);
    }
    return fresh;
}

// Whether the backup file holds a number past the ledger's last whole
// transaction line: what a cut between their syncs leaves.
bool backupAhead(const QString& ledgerDirectory, const QString& backupPath)
{
    int number = 0;
    int total = 0;
    if (!readBackup(backupPath, number, total))
        return false;
    int last = 0;
    for (const TransactionLine& line : signedTransactionLines(ledgerDirectory))
        last = line.transactionNumber;
    return number > last;
}

} // namespace

void TestPowerCut::initTestCase()
{
    const QString reason = mountUnavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY2(verifierAvailable(), "the accounting tool was not built");
    seed = seedOfThisRun();
    qInfo("power cut seed %u (ACCOUNTING_POWERCUT_SEED=%u draws the same cuts)", seed, seed);
}

void TestPowerCut::cutMidBurst_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("options");
    QTest::addColumn<qint64>("imageSize");
    QTest::addColumn<quint32>("row");
    // The smallest sizes their mkfs makes with a journal of the usual kind;
    // xfs refuses less than 300 MiB. The image files are sparse.
    QTest::newRow("ext4 data=ordered") << QStringLiteral("ext4") << QStringLiteral("data=ordered")
                                       << qint64(32) * 1024 * 1024 << quint32(0);
    QTest::newRow("ext4 data=writeback") << QStringLiteral("ext4") << QStringLiteral("data=writeback")
                                         << qint64(32) * 1024 * 1024 << quint32(1);
    QTest::newRow("xfs") << QStringLiteral("xfs") << QString() << qint64(300) * 1024 * 1024 << quint32(2);
}

void TestPowerCut::cutMidBurst()
{
    QFETCH(QString, type);
    QFETCH(QString, options);
    QFETCH(qint64, imageSize);
    QFETCH(quint32, row);
    const QString reason = DiskImage::unavailableReason(type);
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    // The same seed draws other cuts for each file system.
    const quint32 seeds[] = {seed, row};
    QRandomGenerator random(std::begin(seeds), std::end(seeds));

    QTemporaryDir work;
    QVERIFY2(work.isValid(), qPrintable(work.errorString()));
    const QString imagePath = work.filePath(QStringLiteral("device.img"));
    const QString cutPath = work.filePath(QStringLiteral("cut.img"));
    const QString mountPoint = work.filePath(QStringLiteral("medium"));
    QVERIFY(QDir().mkpath(mountPoint));
    DiskImage image(imagePath, mountPoint);
    QVERIFY2(image.create(type, imageSize), qPrintable(image.errorString()));
    QVERIFY2(image.mount(type, options), qPrintable(image.errorString()));
    QVERIFY(LedgerDirectories::makeIn(mountPoint));
    const QString ledgerDirectory = LedgerDirectories::ledgerDirectoryIn(mountPoint);
    const QString backupDirectory = LedgerDirectories::backupDirectoryIn(mountPoint);
    const QString backupPath = backupDirectory + QStringLiteral("/secureBackup.bin");

    QList<SaleOutcome> sales;
    const auto noteSales = [&sales](const QString& tag, const QList<WriterOutcome>& outcomes) {
        for (const WriterOutcome& outcome : outcomes)
            sales << SaleOutcome{writerHostFields(tag, outcome.index), outcome.status, outcome.transactionNumber,
                                 QStringLiteral("request %1 of %2").arg(outcome.index).arg(tag)};
    };
    QStringList problems;
    QSet<QString> seenAfterCut;
    QSet<QString> seenAfterRestart;
    int backupAheadCuts = 0;
    int endedBeforeTheCut = 0;
    for (int cut = 1; cut <= cutsPerFileSystem; ++cut) {
        const QString tag = QStringLiteral("C%1").arg(cut);
        const QList<int> bursts = drawBursts(random);
        const int burst = bursts.size() < 2 ? 0 : 1 + int(random.bounded(quint32(bursts.size() - 1)));
        const int delayPercent = int(random.bounded(quint32(cutDelayPercent)));
        const QString where = QStringLiteral("cut %1 (seed %2, bursts %3, after burst %4 and %5%)")
                                  .arg(cut)
                                  .arg(seed)
                                  .arg(burstsArgument(bursts))
                                  .arg(burst)
                                  .arg(delayPercent);
        const auto note = [&problems, &where](const QString& what, const QStringList& found) {
            if (!found.isEmpty())
                problems << summarized(where + QStringLiteral(": ") + what, found);
        };

        const WriterRun cutRun = runWriter({ledgerDirectory, backupDirectory, rawHeaders, tag,
                                            QString::number(requestsPerCut), burstsArgument(bursts)},
                                           &image, cutPath, linesBeforeBurst(bursts, burst), burst, delayPercent);
        QVERIFY2(cutRun.problems.isEmpty(),
                 qPrintable(where + QStringLiteral(": ") + cutRun.problems.join(QLatin1Char('\n'))));
        endedBeforeTheCut += cutRun.endedBeforeTheCut ? 1 : 0;
        QStringList failed;
        for (const WriterOutcome& outcome : cutRun.outcomes) {
            if (outcome.status != QLatin1String("Recorded"))
                failed << QStringLiteral("request %1: %2").arg(outcome.index).arg(outcome.status);
        }
        note(QStringLiteral("requests failed with nothing wrong but the cut to come"), failed);
        noteSales(tag, cutRun.outcomes);

        // The power comes back: the copy is what the device holds.
        QVERIFY2(image.unmount(), qPrintable(image.errorString()));
        QVERIFY(QFile::remove(imagePath));
        QVERIFY(QFile::rename(cutPath, imagePath));
        QVERIFY2(image.mount(type, options), qPrintable(where + QStringLiteral(": ") + image.errorString()));

        note(QStringLiteral("right after the cut, statuses the ledger contradicts"),
             statusContradictions(sales, ledgerDirectory));
        backupAheadCuts += backupAhead(ledgerDirectory, backupPath) ? 1 : 0;
        // A backup file up to one burst ahead and a torn tail are what a cut
        // leaves: notices, nothing an auditor must act on.
        const VerifyResult afterCut = runVerify(ledgerDirectory, backupDirectory);
        QVERIFY2(afterCut.report.isObject(), afterCut.errors.constData());
        note(QStringLiteral("right after the cut, verify found errors or warnings"),
             newFindings(errorsAndWarnings(afterCut), seenAfterCut));

        const QString restartTag = QStringLiteral("R%1").arg(cut);
        const WriterRun restart = runWriter({ledgerDirectory, backupDirectory, rawHeaders, restartTag,
                                             QString::number(requestsAfterRestart), QStringLiteral("2,1")});
        QVERIFY2(restart.problems.isEmpty(),
                 qPrintable(where + QStringLiteral(": ") + restart.problems.join(QLatin1Char('\n'))));
        QCOMPARE(restart.outcomes.size(), requestsAfterRestart);
        for (const WriterOutcome& outcome : restart.outcomes)
            QVERIFY2(outcome.status == QLatin1String("Recorded"),
                     qPrintable(QStringLiteral("%1: request %2 after the restart: %3")
                                    .arg(where)
                                    .arg(outcome.index)
                                    .arg(outcome.status)));
        noteSales(restartTag, restart.outcomes);

        // A number no sale's line reached is given again; one whose line
        // reached the ledger, whole or torn, never is.
        const QString regression = countersRegression(ledgerDirectory);
        note(QStringLiteral("after the restart, numbers fall back"),
             regression.isEmpty() ? QStringList() : QStringList{regression});
        note(QStringLiteral("after the restart, statuses the ledger contradicts"),
             statusContradictions(sales, ledgerDirectory));
        const QString total = totalDisagreement(ledgerDirectory, backupPath);
        note(QStringLiteral("after the restart, the total"), total.isEmpty() ? QStringList() : QStringList{total});
        const VerifyResult afterRestart = runVerify(ledgerDirectory, backupDirectory);
        QVERIFY2(afterRestart.exitCode == 0 || afterRestart.exitCode == 1, afterRestart.errors.constData());
        note(QStringLiteral("after the restart, verify found the counters off the ledger"),
             newFindings(counterFindings(afterRestart), seenAfterRestart));
        note(QStringLiteral("after the restart, verify found what the cut does not explain"),
             newFindings(unexplainedFindings(afterRestart, ledgerDirectory), seenAfterRestart));
        note(QStringLiteral("after the restart, verify found errors or warnings"),
             newFindings(errorsAndWarnings(afterRestart), seenAfterRestart));
        if (!endsWithIntegrityLine(TestSupport::readFile(currentLedgerPath(ledgerDirectory))))
            problems << where
                    + QStringLiteral(": the ledger does not end with a valid integrity line after the restart");
    }

    int acknowledged = 0;
    for (const SaleOutcome& sale : sales)
        acknowledged += sale.status == QLatin1String("Recorded") ? 1 : 0;
    qInfo("%s: %d cuts, %d of them with the backup file ahead of the ledger, %d after the writer had ended; "
          "%d sales acknowledged, %d ledger lines",
          QTest::currentDataTag(), cutsPerFileSystem, backupAheadCuts, endedBeforeTheCut, acknowledged,
          int(signedTransactionLines(ledgerDirectory).size()));
    for (const QString& problem : problems)
        qWarning().noquote() << problem;
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 problems, each above").arg(problems.size())));
}

QTEST_GUILESS_MAIN(TestPowerCut)
#include "tst_powercut.moc"
