// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// What the tool prints and exports, against files made to spoof it: names,
// lines and log entries that carry terminal control sequences, host texts
// that a spreadsheet would run as formulas, and a forged last line longer
// than the audit reads of a line. The tool runs as a user runs it.

#include "accountingtoolsupport.h"
#include "ledgerdirectories.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>

using AccountingToolSupport::describe;
using AccountingToolSupport::findingAt;
using AccountingToolSupport::findingsOf;
using AccountingToolSupport::jsonOf;
using AccountingToolSupport::Run;
using AccountingToolSupport::runTool;

namespace {

const QString serialNumber = QStringLiteral("SN-OUT");

// What a file may carry to take over a terminal: clear the screen, move the
// cursor home, recolour, set the window title, end a line, go back to its
// start, and the C1 form of the escape (CSI).
const QString spoof = QStringLiteral("\x1b[2J\x1b[H\x1b[32m\x1b]0;title\x07\nNo problems found.\r\u009b0m");

using Setup = std::function<bool(const QString& ledger, const QString& backup)>;

QStringList recordArguments(const QString& ledger, const QString& backup, const QString& headers)
{
    return AccountingToolSupport::recordArguments(ledger, backup, serialNumber, headers);
}

bool record(const QString& ledger, const QString& backup, const QString& headers, const QByteArray& input)
{
    const Run run = runTool(recordArguments(ledger, backup, headers), input);
    return run.exitCode == 0 && !run.crashed;
}

QString ledgerPath(const QString& ledger, int index = 0)
{
    return QDir(ledger).filePath(index == 0 ? QStringLiteral("accounting.csv")
                                            : QStringLiteral("accounting%1.csv").arg(index));
}

// Every character of text output the tool prints is printable, but the line
// feeds that end its own lines, and no line of it is one the files chose.
QString controlProblem(const QString& output)
{
    for (const QChar character : output) {
        const char16_t unit = character.unicode();
        if ((unit < 0x20 && unit != '\n') || (unit >= 0x7f && unit <= 0x9f))
            return QStringLiteral("a raw U+%1 in: %2").arg(int(unit), 4, 16, QLatin1Char('0')).arg(output);
    }
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("No problems found.\\x0d")))
            return QStringLiteral("a line the files chose: ") + line;
    }
    return QString();
}

// Cells of a CSV export with double-quoted fields, as a spreadsheet reads
// them; rows end with CR LF.
QList<QStringList> csvRows(const QString& csv)
{
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false;
    for (int i = 0; i < csv.size(); ++i) {
        const QChar c = csv.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < csv.size() && csv.at(i + 1) == QLatin1Char('"')) {
                cell += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << cell;
            cell.clear();
        } else if (c == QLatin1Char('\r')) {
            continue;
        } else if (c == QLatin1Char('\n')) {
            rows << (row << cell);
            row.clear();
            cell.clear();
        } else {
            cell += c;
        }
    }
    return rows;
}

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestAccountingOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textOutputHoldsNoControlCharacter_data();
    void textOutputHoldsNoControlCharacter();
    void exportKeepsFormulasFromSpreadsheets_data();
    void exportKeepsFormulasFromSpreadsheets();
    void longLastLine_data();
    void longLastLine();
};

void TestAccountingOutput::textOutputHoldsNoControlCharacter_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("command");
    // What the output must show of the spoof instead, escaped.
    QTest::addColumn<QString>("shown");

    QTest::newRow("verify: a stray file's name") << Setup([](const QString& ledger, const QString&) {
        return TestSupport::writeFile(
            QDir(ledger).filePath(QStringLiteral("accounting") + spoof + QStringLiteral(".csv")), "x\n");
    }) << QStringLiteral("verify") << QStringLiteral("\\x1b[2J");
    QTest::newRow("verify: a damaged line") << Setup([](const QString& ledger, const QString&) {
        return TestSupport::appendFile(ledgerPath(ledger), spoof.toUtf8() + '\n');
    }) << QStringLiteral("verify") << QStringLiteral("\\x1b]0;title\\x07");
    QTest::newRow("verify: a line of the error log") << Setup([](const QString& ledger, const QString&) {
        // A sale gone, and a failed write in the log that verify names beside
        // the gap it may explain.
        QList<QByteArray> lines = TestSupport::fileLines(ledgerPath(ledger));
        lines.removeAt(1);
        return TestSupport::writeFile(ledgerPath(ledger), lines.join('\n') + '\n')
            && TestSupport::appendFile(QDir(ledger).filePath(QStringLiteral("accounting.errors")),
                                       "Thu Dec 31 23:00:00 2026 [ where ] : cannot write " + spoof.toUtf8() + '\n');
    }) << QStringLiteral("verify") << QStringLiteral("\\x1b[2J");
    QTest::newRow("status: a line of the error log") << Setup([](const QString& ledger, const QString&) {
        return TestSupport::appendFile(QDir(ledger).filePath(QStringLiteral("accounting.errors")),
                                       "Thu Dec 31 23:00:00 2026 [ where ] : " + spoof.toUtf8() + '\n');
    }) << QStringLiteral("status") << QStringLiteral("\\x1b[H");
    QTest::newRow("status: the newest file's header and last line") << Setup([](const QString& ledger, const QString&) {
        return TestSupport::writeFile(ledgerPath(ledger, 1), spoof.toUtf8() + "\n" + spoof.toUtf8());
    }) << QStringLiteral("status") << QStringLiteral("\\x1b[32m");
    QTest::newRow("record: an input line it refuses") << Setup([](const QString&, const QString&) { return true; })
                                                      << QStringLiteral("record") << QStringLiteral("\\x1b[2J");
}

// A file's text reaches the terminal only escaped: what it holds cannot
// clear the screen, retitle the window or print a line of its own, such as a
// clean verdict over the real findings.
void TestAccountingOutput::textOutputHoldsNoControlCharacter()
{
    QFETCH(Setup, setup);
    QFETCH(QString, command);
    QFETCH(QString, shown);

    const TestSupport::LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString ledger = directories.ledgerDirectory();
    const QString backup = directories.backupDirectory();
    QVERIFY(record(ledger, backup, QStringLiteral("Item"), "Tea\t250\nCake\t300\n"));
    QVERIFY(setup(ledger, backup));

    Run run;
    if (command == QLatin1String("verify"))
        run = runTool({command, QStringLiteral("--backup-dir"), backup, ledger});
    else if (command == QLatin1String("status"))
        run = runTool({command, QStringLiteral("--ledger-dir"), ledger, QStringLiteral("--backup-dir"), backup});
    else
        run = runTool(recordArguments(ledger, backup, QStringLiteral("Item")), "Tea\t" + spoof.toUtf8() + '\n');
    QVERIFY2(!run.crashed, qPrintable(describe(run)));
    const QString output = run.out + run.err;
    const QString problem = controlProblem(output);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY2(output.contains(shown), qPrintable(output));
}

void TestAccountingOutput::exportKeepsFormulasFromSpreadsheets_data()
{
    QTest::addColumn<bool>("keepFormulas");

    QTest::newRow("by default") << false;
    QTest::newRow("--keep-formulas") << true;
}

// A host text a spreadsheet would run as a formula (or the start of one)
// gets a leading apostrophe, which the spreadsheet shows as text; a signed
// plain number and the numeric columns stay as they are. --keep-formulas
// writes the texts as they are.
void TestAccountingOutput::exportKeepsFormulasFromSpreadsheets()
{
    QFETCH(bool, keepFormulas);

    const TestSupport::LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString ledger = directories.ledgerDirectory();
    const QList<QPair<QString, QString>> texts{
        {QStringLiteral("=HYPERLINK(\"http://x\")"), QStringLiteral("'=HYPERLINK(\"http://x\")")},
        {QStringLiteral("+SUM(A1:A9)"), QStringLiteral("'+SUM(A1:A9)")},
        {QStringLiteral("-2+3+cmd' /C calc'!A0"), QStringLiteral("'-2+3+cmd' /C calc'!A0")},
        {QStringLiteral("@SUM(1)"), QStringLiteral("'@SUM(1)")},
        {QStringLiteral("\tTab"), QStringLiteral("'\tTab")},
        {QStringLiteral("-1"), QStringLiteral("-1")},
        {QStringLiteral("+2,50"), QStringLiteral("+2,50")},
        {QStringLiteral("Tea = 2"), QStringLiteral("Tea = 2")},
    };
    QByteArray input;
    for (const auto& text : texts)
        input += text.first.toUtf8() + "|=1\t-250\n";
    QVERIFY(record(ledger, directories.backupDirectory(), QStringLiteral("Item|Note"), input));

    QStringList arguments{QStringLiteral("export"), ledger};
    if (keepFormulas)
        arguments << QStringLiteral("--keep-formulas");
    const Run run = runTool(arguments);
    QVERIFY2(run.exitCode == 0 && !run.crashed, qPrintable(describe(run)));
    const QList<QStringList> rows = csvRows(run.out);
    QCOMPARE(rows.size(), texts.size() + 1);
    const QStringList& header = rows.first();
    const int item = int(header.indexOf(QStringLiteral("Item")));
    const int note = int(header.indexOf(QStringLiteral("Note")));
    const int amount = int(header.size()) - 3;
    QVERIFY(item >= 0 && note >= 0);
    for (int k = 0; k < texts.size(); ++k) {
        const QStringList& row = rows.at(k + 1);
        QCOMPARE(row.at(item), keepFormulas ? texts.at(k).first : texts.at(k).second);
        QCOMPARE(row.at(note), keepFormulas ? QStringLiteral("=1") : QStringLiteral("'=1"));
        QCOMPARE(row.at(amount), QStringLiteral("-250"));
    }
}

void TestAccountingOutput::longLastLine_data()
{
    QTest::addColumn<int>("textSize");
    QTest::addColumn<bool>("lineFeed");
    QTest::addColumn<QStringList>("expected");

    const QStringList forged{findingAt(QStringLiteral("file-end"), QStringLiteral("accounting.csv"), 4),
                             findingAt(QStringLiteral("transaction-signature"), QStringLiteral("accounting.csv"), 4)};
    const QStringList tooLong{findingAt(QStringLiteral("file-end"), QStringLiteral("accounting.csv"), 4),
                              findingAt(QStringLiteral("unknown-line"), QStringLiteral("accounting.csv"), 4)};
    QTest::newRow("forged, 1 KiB") << 1024 << true << forged;
    QTest::newRow("forged, just under what the audit reads whole") << 1024 * 1024 - 64 << true << forged;
    QTest::newRow("forged, 1 MiB") << 1024 * 1024 << true << tooLong;
    QTest::newRow("forged, 17 MiB") << 17 * 1024 * 1024 << true << tooLong;
    // Without its line feed a line may be what a write cut short left, at
    // any length.
    QTest::newRow("the start of a line, 2 MiB")
        << 2 * 1024 * 1024 << false
        << QStringList{
               findingAt(QStringLiteral("file-end"), QStringLiteral("accounting.csv"), 4, QStringLiteral("notice"))};
}

// The integrity line removed and a complete line with a bad signature put in
// its place: whatever its length, a line that a line feed ends was written
// whole, and no interrupted write leaves it.
void TestAccountingOutput::longLastLine()
{
    QFETCH(int, textSize);
    QFETCH(bool, lineFeed);
    QFETCH(QStringList, expected);

    const TestSupport::LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    const QString ledger = directories.ledgerDirectory();
    QVERIFY(record(ledger, directories.backupDirectory(), QStringLiteral("Item"), "Tea\t250\nCake\t300\n"));
    QByteArray content = TestSupport::readFile(ledgerPath(ledger));
    content.chop(57);
    content += "A;SN-OUT;3;" + QByteArray(textSize, 'x');
    if (lineFeed)
        content += ";100;650;deadbeef\n";
    QVERIFY(TestSupport::writeFile(ledgerPath(ledger), content));

    const Run run = runTool({QStringLiteral("verify"), QStringLiteral("--json"), ledger});
    QVERIFY2(!run.crashed && run.exitCode == (lineFeed ? 1 : 0), qPrintable(describe(run).left(2000)));
    QCOMPARE(findingsOf(jsonOf(run)), expected);
}

QTEST_GUILESS_MAIN(TestAccountingOutput)
#include "tst_accountingoutput.moc"
