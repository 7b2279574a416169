// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerdirectories.h"
#include "logtexts.h"

#include <ledgerlock.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

using AccountingPrivate::LedgerLock;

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
    void objectsOfOneProcessTakeTurns();
};

namespace {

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
    const TestSupport::LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString ledger = directories.ledgerDirectory();
    const QString backup = oneDirectory ? ledger : directories.backupDirectory();

    LedgerLock first(ledger, backup);
    QCOMPARE(first.tryLock(), LedgerLock::Result::Locked);
    QVERIFY(first.isLocked());
    QCOMPARE(LedgerLock::holderOf(ledger), ::getpid());
    QCOMPARE(LedgerLock::holderOf(backup), ::getpid());

    LedgerLock second(ledger, backup);
    QCOMPARE(second.tryLock(), LedgerLock::Result::Held);
    QVERIFY(!second.isLocked());
    QCOMPARE(second.errorString(), LogTexts::ledgerDirectoryHeld(ledger, ::getpid()));
    QCOMPARE(second.holderProcessId(), ::getpid());
    {
        // The backup directory alone, held by the first, is refused too.
        LedgerLock backupOnly(directories.filePath(QStringLiteral("elsewhere")), backup);
        QVERIFY(QDir().mkpath(directories.filePath(QStringLiteral("elsewhere"))));
        QCOMPARE(backupOnly.tryLock(), LedgerLock::Result::Held);
        QVERIFY2(backupOnly.errorString().startsWith(QStringLiteral("backup directory %1 is held").arg(backup)),
                 qPrintable(backupOnly.errorString()));
    }

    first.unlock();
    QCOMPARE(LedgerLock::holderOf(ledger), 0);
    QCOMPARE(second.tryLock(), LedgerLock::Result::Locked);
    QCOMPARE(second.holderProcessId(), 0);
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
    QCOMPARE(lock.tryLock(), LedgerLock::Result::Held);
    QCOMPARE(lock.errorString(), LogTexts::ledgerDirectoryHeld(root.path(), holder.processId()));
    QCOMPARE(lock.holderProcessId(), pid_t(holder.processId()));
    QCOMPARE(LedgerLock::holderOf(root.path()), pid_t(holder.processId()));

    holder.kill();
    QVERIFY(holder.waitForFinished(-1));
    QCOMPARE(lock.tryLock(), LedgerLock::Result::Locked);
}

void TestLedgerLock::missingDirectory()
{
    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    const QString missing = root.filePath(QStringLiteral("missing"));
    LedgerLock lock(missing, root.path());
    QCOMPARE(lock.tryLock(), LedgerLock::Result::NotOpenable);
    QCOMPARE(lock.errorString(),
             QStringLiteral("cannot open ledger directory %1 to lock it: No such file or directory").arg(missing));
    QCOMPARE(LedgerLock::holderOf(missing), -1);
    // Nothing was left held: the backup directory is free.
    LedgerLock other(root.path(), root.path());
    QCOMPARE(other.tryLock(), LedgerLock::Result::Locked);
}

// Within one process the directories go to the objects in the order they
// asked: one built while the first holds them is next, even when a third
// asks the moment the first lets go.
void TestLedgerLock::objectsOfOneProcessTakeTurns()
{
    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    auto first = std::make_unique<LedgerLock>(root.path(), root.path());
    QCOMPARE(first->tryLock(), LedgerLock::Result::Locked);
    LedgerLock second(root.path(), root.path());
    QCOMPARE(second.tryLock(), LedgerLock::Result::Held);

    first.reset();
    LedgerLock third(root.path(), root.path());
    QCOMPARE(third.tryLock(), LedgerLock::Result::Held);
    QCOMPARE(second.tryLock(), LedgerLock::Result::Locked);
    second.unlock();
    QCOMPARE(third.tryLock(), LedgerLock::Result::Locked);
}

QTEST_GUILESS_MAIN(TestLedgerLock)
#include "tst_ledgerlock.moc"
