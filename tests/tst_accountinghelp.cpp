// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accountingauditsupport.h"
#include "accountingtoolsupport.h"
#include "ledgerdirectories.h"
#include "testsupport.h"

#include <signaturestrategy1.h>

#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

// The tool's help, completion and version conventions: help in the layout
// the manual page is made from, completion offering what the help lists,
// and --version telling builds apart by their salt settings.
class TestAccountingHelp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void helpIsWrappedAndWellFormed_data();
    void helpIsWrappedAndWellFormed();
    void completionOffersWhatTheHelpLists_data();
    void completionOffersWhatTheHelpLists();
    void versionShowsTheSaltFingerprint();

private:
    TestSupport::LedgerDirectories pristine;
};

using namespace AccountingAuditSupport;
using namespace AccountingToolSupport;

void TestAccountingHelp::initTestCase()
{
    const QString problem = recordAuditLedger(pristine);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

namespace {
const QStringList commandNames{QStringLiteral("record"), QStringLiteral("verify"), QStringLiteral("status"),
                               QStringLiteral("export"), QStringLiteral("demo"),   QStringLiteral("seal")};

// The help as the manual page is made from it (cmake/AccountingManPage.cmake
// reads it so): a usage line, lines of text, and blocks headed "Title:"
// whose entries are "  TERM  DESCRIPTION" and whose descriptions go on on
// lines indented further. Returns the block entries' terms by title.
QMap<QString, QStringList> helpBlocks(const QString& help, int width, QStringList& problems)
{
    static const QRegularExpression title(QStringLiteral("^([A-Z][A-Za-z ]*):$"));
    static const QRegularExpression entry(QStringLiteral("^  ([^ ]+( [^ ]+)*)  +([^ ].*)$"));
    static const QRegularExpression continuation(QStringLiteral("^    *([^ ].*)$"));
    QMap<QString, QStringList> blocks;
    QStringList lines = help.split(QLatin1Char('\n'));
    if (!help.endsWith(QLatin1Char('\n')))
        problems << QStringLiteral("no final line feed");
    lines.removeLast();
    if (lines.isEmpty() || !lines.first().startsWith(QStringLiteral("Usage: accounting")))
        problems << QStringLiteral("no usage line first");
    QString block;
    for (const QString& line : lines.mid(1)) {
        if (line.size() > width)
            problems << QStringLiteral("wider than %1: %2").arg(width).arg(line);
        if (line.isEmpty()) {
            block.clear();
        } else if (title.match(line).hasMatch()) {
            block = title.match(line).captured(1);
            blocks[block];
        } else if (!block.isEmpty() && entry.match(line).hasMatch()) {
            blocks[block] << entry.match(line).captured(1);
        } else if (!block.isEmpty() && !blocks[block].isEmpty() && continuation.match(line).hasMatch()) {
            continue;
        } else if (!block.isEmpty() || line.startsWith(QLatin1Char(' '))) {
            problems << QStringLiteral("unexpected line: %1").arg(line);
        }
    }
    return blocks;
}

// "--backup-dir <dir>" and "-h, --help" as the long options they name.
QStringList longOptions(const QStringList& terms)
{
    QStringList options;
    for (const QString& term : terms) {
        for (const QString& word : term.split(QRegularExpression(QStringLiteral("[ ,]+")), Qt::SkipEmptyParts)) {
            if (word.startsWith(QStringLiteral("--")))
                options << word;
        }
    }
    options.sort();
    return options;
}
} // namespace

// Help wrapped to 80 columns when standard output is no terminal, in the
// layout the manual page is generated from; "help COMMAND" is the command's
// own help; the top-level help lists every command.
void TestAccountingHelp::helpIsWrappedAndWellFormed_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("accounting") << QString();
    for (const QString& command : commandNames)
        QTest::newRow(qPrintable(command)) << command;
}

void TestAccountingHelp::helpIsWrappedAndWellFormed()
{
    QFETCH(QString, command);

    const Run run = runTool(command.isEmpty() ? QStringList{QStringLiteral("--help")}
                                              : QStringList{command, QStringLiteral("--help")});
    QVERIFY2(run.exitCode == 0 && run.err.isEmpty(), qPrintable(describe(run)));
    QStringList problems;
    const QMap<QString, QStringList> blocks = helpBlocks(run.out, 80, problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QVERIFY(blocks.contains(QStringLiteral("Options")));
    if (command.isEmpty()) {
        QCOMPARE(blocks.value(QStringLiteral("Commands")), commandNames);
        QVERIFY(run.out.contains(QRegularExpression(QStringLiteral("\nExit codes: [^\n]+\n"))));
        return;
    }
    QVERIFY2(run.out.startsWith(QStringLiteral("Usage: accounting %1 ").arg(command)), qPrintable(run.out));
    const Run viaHelp = runTool({QStringLiteral("help"), command});
    QCOMPARE(viaHelp.out, run.out);
}

// The completion file offers the commands and, for each command, exactly
// the options its help lists.
void TestAccountingHelp::completionOffersWhatTheHelpLists_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("commands") << QString();
    for (const QString& command : commandNames)
        QTest::newRow(qPrintable(command)) << command;
}

void TestAccountingHelp::completionOffersWhatTheHelpLists()
{
    QFETCH(QString, command);

    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty())
        QSKIP("bash is not installed");
    const QString words =
        command.isEmpty() ? QStringLiteral("accounting ''") : QStringLiteral("accounting %1 --").arg(command);
    const QString script = QStringLiteral("source '%1'\nCOMP_WORDS=(%2)\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                          "_accounting\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n")
                               .arg(QStringLiteral(ACCOUNTING_SOURCE_DIR "/tools/accounting.bash-completion"), words);
    QProcess shell;
    shell.start(bash, {QStringLiteral("-c"), script});
    QVERIFY(shell.waitForFinished(-1));
    QStringList offered = QString::fromUtf8(shell.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    offered.sort();
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());

    const Run help = runTool(command.isEmpty() ? QStringList{QStringLiteral("--help")}
                                               : QStringList{command, QStringLiteral("--help")});
    QStringList problems;
    const QMap<QString, QStringList> blocks = helpBlocks(help.out, 80, problems);
    QStringList expected = longOptions(blocks.value(QStringLiteral("Options")));
    if (command.isEmpty())
        expected += blocks.value(QStringLiteral("Commands")) + QStringList{QStringLiteral("help")};
    expected.sort();
    QCOMPARE(offered, expected);
}

// --version tells builds apart by their salt settings without showing them.
void TestAccountingHelp::versionShowsTheSaltFingerprint()
{
    const Run run = runTool({QStringLiteral("--version")});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    const QRegularExpressionMatch fingerprint =
        QRegularExpression(
            QStringLiteral("^accounting \\d+\\.\\d+\\.\\d+\n.*\nsalt settings fingerprint: ([0-9a-f]{8})\n$"))
            .match(run.out);
    QVERIFY2(fingerprint.hasMatch(), qPrintable(run.out));
    QVERIFY(!run.out.contains(QString::fromLatin1(signer().salt().toHex().left(8))));
    const Run verify = runTool(verifyArguments(pristine.ledgerDirectory(), pristine.backupDirectory()));
    QCOMPARE(jsonOf(verify)
                 .object()
                 .value(QStringLiteral("tool"))
                 .toObject()
                 .value(QStringLiteral("saltFingerprint"))
                 .toString(),
             fingerprint.captured(1));
}

QTEST_GUILESS_MAIN(TestAccountingHelp)
#include "tst_accountinghelp.moc"
