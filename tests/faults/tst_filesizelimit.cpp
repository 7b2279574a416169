// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "faultsupport.h"
#include "ledgerdirectories.h"
#include "testsupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

using namespace FaultSupport;
using TestSupport::LedgerDirectories;

// A till started under `ulimit -f`: a child records bursts of sales while
// no file it writes may grow past a few KiB (RLIMIT_FSIZE, with SIGXFSZ
// ignored, so the kernel cuts a write short at the limit and refuses the
// next one with EFBIG). The library then writes what fits and starts a new
// ledger file. Afterwards a restart without the limit records a few more,
// and the ledger must say what the statuses said: a Recorded sale's line is
// in it whole, a WriteFailed sale's is not, and the failed sales' amounts are
// not in the total; `accounting verify` finds no running-total or numbering
// break, and numbers only rise.
class TestFileSizeLimit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void burstsUnderTheLimit_data();
    void burstsUnderTheLimit();
};

namespace {

const QString rawHeaders = QStringLiteral("Item|Quantity");
constexpr int limitedRequests = 600;
constexpr int requestsAfterRestart = 3;

struct WriterRun
{
    QList<WriterOutcome> outcomes;
    QStringList problems;
};

WriterRun runWriter(const QStringList& arguments, qint64 fileSizeLimit = -1)
{
    WriterRun run;
    QProcess child;
    if (fileSizeLimit >= 0) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LEDGERWRITER_FILE_SIZE_LIMIT"), QString::number(fileSizeLimit));
        child.setProcessEnvironment(environment);
    }
    child.start(QStringLiteral(LEDGERWRITER_PATH), arguments);
    // A writer that hangs is left to CTest's timeout for the test.
    if (!child.waitForFinished(-1)) {
        run.problems << QStringLiteral("the writer did not run: %1").arg(child.errorString());
        return run;
    }
    run.outcomes = parseWriterOutput(child.readAllStandardOutput(), run.problems);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        run.problems << QStringLiteral("the writer ended with exit %1: %2")
                            .arg(child.exitCode())
                            .arg(QString::fromLocal8Bit(child.readAllStandardError()));
    return run;
}

int countOf(const QList<WriterOutcome>& outcomes, const QString& status)
{
    int count = 0;
    for (const WriterOutcome& outcome : outcomes)
        count += outcome.status == status ? 1 : 0;
    return count;
}

} // namespace

void TestFileSizeLimit::burstsUnderTheLimit_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("bursts");
    // A ledger line here is some 45 bytes, a file's header and first
    // integrity line 140: a few KiB hold tens of sales, and a burst of up to
    // 128 (the most the library writes at once) crosses the limit inside
    // its lines.
    QTest::newRow("4 KiB, one at a time") << qint64(4096) << QStringLiteral("1");
    QTest::newRow("4 KiB, bursts of 2 to 13") << qint64(4096) << QStringLiteral("2,5,13,3,8");
    QTest::newRow("4 KiB, bursts of up to 128") << qint64(4096) << QStringLiteral("128,7,64,1,100");
    QTest::newRow("1000 bytes, bursts of 3 and 17") << qint64(1000) << QStringLiteral("3,17");
    QTest::newRow("16 KiB, bursts of up to 128") << qint64(16384) << QStringLiteral("100,128,1,64");
    // Not even a header fits: every sale fails, and nothing of one may be
    // counted.
    QTest::newRow("below one header") << qint64(64) << QStringLiteral("5,1");
}

void TestFileSizeLimit::burstsUnderTheLimit()
{
    QFETCH(qint64, limit);
    QFETCH(QString, bursts);
    QVERIFY2(verifierAvailable(), "the accounting tool was not built");
    const LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString ledgerDirectory = directories.ledgerDirectory();
    const QString backupDirectory = directories.backupDirectory();

    const WriterRun limited = runWriter(
        {ledgerDirectory, backupDirectory, rawHeaders, QStringLiteral("L"), QString::number(limitedRequests), bursts},
        limit);
    QVERIFY2(limited.problems.isEmpty(), qPrintable(limited.problems.join(QLatin1Char('\n'))));
    QCOMPARE(limited.outcomes.size(), limitedRequests);
    const WriterRun restart = runWriter({ledgerDirectory, backupDirectory, rawHeaders, QStringLiteral("R"),
                                         QString::number(requestsAfterRestart), QStringLiteral("2,1")});
    QVERIFY2(restart.problems.isEmpty(), qPrintable(restart.problems.join(QLatin1Char('\n'))));
    QCOMPARE(countOf(restart.outcomes, QStringLiteral("Recorded")), requestsAfterRestart);

    const int recorded = countOf(limited.outcomes, QStringLiteral("Recorded"));
    const int failed = countOf(limited.outcomes, QStringLiteral("WriteFailed"));
    qInfo("%s: %d Recorded, %d WriteFailed, %d OutcomeUnknown; %d ledger files", QTest::currentDataTag(), recorded,
          failed, countOf(limited.outcomes, QStringLiteral("OutcomeUnknown")),
          int(ledgerPaths(ledgerDirectory).size()));
    // The limit was met, and the library wrote what fitted under it: it
    // moved on to a new file, or failed every sale when not even a header
    // fitted.
    if (limit >= 1000) {
        QVERIFY2(ledgerPaths(ledgerDirectory).size() > 1, "no ledger file reached the file size limit");
        QVERIFY2(recorded > 0, "no sale was recorded under the limit");
    } else {
        QCOMPARE(failed, limitedRequests);
    }
    QCOMPARE(recorded + failed + countOf(limited.outcomes, QStringLiteral("OutcomeUnknown")), limitedRequests);

    QList<SaleOutcome> sales;
    for (const WriterOutcome& outcome : limited.outcomes)
        sales << SaleOutcome{writerHostFields(QStringLiteral("L"), outcome.index), outcome.status,
                             outcome.transactionNumber,
                             QStringLiteral("request %1 under the limit").arg(outcome.index)};
    for (const WriterOutcome& outcome : restart.outcomes)
        sales << SaleOutcome{writerHostFields(QStringLiteral("R"), outcome.index), outcome.status,
                             outcome.transactionNumber,
                             QStringLiteral("request %1 after the restart").arg(outcome.index)};
    // Every check, so that a failure shows all that is wrong at once.
    QStringList problems;
    const auto note = [&problems](const QString& what, const QStringList& found) {
        if (!found.isEmpty())
            problems << summarized(what, found);
    };
    note(QStringLiteral("statuses the ledger contradicts"), statusContradictions(sales, ledgerDirectory));
    const QString regression = countersRegression(ledgerDirectory);
    note(QStringLiteral("numbers fall back"), regression.isEmpty() ? QStringList() : QStringList{regression});
    const QString total = totalDisagreement(ledgerDirectory, directories.backupPath());
    note(QStringLiteral("the total"), total.isEmpty() ? QStringList() : QStringList{total});

    const VerifyResult verified = runVerify(ledgerDirectory, backupDirectory);
    QVERIFY2(verified.exitCode == 0 || verified.exitCode == 1, verified.errors.constData());
    note(QStringLiteral("verify found the counters off the ledger"), counterFindings(verified));
    note(QStringLiteral("verify found what the limit does not explain"),
         unexplainedFindings(verified, ledgerDirectory));
    note(QStringLiteral("verify found errors or warnings"), errorsAndWarnings(verified));
    if (!endsWithIntegrityLine(TestSupport::readFile(currentLedgerPath(ledgerDirectory))))
        problems << QStringLiteral("the ledger does not end with a valid integrity line after the restart");
    for (const QString& problem : problems)
        qWarning().noquote() << problem;
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 problems, each above").arg(problems.size())));
}

QTEST_GUILESS_MAIN(TestFileSizeLimit)
#include "tst_filesizelimit.moc"
