// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accountingauditsupport.h"
#include "accountingtoolsupport.h"
#include "ledgerdirectories.h"
#include "testsupport.h"

#include <ledgerformat.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using AccountingPrivate::LedgerFormat;

// accounting status as a field technician runs it: the backup counters
// against the ledger's end, the writer holding the ledger, and the last
// error log entries.
class TestAccountingStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void statusComparesBackupWithLedgerEnd_data();
    void statusComparesBackupWithLedgerEnd();
    void statusNamesWriterAndErrorLog();

private:
    // Recorded once for both tests, which work on a Scratch built from its root().
    TestSupport::LedgerDirectories pristine;
};

using namespace AccountingAuditSupport;
using namespace AccountingToolSupport;

void TestAccountingStatus::initTestCase()
{
    const QString problem = recordAuditLedger(pristine);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// status reads the header and the tail, and compares the backup counters
// with the ledger's end: its last genuine counters, or one number more after
// a transaction line cut short at the very end.
void TestAccountingStatus::statusComparesBackupWithLedgerEnd_data()
{
    // The same row serves a text run and a JSON run: exitCode holds for both, shown is looked for
    // in the text, and agrees is compared with the JSON.
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("agrees");
    QTest::addColumn<QString>("shown");

    QTest::newRow("agree") << Damage([](const QString&, const QString&) { return true; }) << 0 << true
                           << QStringLiteral("agrees with the ledger's end");
    // The ledger ends with transaction 12, at index 2 of its third file. Number 11 with the total
    // of index 1 is a consistent pair, just one sale old.
    QTest::newRow("backup rolled back") << Damage([](const QString& ledger, const QString& backup) {
        return writeBackup(backup, 11, totalOf(linesOf(ledgerPath(ledger, 2)).at(1)));
    }) << 1 << false << QStringLiteral("differs from the ledger's end");
    // The number is right and the total is one too high, so comparing numbers alone would not
    // notice it.
    QTest::newRow("backup of another total") << Damage([](const QString& ledger, const QString& backup) {
        return writeBackup(backup, 12, totalOf(linesOf(ledgerPath(ledger, 2)).at(2)) + 1);
    }) << 1 << false << QStringLiteral("differs from the ledger's end");
    // Counters no ledger carries: the library's next start does not trust them.
    QTest::newRow("backup with a negative number")
        << Damage([](const QString&, const QString& backup) { return writeBackup(backup, -12, 0); }) << 1 << false
        << QStringLiteral("unusable: counters out of range");
    // With the right number, 12, the total alone has to make the counters unusable.
    QTest::newRow("backup with a total no integrity line shows")
        << Damage([](const QString&, const QString& backup) { return writeBackup(backup, 12, -1000000000); }) << 1
        << false << QStringLiteral("unusable: counters out of range");
    // The number the cut-short line used up is the backup file's.
    QTest::newRow("transaction cut short at the end")
        << Damage([](const QString& ledger, const QString& backup) {
               const QString path = ledgerPath(ledger, 2);
               const int total = totalOf(linesOf(path).at(2));
               const QByteArray bytes = TestSupport::readFile(path);
               // The closing tailSize bytes give way to the start of transaction 13, without a
               // line feed. The backup says 13 with 300 more, one number past the last genuine
               // line. So the counters agree, yet the exit code is 1 for the damaged end.
               return TestSupport::writeFile(path,
                                             bytes.left(bytes.size() - LedgerFormat::tailSize) + "A;SN-0042;13;Ca")
                   && writeBackup(backup, 13, total + 300);
           })
        << 1 << true
        << QStringLiteral("fails the check (the next transaction reports it and writes a fresh integrity "
                          "line): \"A;SN-0042;13;Ca\"");
}

void TestAccountingStatus::statusComparesBackupWithLedgerEnd()
{
    QFETCH(Damage, damage);
    QFETCH(int, exitCode);
    QFETCH(bool, agrees);
    QFETCH(QString, shown);

    Scratch scratch(pristine.root());
    QVERIFY(scratch.valid);
    QVERIFY(damage(scratch.ledger, scratch.backup));
    const QStringList arguments{QStringLiteral("status"), QStringLiteral("--ledger-dir"), scratch.ledger,
                                QStringLiteral("--backup-dir"), scratch.backup};
    const Run text = runTool(arguments);
    QVERIFY2(text.exitCode == exitCode && text.out.contains(shown), qPrintable(describe(text)));
    // Runs on the same directories as the text run, so it also relies on status leaving them as it
    // found them.
    const Run json = runTool(arguments + QStringList{QStringLiteral("--json")});
    QCOMPARE(json.exitCode, exitCode);
    const QJsonObject report = jsonOf(json).object();
    // toBool() reads null or an absent field as false, so the rows with unusable counters do not
    // tell these apart.
    QCOMPARE(report.value(QStringLiteral("backup")).toObject().value(QStringLiteral("agreesWithLedgerEnd")).toBool(),
             agrees);
    // 12 in each row: the damage changes the backup file or what follows the last genuine line,
    // and a line cut short does not count as the end.
    QCOMPARE(report.value(QStringLiteral("ledgerEnd")).toObject().value(QStringLiteral("transactionNumber")).toInt(),
             12);
    // Problems are listed exactly when the exit code is not 0. The cut-short row needs this: its
    // backup agrees, but its problems must not be empty.
    QCOMPARE(report.value(QStringLiteral("problems")).toArray().isEmpty(), exitCode == 0);
}

// The writer holding the ledger is named (this process, holding the
// directory's lock as a writer does), and the last error log entries shown.
void TestAccountingStatus::statusNamesWriterAndErrorLog()
{
    Scratch scratch(pristine.root());
    QVERIFY(scratch.valid);
    QByteArray log;
    // Each entry's second equals its failure number, so an entry can be told by either. The
    // literal 0 before the digit keeps the time well formed up to 9 entries.
    for (int i = 1; i <= 7; ++i)
        log += QByteArray("Thu Dec 24 10:00:0") + QByteArray::number(i) + " 2026 [ where ] : failure "
            + QByteArray::number(i) + '\n';
    QVERIFY(TestSupport::writeFile(QDir(scratch.ledger).filePath(QStringLiteral("accounting.errors")), log));
    const QStringList arguments{QStringLiteral("status"),       QStringLiteral("--json"),
                                QStringLiteral("--ledger-dir"), scratch.ledger,
                                QStringLiteral("--backup-dir"), scratch.backup};

    // Run before the lock is taken, to show that 0 stands for no writer and that the process
    // number below comes from the lock.
    const Run free = runTool(arguments);
    QCOMPARE(jsonOf(free)
                 .object()
                 .value(QStringLiteral("writer"))
                 .toObject()
                 .value(QStringLiteral("ledgerDirectory"))
                 .toInt(),
             0);
    // O_CLOEXEC keeps the descriptor out of the tool started below; an flock lock belongs to the
    // open file, and a child that inherited it would share the lock.
    const int fd = ::open(QFile::encodeName(scratch.ledger).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd != -1);
    // LOCK_NB makes this fail at once, instead of hanging the test, if something else holds the
    // directory.
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // Both runs must come before the close, which releases the lock.
    const Run held = runTool(arguments);
    // Leaves out index 1, "--json", so a change in the order of the arguments above must be
    // followed here.
    const Run heldText = runTool(arguments.mid(0, 1) + arguments.mid(2));
    ::close(fd);
    const QJsonObject report = jsonOf(held).object();
    QCOMPARE(report.value(QStringLiteral("writer")).toObject().value(QStringLiteral("ledgerDirectory")).toInt(),
             int(::getpid()));
    QVERIFY2(heldText.out.contains(QStringLiteral("process %1 holds the ledger directory").arg(::getpid())),
             qPrintable(heldText.out));
    const QJsonArray entries =
        report.value(QStringLiteral("errorLog")).toObject().value(QStringLiteral("lastEntries")).toArray();
    // Of the 7 entries written the last 5 are reported, oldest first: 3 to 7.
    QCOMPARE(entries.size(), 5);
    QCOMPARE(entries.first().toString(), QStringLiteral("Thu Dec 24 10:00:03 2026 [ where ] : failure 3"));
    QCOMPARE(entries.last().toString(), QStringLiteral("Thu Dec 24 10:00:07 2026 [ where ] : failure 7"));
    QVERIFY2(heldText.out.contains(QStringLiteral("  Thu Dec 24 10:00:07 2026 [ where ] : failure 7\n")),
             qPrintable(heldText.out));
    // The text output stops at the same five. The line feed ties the match to the end of an entry.
    QVERIFY(!heldText.out.contains(QStringLiteral("failure 2\n")));
}

QTEST_GUILESS_MAIN(TestAccountingStatus)
#include "tst_accountingstatus.moc"
