// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "faultsupport.h"
#include "logtexts.h"
#include "scratchmount.h"
#include "testsupport.h"

#include <accounter.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPair>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <memory>

using namespace FaultSupport;
using TestSupport::fillFileSystem;
using TestSupport::ScratchMount;

// A host as a till is built: a QCoreApplication whose event loop hands over
// one sale per timer tick and hears back through transactionFinished(). The
// storage fails for real (a full tmpfs, a read-only mount, a directory that
// is not there). Whatever the timing, the host hears exactly one status per
// sale, Recorded for exactly the sales that are in the ledger afterwards and
// a failure for the others, each with the system's reason, and the start-up
// state names what failed.
class TestHostStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everySaleAnswered_data();
    void everySaleAnswered();
};

namespace {

enum class Fault { DiskFullForAWhile, ReadOnlyLedgerDirectory, MissingLedgerDirectory };

constexpr qint64 tmpfsSize = 256LL * 1024;
constexpr int sales = 60;
// Long enough that the sales made while the disk is full need more than the
// one page a full tmpfs may still have at the end of the ledger.
const QString padding(200, QLatin1Char('x'));

QString saleText(int sale)
{
    return QStringLiteral("Sale %1 %2|1").arg(sale).arg(padding);
}

// The till: one sale per tick, and an action of the test's before chosen
// sales (filling the disk, freeing it). The event loop ends with the last
// status, not with a time limit.
class Till : public QObject
{
public:
    Till(Accounter& accounter, QMap<int, std::function<void()>> actions)
        : accounter(accounter)
        , actions(std::move(actions))
    {
        connect(&accounter, &Accounter::transactionFinished, this, [this](Accounter::Status status, int, int) {
            statuses.append(status);
            reasons.append({this->accounter.failureReason(), this->accounter.failureError()});
            if (statuses.size() == sales)
                loop.quit();
        });
        connect(&ticks, &QTimer::timeout, this, &Till::sellNext);
    }

    void run()
    {
        ticks.start(0);
        loop.exec();
    }

    QList<Accounter::Status> statuses;
    // What the slot read: why the sale failed, and the errno.
    QList<QPair<QString, int>> reasons;

private:
    void sellNext()
    {
        ++sold;
        if (actions.contains(sold))
            actions.value(sold)();
        accounter.recordTransaction(saleText(sold), 100);
        if (sold == sales)
            ticks.stop();
    }

    Accounter& accounter;
    const QMap<int, std::function<void()>> actions;
    QTimer ticks;
    QEventLoop loop;
    int sold = 0;
};

} // namespace

Q_DECLARE_METATYPE(Fault)

void TestHostStatus::initTestCase() { }

void TestHostStatus::everySaleAnswered_data()
{
    QTest::addColumn<Fault>("fault");
    // What errorString() says after construction, "%1" the ledger directory;
    // empty when start-up went well; and what error() says.
    QTest::addColumn<QString>("startUpError");
    QTest::addColumn<Accounter::Error>("error");
    // What the slot reads for every sale that failed, "%1" as above.
    QTest::addColumn<QString>("failureReason");
    QTest::addColumn<int>("failureError");

    // The error log is on the full disk too: the reason reaches the host
    // all the same.
    const QString ledgerFile = QStringLiteral("%1/accounting.csv");
    QTest::newRow("disk full for a while")
        << Fault::DiskFullForAWhile << QString() << Accounter::NoError
        << LogTexts::cannotWrite(ledgerFile, QStringLiteral("No space left on device")) << ENOSPC;
    // The failure logged, then ": " and the system's reason.
    const QString failedCreate = LogTexts::csvCreateFailed(ledgerFile) + QStringLiteral(": ");
    const QString readOnly = QStringLiteral("Read-only file system");
    QTest::newRow("read-only ledger directory")
        << Fault::ReadOnlyLedgerDirectory << failedCreate + readOnly << Accounter::NotWritableError
        << LogTexts::cannotCreate(ledgerFile, readOnly) << EROFS;
    const QString missing = QStringLiteral("No such file or directory");
    QTest::newRow("missing ledger directory")
        << Fault::MissingLedgerDirectory << failedCreate + missing << Accounter::DirectoryMissingError
        << LogTexts::cannotCreate(ledgerFile, missing) << ENOENT;
}

void TestHostStatus::everySaleAnswered()
{
    QFETCH(Fault, fault);
    QFETCH(QString, startUpError);
    QFETCH(Accounter::Error, error);
    QFETCH(QString, failureReason);
    QFETCH(int, failureError);
    const QString reason = mountUnavailableReason();
    if (!reason.isEmpty() && fault != Fault::MissingLedgerDirectory)
        QSKIP(qPrintable(reason));

    // Not the layout of TestSupport::LedgerDirectories: only the ledger
    // directory lies on the medium the row mounts (or leaves missing), the
    // backup directory stays beside it.
    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    const QString medium = root.filePath(QStringLiteral("medium"));
    const QString ledgerDirectory = medium + QStringLiteral("/ledger");
    const QString backupDirectory = root.filePath(QStringLiteral("backup"));
    QVERIFY(QDir().mkpath(medium));
    QVERIFY(QDir().mkpath(backupDirectory));
    ScratchMount mount(medium);
    QMap<int, std::function<void()>> actions;
    QString filler;
    switch (fault) {
    case Fault::DiskFullForAWhile:
        QVERIFY2(mount.mountTmpfs(tmpfsSize), qPrintable(mount.errorString()));
        QVERIFY(QDir().mkpath(ledgerDirectory));
        actions.insert(11, [&] { filler = fillFileSystem(ledgerDirectory); });
        // Freed only once every sale made while full has failed or not.
        actions.insert(41, [&] {
            QFile::remove(filler);
            QVERIFY(QDir(ledgerDirectory).exists());
        });
        break;
    case Fault::ReadOnlyLedgerDirectory: {
        const QString store = root.filePath(QStringLiteral("store"));
        QVERIFY(QDir().mkpath(store + QStringLiteral("/ledger")));
        QVERIFY2(mount.bind(store, true), qPrintable(mount.errorString()));
        break;
    }
    case Fault::MissingLedgerDirectory:
        break;
    }

    Accounter accounter(ledgerDirectory, backupDirectory, QStringLiteral("SN-TILL"), '|',
                        QStringLiteral("Item|Quantity"));
    QCOMPARE(accounter.errorString(), startUpError.isEmpty() ? QString() : startUpError.arg(ledgerDirectory));
    QCOMPARE(accounter.isReady(), startUpError.isEmpty());
    QCOMPARE(accounter.error(), error);
    if (fault == Fault::DiskFullForAWhile)
        actions[41] = [&, freeing = actions.value(41)] {
            QVERIFY(accounter.waitForFinished(-1));
            freeing();
        };

    Till till(accounter, actions);
    till.run();
    QVERIFY(accounter.waitForFinished(-1));
    QCoreApplication::processEvents();
    QCOMPARE(till.statuses.size(), sales);

    const QList<TransactionLine> lines = signedTransactionLines(ledgerDirectory);
    int failed = 0;
    for (int sale = 1; sale <= sales; ++sale) {
        const Accounter::Status status = till.statuses.at(sale - 1);
        const int inLedger = occurrences(lines, saleText(sale));
        // A failed sale may have left its whole line, when the write that
        // failed came after it (the integrity line's, or the rest of its
        // batch's lines); the next sale reports the end as damaged.
        QVERIFY2(status == Accounter::Recorded ? inLedger == 1 : inLedger <= 1,
                 qPrintable(QStringLiteral("sale %1 reported %2 and is in the ledger %3 times")
                                .arg(sale)
                                .arg(int(status))
                                .arg(inLedger)));
        failed += status == Accounter::Recorded ? 0 : 1;
        const QPair<QString, int> expected = status == Accounter::Recorded
            ? QPair<QString, int>()
            : QPair<QString, int>(failureReason.arg(ledgerDirectory), failureError);
        QVERIFY2(till.reasons.at(sale - 1) == expected,
                 qPrintable(QStringLiteral("sale %1 reported %2 because \"%3\" (%4)")
                                .arg(sale)
                                .arg(int(status))
                                .arg(till.reasons.at(sale - 1).first)
                                .arg(till.reasons.at(sale - 1).second)));
    }
    // The fault was felt: some sales failed, and with the disk free again
    // the till records again.
    QVERIFY(failed > 0);
    if (fault == Fault::DiskFullForAWhile)
        QCOMPARE(till.statuses.last(), Accounter::Recorded);
    else
        QCOMPARE(failed, sales);
}

QTEST_GUILESS_MAIN(TestHostStatus)
#include "tst_hoststatus.moc"
