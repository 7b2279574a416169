// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accountingauditsupport.h"
#include "accountingtoolsupport.h"
#include "ledgerdirectories.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Entries that are not regular files under the names the tool reads, for
// each command that reads them: verify, status, record and export.
class TestAccountingEntries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once, before the first row of any test function. If it fails, the rows are
    // not run.
    void initTestCase();

    // Qt Test pairs this with hostileEntries() by the _data suffix and then calls hostileEntries()
    // once for each row added here.
    void hostileEntries_data();
    void hostileEntries();

private:
    // Shared by all rows, which use it only as the source for their own Scratch, so one row's
    // planted entry does not reach the next.
    TestSupport::LedgerDirectories pristine;
};

using namespace AccountingAuditSupport;
using namespace AccountingToolSupport;

void TestAccountingEntries::initTestCase()
{
    // An empty string means the ledger was recorded; any other text is the reason it was not, and
    // becomes the failure message.
    const QString problem = recordAuditLedger(pristine);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

namespace {

// A listening socket bound to path; it stays there after the descriptor is
// closed, as a socket file does.
bool makeSocket(const QString& path)
{
    // bind() fails with EADDRINUSE when the path already exists, so the ledger file of that name
    // has to go first.
    QFile::remove(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The length is counted in encoded bytes, not in QString characters. A name that exactly fills
    // sun_path is refused too, which keeps at least one zero byte of the zeroed struct as
    // terminator.
    if (fd == -1 || size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // It is bind() that creates the entry in the file system.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

bool makeSymlink(const QString& path, const QString& target)
{
    // QFile::link() does not overwrite an existing entry, so the regular file is removed first.
    QFile::remove(path);
    // QFile::link() takes the target first and the new link's name second, the reverse of this
    // helper.
    return QFile::link(target, path);
}

// Qt removes no tree that holds a name which is not UTF-8 (it cannot name

} // namespace

// Something that is not a regular file under a name the tool reads: it is
// named, never opened (a FIFO would block the reader for ever), and nothing
// is recorded or changed. A hang here is left to CTest's timeout.
void TestAccountingEntries::hostileEntries_data()
{
    // Column names and types must match the QFETCH lines in hostileEntries().
    QTest::addColumn<Damage>("entry");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message");

    // The inner lambda runs later, in hostileEntries(), with that row's scratch directories. It
    // therefore captures name and inBackup by value, as the arguments are gone by then.
    const auto fifo = [](const QString& name, bool inBackup) {
        return Damage([name, inBackup](const QString& ledger, const QString& backup) {
            return makeFifo(QDir(inBackup ? backup : ledger).filePath(name));
        });
    };
    QTest::newRow("verify: accounting.csv is a FIFO")
        << fifo(file0, false) << QStringLiteral("verify") << QStringLiteral("accounting.csv: a FIFO");
    QTest::newRow("verify: accounting1.csv is a socket")
        << Damage([](const QString& ledger, const QString&) { return makeSocket(ledgerPath(ledger, 1)); })
        << QStringLiteral("verify") << QStringLiteral("accounting1.csv: a socket");
    // The link points to another file of the same ledger, not to a missing one, so the expected
    // message is about the link itself.
    QTest::newRow("verify: accounting2.csv is a symbolic link") << Damage([](const QString& ledger, const QString&) {
        return makeSymlink(ledgerPath(ledger, 2), ledgerPath(ledger, 0));
    }) << QStringLiteral("verify") << QStringLiteral("accounting2.csv: a symbolic link");
    QTest::newRow("verify: secureBackup.bin is a FIFO")
        << fifo(backupName, true) << QStringLiteral("verify") << QStringLiteral("secureBackup.bin: a FIFO");
    QTest::newRow("status: secureBackup.bin is a FIFO")
        << fifo(backupName, true) << QStringLiteral("status") << QStringLiteral("secureBackup.bin: a FIFO");
    QTest::newRow("status: the newest ledger file is a FIFO")
        << fifo(file2, false) << QStringLiteral("status") << QStringLiteral("accounting2.csv: a FIFO");
    QTest::newRow("status: the error log is a FIFO")
        << fifo(QStringLiteral("accounting.errors"), false) << QStringLiteral("status")
        << QStringLiteral("accounting.errors: a FIFO");
    // The record rows expect "name is a FIFO", where verify, status and export expect "name: a
    // FIFO".
    QTest::newRow("record: secureBackup.bin is a FIFO")
        << fifo(backupName, true) << QStringLiteral("record") << QStringLiteral("secureBackup.bin is a FIFO");
    QTest::newRow("record: the newest ledger file is a FIFO")
        << fifo(file2, false) << QStringLiteral("record") << QStringLiteral("accounting2.csv is a FIFO");
    QTest::newRow("record: the error log is a FIFO")
        << fifo(QStringLiteral("accounting.errors"), false) << QStringLiteral("record")
        << QStringLiteral("accounting.errors is a FIFO");
    QTest::newRow("record: secureBackup.bin is a symbolic link")
        << Damage([](const QString& ledger, const QString& backup) {
               return makeSymlink(QDir(backup).filePath(backupName), ledgerPath(ledger, 0));
           })
        << QStringLiteral("record") << QStringLiteral("secureBackup.bin is a symbolic link");
    QTest::newRow("export: accounting.csv is a FIFO")
        << fifo(file0, false) << QStringLiteral("export") << QStringLiteral("accounting.csv: a FIFO");
}

void TestAccountingEntries::hostileEntries()
{
    QFETCH(Damage, entry);
    QFETCH(QString, command);
    QFETCH(QString, message);

    Scratch scratch(pristine.root());
    QVERIFY(scratch.valid);
    QVERIFY(entry(scratch.ledger, scratch.backup));
    // Taken after the entry is planted, so the entry is part of both snapshots and a difference
    // can come only from the tool's run.
    const QMap<QString, QString> before = snapshot(scratch.dir.root());
    // A command other than verify, status or record reaches the last branch, which passes the
    // ledger directory alone and no backup directory.
    QStringList arguments;
    if (command == QLatin1String("verify"))
        arguments = verifyArguments(scratch.ledger, scratch.backup);
    else if (command == QLatin1String("status"))
        arguments = QStringList{command,        QStringLiteral("--json"),       QStringLiteral("--ledger-dir"),
                                scratch.ledger, QStringLiteral("--backup-dir"), scratch.backup};
    else if (command == QLatin1String("record"))
        arguments = recordArguments(scratch.ledger, scratch.backup, QStringLiteral("Item"));
    else
        arguments = QStringList{command, scratch.ledger};
    const Run run = runTool(arguments, "Cake\t300\n");
    QVERIFY2(run.exitCode == 2 && !run.crashed, qPrintable(describe(run)));
    // Exactly one newline means a single line of diagnostics, so extra warnings fail the row even
    // if the expected message is among them.
    QVERIFY2(run.err.count(QLatin1Char('\n')) == 1 && run.err.contains(message), qPrintable(run.err));
    // With --json the failure must also appear in the document on standard output, with the same
    // exit code and message.
    if (arguments.contains(QStringLiteral("--json"))) {
        const QJsonObject document = jsonOf(run).object();
        QCOMPARE(document.value(QStringLiteral("exitCode")).toInt(), 2);
        QVERIFY2(document.value(QStringLiteral("error")).toString().contains(message), qPrintable(run.out));
    }
    // Catches a record run that reports the error but has already changed something in the scratch
    // tree.
    QCOMPARE(snapshot(scratch.dir.root()), before);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAccountingEntries)
#include "tst_accountingentries.moc"
