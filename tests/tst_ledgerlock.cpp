#include <ledgerlock.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#include <unistd.h>

// One writer per ledger, between objects of one process and between
// processes, with real flock()s on real directories.
class TestLedgerLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondLockInThisProcessIsRefused_data();
    void secondLockInThisProcessIsRefused();
    void lockOfAnotherProcess();
    void missingDirectory();
    void waitForReleaseInThisProcess();
    void waitForReleaseInterrupted();
};

namespace {
struct Directories
{
    QTemporaryDir root;
    QString ledger;
    QString backup;
};

// The child holds an exclusive flock on directory, on a descriptor of its
// own only (-o: not in the command it runs), until its standard input
// closes or it is killed.
bool startHolder(QProcess& holder, const QString& directory)
{
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-x"), QStringLiteral("-o"), directory, QStringLiteral("-c"),
                  QStringLiteral("echo locked; cat >/dev/null")});
    return holder.waitForStarted(-1) && holder.waitForReadyRead(-1) && holder.readLine() == "locked\n";
}
} // namespace

void TestLedgerLock::secondLockInThisProcessIsRefused_data()
{
    QTest::addColumn<bool>("oneDirectory");

    QTest::newRow("ledger and backup directories") << false;
    QTest::newRow("one directory for both") << true;
}

// A second object of the same process is refused as a second process would
// be, told by whom, and gets the directories once the first lets go.
void TestLedgerLock::secondLockInThisProcessIsRefused()
{
    QFETCH(bool, oneDirectory);
    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    const QString ledger = root.filePath(QStringLiteral("ledger"));
    const QString backup = oneDirectory ? ledger : root.filePath(QStringLiteral("backup"));
    QVERIFY(QDir().mkpath(ledger));
    QVERIFY(QDir().mkpath(backup));

    LedgerLock first(ledger, backup);
    QVERIFY2(first.tryLock(), qPrintable(first.errorString()));
    QVERIFY(first.isLocked());
    QCOMPARE(LedgerLock::holderOf(ledger), ::getpid());
    QCOMPARE(LedgerLock::holderOf(backup), ::getpid());

    LedgerLock second(ledger, backup);
    QVERIFY(!second.tryLock());
    QVERIFY(!second.isLocked());
    QCOMPARE(second.errorString(),
             QStringLiteral("ledger directory %1 is held by another writer (process %2)").arg(ledger).arg(::getpid()));
    QVERIFY(second.heldInThisProcess());
    // The backup directory alone, held by the first, is refused too.
    LedgerLock backupOnly(root.filePath(QStringLiteral("elsewhere")), backup);
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("elsewhere"))));
    QVERIFY(!backupOnly.tryLock());
    QVERIFY2(backupOnly.errorString().startsWith(QStringLiteral("backup directory %1 is held").arg(backup)),
             qPrintable(backupOnly.errorString()));

    first.unlock();
    QCOMPARE(LedgerLock::holderOf(ledger), 0);
    QVERIFY(!second.heldInThisProcess());
    QVERIFY2(second.tryLock(), qPrintable(second.errorString()));
}

// Another process's lock refuses this one, and a holder killed with SIGKILL
// leaves nothing behind.
void TestLedgerLock::lockOfAnotherProcess()
{
    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    QProcess holder;
    QVERIFY2(startHolder(holder, root.path()), qPrintable(holder.errorString()));

    LedgerLock lock(root.path(), root.path());
    QVERIFY(!lock.tryLock());
    QCOMPARE(lock.errorString(),
             QStringLiteral("ledger directory %1 is held by another writer (process %2)")
                 .arg(root.path())
                 .arg(holder.processId()));
    QVERIFY(!lock.heldInThisProcess());
    QCOMPARE(LedgerLock::holderOf(root.path()), pid_t(holder.processId()));

    holder.kill();
    QVERIFY(holder.waitForFinished(-1));
    QVERIFY2(lock.tryLock(), qPrintable(lock.errorString()));
}

void TestLedgerLock::missingDirectory()
{
    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    const QString missing = root.filePath(QStringLiteral("missing"));
    LedgerLock lock(missing, root.path());
    QVERIFY(!lock.tryLock());
    QCOMPARE(lock.errorString(),
             QStringLiteral("cannot open ledger directory %1 to lock it: No such file or directory").arg(missing));
    QCOMPARE(LedgerLock::holderOf(missing), -1);
    // Nothing was left held: the backup directory is free.
    LedgerLock other(root.path(), root.path());
    QVERIFY2(other.tryLock(), qPrintable(other.errorString()));
}

// A host that builds the next object before the last one is gone: the new
// one waits for the old one's directories, then takes them.
void TestLedgerLock::waitForReleaseInThisProcess()
{
    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    LedgerLock old(root.path(), root.path());
    QVERIFY(old.tryLock());

    LedgerLock next(root.path(), root.path());
    QVERIFY(!next.tryLock());
    std::atomic<bool> interrupted{false};
    std::atomic<bool> released{false};
    std::thread waiter([&] { released = next.waitForRelease(interrupted) && next.tryLock(); });
    old.unlock();
    waiter.join();
    QVERIFY(released);
    QVERIFY(next.isLocked());
}

void TestLedgerLock::waitForReleaseInterrupted()
{
    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    LedgerLock holder(root.path(), root.path());
    QVERIFY(holder.tryLock());

    LedgerLock waiting(root.path(), root.path());
    std::atomic<bool> interrupted{false};
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = waiting.waitForRelease(interrupted) ? 1 : 0; });
    interrupted = true;
    LedgerLock::interruptWaits();
    waiter.join();
    QCOMPARE(result.load(), 0);
    QVERIFY(holder.isLocked());
}

QTEST_GUILESS_MAIN(TestLedgerLock)
#include "tst_ledgerlock.moc"
