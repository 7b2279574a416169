// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Requests recorded in batches must leave the files exactly as recording
// them one at a time does. Each row draws a random sequence of requests
// (sales, empty and refused texts, counters at their limits, texts long
// enough to close a batch by its size) and worker lives (restarts, header
// changes, a damaged end), records it once request by request and once in
// batches of random sizes, in directories of their own, and compares the
// ledger files, the backup file, the error log's messages and every status
// with its number and total.

#include "ledgerdirectories.h"
#include "testsupport.h"

#include <accounterworker.h>

#include <QDir>
#include <QList>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <climits>
#include <memory>

using AccountingPrivate::Recorder;
using AccountingPrivate::TransactionReport;
using AccountingPrivate::TransactionRequest;
using TestSupport::errorLogEntriesSince;
using TestSupport::errorLogMark;
using TestSupport::readFile;

namespace {
const QString serialNumber = QStringLiteral("SN-GROUP");
constexpr char hostSeparator = '|';

// How one worker life starts, and what it is asked to record.
struct Life
{
    QString rawHeaders;
    bool damageEndFirst = false; // cut the last byte off the newest file before the start
    QList<TransactionRequest> requests;
    QList<int> batchSizes; // how the batched run hands the requests over
};

struct Outcome
{
    AccounterWorker::RecordingStatus status;
    int transactionNumber;
    int totalTaxable;
    bool operator==(const Outcome& other) const
    {
        return status == other.status && transactionNumber == other.transactionNumber
            && totalTaxable == other.totalTaxable;
    }
};

QString describe(const Outcome& outcome)
{
    return QStringLiteral("status %1, number %2, total %3")
        .arg(int(outcome.status))
        .arg(outcome.transactionNumber)
        .arg(outcome.totalTaxable);
}

TransactionRequest drawRequest(QRandomGenerator& random, int index)
{
    const QString sale = QStringLiteral("Item %1|%2").arg(index).arg(random.bounded(1, 9));
    const int amount = random.bounded(-500, 5000);
    switch (random.bounded(40)) {
    case 0:
    case 1:
        return {QString(), amount};
    case 2:
        return {sale + QStringLiteral("\nsplit"), amount};
    case 3:
        return {sale + QChar(0), amount};
    case 4:
        return {sale, INT_MAX};
    case 5:
        return {sale, INT_MIN};
    case 6:
        // Three of these pass the size at which a batch closes.
        return {QStringLiteral("Long %1|").arg(index) + QString(qsizetype(100) * 1024, QLatin1Char('x')), amount};
    default:
        return {sale, amount};
    }
}

QList<Life> drawLives(quint32 seed)
{
    QRandomGenerator random(seed);
    const QStringList headers{QStringLiteral("Item|Quantity"), QStringLiteral("Item|Count")};
    QList<Life> lives;
    int index = 0;
    for (int life = 0; life < 4; ++life) {
        Life next;
        next.rawHeaders = headers.at(random.bounded(2));
        next.damageEndFirst = life > 0 && random.bounded(4) == 0;
        const int count = random.bounded(10, 60);
        for (int k = 0; k < count; ++k)
            next.requests << drawRequest(random, ++index);
        // Batches of one, a few, and more than a batch can take.
        for (int left = count; left > 0;) {
            const int size =
                qMin(left, random.bounded(8) == 0 ? Recorder::maxBatchRequests + 20 : int(random.bounded(1, 12)));
            next.batchSizes << size;
            left -= size;
        }
        lives << next;
    }
    return lives;
}

class Run
{
public:
    QString ledgerDirectory() const { return directories.ledgerDirectory(); }
    QString backupDirectory() const { return directories.backupDirectory(); }

    // Records every life, batched or one request at a time.
    void record(const QList<Life>& lives, bool batched)
    {
        const auto mark = errorLogMark(ledgerDirectory());
        for (const Life& life : lives) {
            if (life.damageEndFirst)
                damageNewestFile();
            TestSupport::Engine engine(ledgerDirectory(), backupDirectory(), serialNumber, hostSeparator,
                                       life.rawHeaders);
            QList<TransactionReport> reports;
            if (batched) {
                int first = 0;
                for (const int size : life.batchSizes) {
                    reports += engine.record(life.requests.mid(first, size));
                    first += size;
                }
            } else {
                for (const TransactionRequest& request : life.requests)
                    reports += engine.record({request});
            }
            for (const TransactionReport& report : std::as_const(reports))
                outcomes.append({report.status, report.transactionNumber, report.totalTaxable});
        }
        // The log names the files: their directory is this run's own.
        for (QString entry : errorLogEntriesSince(mark))
            logged << entry.replace(directories.root(), QStringLiteral("<root>"));
    }

    // The ledger files; the error log's entries, without their times, are
    // in logged.
    QStringList ledgerFiles() const
    {
        QStringList files = QDir(ledgerDirectory()).entryList(QDir::Files, QDir::Name);
        files.removeAll(QStringLiteral("accounting.errors"));
        return files;
    }
    QByteArray ledgerFile(const QString& name) const { return readFile(ledgerDirectory() + QLatin1Char('/') + name); }
    QByteArray backupFile() const { return readFile(directories.backupPath()); }

    QList<Outcome> outcomes;
    QStringList logged;

private:
    void damageNewestFile() const
    {
        const QStringList files = ledgerFiles();
        if (files.isEmpty())
            return;
        // accounting.csv sorts after accountingN.csv: the newest is the
        // longest name, then the highest.
        QString newest = files.first();
        for (const QString& name : files)
            if (name.size() > newest.size() || (name.size() == newest.size() && name > newest))
                newest = name;
        QFile file(ledgerDirectory() + QLatin1Char('/') + newest);
        QVERIFY(file.resize(file.size() - 1));
    }

    TestSupport::LedgerDirectories directories;
};
} // namespace

class TstGroupCommit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void batchesLeaveTheFilesOfOneAtATime_data();
    void batchesLeaveTheFilesOfOneAtATime();
};

void TstGroupCommit::batchesLeaveTheFilesOfOneAtATime_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 12; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

void TstGroupCommit::batchesLeaveTheFilesOfOneAtATime()
{
    QFETCH(quint32, seed);
    const QList<Life> lives = drawLives(seed);

    Run alone;
    alone.record(lives, false);
    Run batched;
    batched.record(lives, true);

    QCOMPARE(batched.ledgerFiles(), alone.ledgerFiles());
    for (const QString& name : alone.ledgerFiles())
        QVERIFY2(batched.ledgerFile(name) == alone.ledgerFile(name), qPrintable(name));
    QCOMPARE(batched.backupFile(), alone.backupFile());
    QCOMPARE(batched.logged, alone.logged);
    QCOMPARE(batched.outcomes.size(), alone.outcomes.size());
    for (int k = 0; k < alone.outcomes.size(); ++k) {
        QVERIFY2(batched.outcomes.at(k) == alone.outcomes.at(k),
                 qPrintable(QStringLiteral("request %1: batched %2, alone %3")
                                .arg(k)
                                .arg(describe(batched.outcomes.at(k)), describe(alone.outcomes.at(k)))));
    }
    // The sequence drew sales that were recorded.
    const int recorded = int(std::count_if(alone.outcomes.cbegin(), alone.outcomes.cend(),
                                           [](const Outcome& o) { return o.status == AccounterWorker::Recorded; }));
    QVERIFY(recorded > 0);
}

QTEST_GUILESS_MAIN(TstGroupCommit)
#include "tst_groupcommit.moc"
