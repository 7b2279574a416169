// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accountingtoolsupport.h"
#include "ledgerdirectories.h"
#include "testsupport.h"

#include <backuprecord.h>
#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <functional>
#include <limits>

using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

// The accounting tool, run as a separate process the way an auditor or a
// support engineer runs it, on ledgers written by the library and then
// damaged on purpose.
class TestAccountingTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this slot by its name before the first test, and a failed check in it keeps
    // the tests below from running. They rely on the ledger it leaves in pristine.
    void initTestCase();

    void recordThenVerifyIsClean();
    // Qt Test pairs a slot with the one of the same name plus "_data": the data slot runs first,
    // then the test runs once for each row it added. The two names have to be changed together.
    void verifyFindsDamage_data();
    void verifyFindsDamage();
    void recordAcceptsAmountForms_data();
    void recordAcceptsAmountForms();
    void recordRefusesMalformedLines_data();
    void recordRefusesMalformedLines();
    void recordFailsWhenTheLedgerCannotBeWritten();
    void secondRecordRunIsRefusedLineByLine();
    void recordStopsReadingOnInterrupt_data();
    void recordStopsReadingOnInterrupt();
    void statusReportsWithoutChanging_data();
    void statusReportsWithoutChanging();
    void statusShowsTheTotalNearItsCap_data();
    void statusShowsTheTotalNearItsCap();
    void demoRecordsAndContinuesItsLedger();
    void helpForEveryCommand_data();
    void helpForEveryCommand();
    void failuresGiveOneLineAndChangeNothing_data();
    void failuresGiveOneLineAndChangeNothing();

private:
    // Filled once by initTestCase() and shared by the tests. A test that damages files or puts
    // others beside them first takes a copy with copyTree(), so that one row can't spoil the next;
    // recordThenVerifyIsClean() reads it in place and checks that it stayed the same.
    TestSupport::LedgerDirectories pristine;
};

namespace {

using namespace AccountingToolSupport;

using Damage = std::function<bool(const QString& ledgerDirectory, const QString& backupDirectory)>;

// The tool records under this serial number and the helpers below sign their expected lines with
// it. A second value in either place would turn the lines built as genuine into signature
// findings.
const QString serialNumber = QStringLiteral("SN-0042");

QStringList recordArguments(const QString& ledgerDirectory, const QString& backupDirectory, const QString& headers)
{
    // The qualification is needed: inside this namespace the three-parameter function hides the
    // four-parameter one, and an unqualified call would not find it. The test functions further
    // down stand at global scope, where both are visible and the number of arguments decides.
    return AccountingToolSupport::recordArguments(ledgerDirectory, backupDirectory, serialNumber, headers);
}

// The ledger directory goes last, as the positional argument. Callers may still append an option
// such as --strict to the returned list.
QStringList verifyArguments(const QString& ledgerDirectory, const QString& backupDirectory, bool json)
{
    QStringList arguments{QStringLiteral("verify"), QStringLiteral("--backup-dir"), backupDirectory};
    if (json)
        arguments << QStringLiteral("--json");
    return arguments << ledgerDirectory;
}

// Index 0 is accounting.csv, 1 is accounting1.csv, 2 is accounting2.csv; the expected findings
// spell these names out.
QString ledgerPath(const QString& ledgerDirectory, int index)
{
    return QDir(ledgerDirectory).filePath(LedgerDirectory::fileName(index));
}

// Reads the file as lines, lets edit change the list in place and writes it back with a line feed
// after each line. The result therefore ends in a line feed unless the list is empty, which is why
// torn files are made with chopBytes() instead. List index n is line n + 1 in the reports.
bool editLines(const QString& path, const std::function<void(QList<QByteArray>&)>& edit)
{
    QList<QByteArray> lines = TestSupport::fileLines(path);
    edit(lines);
    QByteArray content;
    for (const QByteArray& line : lines)
        content += line + '\n';
    return TestSupport::writeFile(path, content);
}

// Cuts count bytes off the end, as a write that stopped early would. A count of 1 takes just the
// final line feed. The count must not exceed the size of the file, or the new size would be
// negative.
bool chopBytes(const QString& path, int count)
{
    return QFile::resize(path, QFileInfo(path).size() - count);
}

// The total comes first here, in the order BackupRecord::encode() takes its counters, while
// expectedIntegrityLine() and signedTransactionLine() take the transaction number first. Both are
// plain ints, so swapped arguments compile and give a genuine line with wrong counters.
QByteArray signedIntegrityLine(int totalTaxable, int transactionNumber)
{
    return TestSupport::expectedIntegrityLine(serialNumber, transactionNumber, totalTaxable).toUtf8();
}

// Builds the line with a valid signature over whatever amount and total it is given, so a test can
// write false arithmetic that the signature does not betray. hostText is already in its stored
// form, with ";" between the host fields, as in "Croissant;3".
QByteArray signedTransactionLine(int transactionNumber, const QString& hostText, int amount, int total)
{
    return TestSupport::expectedTransactionLine(serialNumber, transactionNumber, hostText, ';', amount, total).toUtf8();
}

// Replaces the whole backup file; the bytes may be a valid record from BackupRecord::encode() or
// garbage.
bool writeBackup(const QString& backupDirectory, const QByteArray& bytes)
{
    return TestSupport::writeFile(QDir(backupDirectory).filePath(QStringLiteral("secureBackup.bin")), bytes);
}

// Each finding stands in the text report as "file:line: severity: kind: ",
// or "file: severity: kind: " when it is about a whole file.
void checkTextReport(const QString& text, const QStringList& expected)
{
    for (const QString& finding : expected) {
        const QString kind = finding.section(QLatin1Char('@'), 0, 0);
        QString place = finding.section(QLatin1Char('@'), 1).section(QLatin1Char(' '), 0, 0);
        if (place.endsWith(QLatin1String(":0")))
            place.chop(2);
        const QString severity = finding.section(QLatin1Char(' '), -1);
        const QString reported =
            place + QStringLiteral(": ") + severity + QStringLiteral(": ") + kind + QStringLiteral(": ");
        // A failure returns from this helper only, not from the test that called it, though the
        // test is still marked as failed. Code placed after the call would go on running.
        QVERIFY2(text.contains(reported), qPrintable(reported + QStringLiteral(" missing in\n") + text));
    }
}

// transactionsIn() fills this by position, so the order of the members matters: three of them are
// ints, and moving one would swap values without a compile error.
struct LedgerTransaction
{
    // cppcheck-suppress unusedStructMember ; read through QList::at() by the test functions
    QString hostFields;
    // cppcheck-suppress unusedStructMember ; read through QList::at() by the test functions
    int number;
    // cppcheck-suppress unusedStructMember ; read through QList::at() by the test functions
    int amount;
    // cppcheck-suppress unusedStructMember ; read through QList::at() by the test functions
    int total;
};

// Returns the transaction lines in file order. Header, integrity and foreign lines are left out,
// and so are lines the parser refuses, so the size of the result counts well-formed transactions
// only. Signatures are not checked here; the tests run verify for that.
QList<LedgerTransaction> transactionsIn(const QString& path)
{
    QList<LedgerTransaction> transactions;
    const QList<QByteArray> lines = TestSupport::fileLines(path);
    for (const QByteArray& line : lines) {
        LedgerFormat::TransactionFields fields;
        // hostFields stays one string, because a host text may itself hold ";": "Lunch (soup;
        // roll);1" could not be split back into its two fields by the separator alone.
        const QString text = LedgerFormat::decodeStoredLine(line);
        if (text.startsWith(QStringLiteral("A;")) && LedgerFormat::parseTransactionLine(text, fields))
            transactions.append({fields.hostFields, fields.transactionNumber.toInt(), fields.taxableAmount.toInt(),
                                 fields.totalTaxable.toInt()});
    }
    return transactions;
}

} // namespace

// Lets a Damage travel through the QVariant behind a test data column. The macro has to stand at
// global scope and ahead of the first addColumn<Damage>().
Q_DECLARE_METATYPE(Damage)

// The ledger every damage starts from, written by the tool itself:
//   accounting.csv   header, transactions 1-5 on lines 2-6, integrity line 7
//   accounting1.csv  header, transactions 6-8 on lines 2-4, integrity line 5
//   accounting2.csv  header, integrity line 2 repeating transaction 8
// It holds a non-ASCII text and a host field with ";" in it.
void TestAccountingTool::initTestCase()
{
    QVERIFY2(pristine.isValid(), qPrintable(pristine.errorString()));
    const QString ledger = pristine.ledgerDirectory();
    const QString backup = pristine.backupDirectory();
    // The amounts mix the accepted notations: 480, 320, 950, 480 and -160 hundredths give the
    // totals 480, 800, 1750, 2230 and 2070; then 210, 500 and 150 give 2280, 2780 and 2930. The
    // tests below spell out these numbers, so changing an amount here means changing them there.
    const QList<QPair<QString, QByteArray>> runs{
        {QStringLiteral("Item|Quantity"),
         QByteArray("Espresso|2\t4,80\n"
                    "Caf\xc3\xa9 cr\xc3\xa8me|1\t3.20\n"
                    "Lunch (soup; roll)|1\t950\n"
                    "Croissant|3\t4.8\n"
                    "Refund croissant|-1\t-1,60\n")},
        {QStringLiteral("Item|Quantity|Table"), QByteArray("Tea|1|T4\t2,10\nScone|2|T4\t5,00\nWater|1|T7\t1,50\n")},
        {QStringLiteral("Item"), QByteArray()},
    };
    // Each run has other headers than the one before, and so opens the next ledger file, while
    // numbers and totals carry on. The last run gets no input and leaves a file of just header and
    // integrity line.
    for (const auto& run : runs) {
        const Run recorded = runTool(recordArguments(ledger, backup, run.first), run.second);
        QVERIFY2(recorded.exitCode == 0 && !recorded.crashed, qPrintable(describe(recorded)));
    }
    // The damage rows address lines by fixed index, for example lines[6] for the integrity line of
    // the first file. These counts catch a changed layout here rather than as odd findings later.
    QCOMPARE(TestSupport::fileLines(ledgerPath(ledger, 0)).size(), 7);
    QCOMPARE(TestSupport::fileLines(ledgerPath(ledger, 1)).size(), 5);
    QCOMPARE(TestSupport::fileLines(ledgerPath(ledger, 2)).size(), 2);
}

void TestAccountingTool::recordThenVerifyIsClean()
{
    // Runs on the shared ledger itself, not on a copy, since verify may not change anything; the
    // two snapshots around the runs hold it to that.
    const QString ledger = pristine.ledgerDirectory();
    const QString backup = pristine.backupDirectory();
    const QList<LedgerTransaction> first = transactionsIn(ledgerPath(ledger, 0));
    QCOMPARE(first.size(), 5);
    // The text went in as UTF-8 bytes with "|" between the fields and comes back decoded with ";"
    // between them.
    QCOMPARE(first.at(1).hostFields, QStringLiteral("Caf\u00e9 cr\u00e8me;1"));
    QCOMPARE(first.at(2).hostFields, QStringLiteral("Lunch (soup; roll);1"));
    // 480 + 320 + 950 + 480 - 160 = 2070: the refund lowers the running total.
    QCOMPARE(first.at(4).total, 2070);

    const QMap<QString, QString> before = snapshot(pristine.root());
    const Run text = runTool(verifyArguments(ledger, backup, false));
    QVERIFY2(text.exitCode == 0 && !text.crashed, qPrintable(describe(text)));
    QVERIFY2(text.out.contains(QStringLiteral("No problems found.")), qPrintable(text.out));
    // The second file goes on from 2070 and adds 210 + 500 + 150, which makes 2930 hundredths,
    // shown as 29,30. The third file adds no transaction, so number 8 stays the last.
    QVERIFY2(text.out.contains(QStringLiteral("transaction 8, total 29,30")), qPrintable(text.out));

    const Run json = runTool(verifyArguments(ledger, backup, true));
    QCOMPARE(json.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument report = QJsonDocument::fromJson(json.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + json.out));
    const QJsonObject object = report.object();
    QCOMPARE(object.value(QStringLiteral("clean")).toBool(), true);
    QCOMPARE(object.value(QStringLiteral("findings")).toArray().size(), 0);
    // The file without transactions counts as a file, but adds nothing to the transaction lines: 5
    // + 3 + 0 = 8.
    QCOMPARE(object.value(QStringLiteral("files")).toArray().size(), 3);
    QCOMPARE(object.value(QStringLiteral("transactionLines")).toInt(), 8);
    QCOMPARE(object.value(QStringLiteral("lastTransactionNumber")).toInt(), 8);
    QCOMPARE(object.value(QStringLiteral("lastTotalTaxable")).toInt(), 2930);

    QCOMPARE(snapshot(pristine.root()), before);
}

void TestAccountingTool::verifyFindsDamage_data()
{
    // Each row holds a function that damages a fresh copy of the ledger and the complete list of
    // findings verify must then give. The list is compared as a whole, so its order has to match
    // that of findingsOf().
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QStringList>("expected");

    const QString file0 = QStringLiteral("accounting.csv");
    const QString file1 = QStringLiteral("accounting1.csv");
    const QString file2 = QStringLiteral("accounting2.csv");
    // Leaves the severity at the default of findingAt(), which stands for a finding that fails the
    // audit. Rows that expect a notice call findingAt() directly and name it.
    const auto at = [](const QString& kind, const QString& file, int line) {
        return findingAt(kind, file, line);
    };

    QTest::newRow("edited amount") << Damage([](const QString& ledger, const QString&) {
        return editLines(ledgerPath(ledger, 0),
                         [](QList<QByteArray>& lines) { lines[2].replace(";320;800;", ";330;800;"); });
    })
                                   << QStringList{at(QStringLiteral("running-total"), file0, 3),
                                                  at(QStringLiteral("transaction-signature"), file0, 3)};

    QTest::newRow("deleted line") << Damage([](const QString& ledger, const QString&) {
        return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) { lines.removeAt(3); });
    }) << QStringList{at(QStringLiteral("numbering"), file0, 4), at(QStringLiteral("running-total"), file0, 4)};

    // Numbering starts at 1 in accounting.csv: a ledger cut at its head shows.
    QTest::newRow("deleted first transaction") << Damage([](const QString& ledger, const QString&) {
        return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) { lines.removeAt(1); });
    }) << QStringList{at(QStringLiteral("numbering"), file0, 2), at(QStringLiteral("running-total"), file0, 2)};

    QTest::newRow("deleted first line of the next file") << Damage([](const QString& ledger, const QString&) {
        return editLines(ledgerPath(ledger, 1), [](QList<QByteArray>& lines) { lines.removeAt(1); });
    }) << QStringList{at(QStringLiteral("numbering"), file1, 2), at(QStringLiteral("running-total"), file1, 2)};

    // Checked one by one, the swapped pair and the line after it would break
    // the chain three times over; the two lines only hold their numbers in
    // another order, and that is what is said, once.
    QTest::newRow("two lines swapped") << Damage([](const QString& ledger, const QString&) {
        return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) { lines.swapItemsAt(2, 3); });
    }) << QStringList{at(QStringLiteral("line-order"), file0, 3)};

    QTest::newRow("forged signature") << Damage([](const QString& ledger, const QString&) {
        // Changes the quantity and puts another text in place of the signature, the part after the
        // last ";". Number, amount and total stay as they were, so the chain holds and only the
        // signature check can report the line.
        return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) {
            lines[4].replace("Croissant;3", "Croissant;4");
            lines[4] = lines[4].left(lines[4].lastIndexOf(';') + 1) + "0badf00d";
        });
    }) << QStringList{at(QStringLiteral("transaction-signature"), file0, 5)};

    // Signed with the right salt, so only the arithmetic can tell.
    QTest::newRow("re-signed wrong total") << Damage([](const QString& ledger, const QString&) {
        return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) {
            lines[4] = signedTransactionLine(4, QStringLiteral("Croissant;3"), 480, 2231);
        });
    }) << QStringList{at(QStringLiteral("running-total"), file0, 5), at(QStringLiteral("running-total"), file0, 6)};

    QTest::newRow("inserted foreign line") << Damage([](const QString& ledger, const QString&) {
        // The foreign line is reported and then left out of the chain: transactions 2 and 3 on
        // either side of it still count as neighbours, so no numbering finding comes with it.
        return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) { lines.insert(3, "Tip jar; 5,00"); });
    }) << QStringList{at(QStringLiteral("unknown-line"), file0, 4)};

    QTest::newRow("inserted genuine integrity line") << Damage([](const QString& ledger, const QString&) {
        // The line is signed and its counters are right for this spot, 800 after transaction 2.
        // Only its place in the middle of the file is wrong, and that is the one finding.
        return editLines(ledgerPath(ledger, 0),
                         [](QList<QByteArray>& lines) { lines.insert(3, signedIntegrityLine(800, 2)); });
    }) << QStringList{at(QStringLiteral("misplaced-integrity"), file0, 4)};

    QTest::newRow("edited integrity line") << Damage([](const QString& ledger, const QString&) {
        // One changed digit gives two findings: the signature no longer matches, and the file no
        // longer counts as properly ended.
        return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) { lines[6].replace("20,70", "20,79"); });
    }) << QStringList{at(QStringLiteral("file-end"), file0, 7), at(QStringLiteral("integrity-signature"), file0, 7)};

    // A genuine line with the wrong counters; the backup file is then ahead
    // of where the ledger ends, which a failed request could explain too.
    QTest::newRow("integrity line with other counters")
        << Damage([](const QString& ledger, const QString&) {
               // Says transaction 7 where the ledger has reached 8. The signature is valid, so the
               // line fails on its counters, and the untouched backup file at 8 gets a notice
               // only.
               return editLines(ledgerPath(ledger, 2),
                                [](QList<QByteArray>& lines) { lines[1] = signedIntegrityLine(2930, 7); });
           })
        << QStringList{
               findingAt(QStringLiteral("backup"), QStringLiteral("secureBackup.bin"), 0, QStringLiteral("notice")),
               at(QStringLiteral("integrity-counters"), file2, 2)};

    QTest::newRow("header line removed") << Damage([](const QString& ledger, const QString&) {
        // The transactions move up by one line, but their chain is unbroken, so nothing besides
        // the header is reported.
        return editLines(ledgerPath(ledger, 1), [](QList<QByteArray>& lines) { lines.removeFirst(); });
    }) << QStringList{at(QStringLiteral("header"), file1, 1)};

    QTest::newRow("ledger file removed") << Damage([](const QString& ledger, const QString&) {
        return QFile::remove(ledgerPath(ledger, 1));
    }) << QStringList{at(QStringLiteral("integrity-counters"), file2, 2), at(QStringLiteral("missing-file"), file1, 0)};

    QTest::newRow("backup disagrees") << Damage([](const QString&, const QString& backup) {
        // The backup lags behind here, at 7 against the ledger's 8, and that fails the audit. The
        // row on other counters above has it the other way round, with the backup ahead, and
        // expects a notice.
        return writeBackup(backup, BackupRecord::encode(2930, 7));
    }) << QStringList{at(QStringLiteral("backup"), QStringLiteral("secureBackup.bin"), 0)};

    QTest::newRow("backup with bad magic")
        << Damage([](const QString&, const QString& backup) { return writeBackup(backup, QByteArray(16, '\x01')); })
        << QStringList{at(QStringLiteral("backup"), QStringLiteral("secureBackup.bin"), 0)};

    QTest::newRow("backup missing") << Damage([](const QString&, const QString& backup) {
        return QFile::remove(QDir(backup).filePath(QStringLiteral("secureBackup.bin")));
    }) << QStringList{at(QStringLiteral("backup"), QStringLiteral("secureBackup.bin"), 0)};

    // What an interrupted write leaves, and the library's own report of it
    // after the next start, lost nothing: notices, which fail the audit only
    // with --strict. (tst_accountingverify has the whole table of such tails.)
    const QString notice = QStringLiteral("notice");
    QTest::newRow("torn tail") << Damage([](const QString& ledger, const QString&) {
        // Cuts into the integrity line that ends accounting1.csv. All three transactions above it
        // are whole, and the next file carries on from them, so a notice is enough.
        return chopBytes(ledgerPath(ledger, 1), 20);
    }) << QStringList{findingAt(QStringLiteral("file-end"), file1, 5, notice)};

    QTest::newRow("final line feed missing")
        << Damage([](const QString& ledger, const QString&) { return chopBytes(ledgerPath(ledger, 2), 1); })
        << QStringList{findingAt(QStringLiteral("file-end"), file2, 2, notice)};

    // The library itself reports the torn line and closes the file again;
    // the report stands for the damaged line above it.
    QTest::newRow("torn tail repaired by the library") << Damage([](const QString& ledger, const QString& backup) {
        return chopBytes(ledgerPath(ledger, 2), 20)
            && runTool(recordArguments(ledger, backup, QStringLiteral("Item")), "Cake\t3,00\n").exitCode == 0;
    }) << QStringList{findingAt(QStringLiteral("corruption-report"), file2, 3, notice)};
}

void TestAccountingTool::verifyFindsDamage()
{
    QFETCH(Damage, damage);
    QFETCH(QStringList, expected);

    // The function runs anew for each row, so each damage gets its own directories.
    const TestSupport::LedgerDirectories dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(copyTree(pristine.root(), dir.root()));
    const QString ledger = dir.ledgerDirectory();
    const QString backup = dir.backupDirectory();
    // A damage that could not be done has to stop the test here; otherwise verify would be judged
    // on an intact ledger.
    QVERIFY(damage(ledger, backup));

    // Notices alone pass the audit, unless --strict.
    const bool noticesOnly = std::all_of(expected.cbegin(), expected.cend(), [](const QString& finding) {
        return finding.endsWith(QLatin1String(" notice"));
    });
    const Run json = runTool(verifyArguments(ledger, backup, true));
    QVERIFY2(json.exitCode == (noticesOnly ? 0 : 1) && !json.crashed, qPrintable(describe(json)));
    QJsonParseError error;
    const QJsonDocument report = QJsonDocument::fromJson(json.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + json.out));
    QCOMPARE(report.object().value(QStringLiteral("clean")).toBool(), noticesOnly);
    // The whole list must be equal: an extra finding fails the test just as an absent one does.
    // This is what keeps one damage from being reported several times over.
    QCOMPARE(findingsOf(report), expected);
    // Every row expects at least a notice, so --strict has to end with 1 in each of them, also
    // where the plain run passed.
    const Run strict = runTool(verifyArguments(ledger, backup, true) << QStringLiteral("--strict"));
    QVERIFY2(strict.exitCode == 1, qPrintable(describe(strict)));

    const Run text = runTool(verifyArguments(ledger, backup, false));
    QCOMPARE(text.exitCode, noticesOnly ? 0 : 1);
    checkTextReport(text.out, expected);
}

void TestAccountingTool::recordAcceptsAmountForms_data()
{
    // Without a point or comma the number counts hundredths; with one, the digits after it are
    // decimals. So "250" and "2,5" both mean 250, the single decimal being tenths.
    QTest::addColumn<QByteArray>("amount");
    QTest::addColumn<int>("hundredths");

    QTest::newRow("hundredths") << QByteArray("250") << 250;
    QTest::newRow("decimal point") << QByteArray("2.50") << 250;
    QTest::newRow("decimal comma") << QByteArray("2,50") << 250;
    QTest::newRow("one decimal") << QByteArray("2,5") << 250;
    QTest::newRow("cents only") << QByteArray("0.05") << 5;
    QTest::newRow("negative decimal") << QByteArray("-1,20") << -120;
    QTest::newRow("negative hundredths") << QByteArray("-35") << -35;
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("large") << QByteArray("1234567,89") << 123456789;
    // The test adds the line feed itself, so the tool reads "3,10" followed by CR LF. The carriage
    // return must not count as part of the amount.
    QTest::newRow("line ends with CR LF") << QByteArray("3,10\r") << 310;
}

void TestAccountingTool::recordAcceptsAmountForms()
{
    QFETCH(QByteArray, amount);
    QFETCH(int, hundredths);

    const TestSupport::LedgerDirectories dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString input = dir.filePath(QStringLiteral("sales.txt"));
    QVERIFY(TestSupport::writeFile(input, "Bread|1\t" + amount + '\n'));
    const QString ledger = dir.ledgerDirectory();

    // Hands the sales over as a file named after the options; the other record tests feed standard
    // input.
    const Run run = runTool(recordArguments(ledger, dir.backupDirectory(), QStringLiteral("Item|Qty")) << input);
    QVERIFY2(run.exitCode == 0 && !run.crashed, qPrintable(describe(run)));
    const QList<LedgerTransaction> recorded = transactionsIn(ledgerPath(ledger, 0));
    // Needed for the "zero" row in particular: an amount and total of 0 prove little unless
    // exactly one line was recorded.
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(recorded.at(0).amount, hundredths);
    // In a new ledger the first total equals the first amount, also below zero.
    QCOMPARE(recorded.at(0).total, hundredths);
}

void TestAccountingTool::recordRefusesMalformedLines_data()
{
    // The reason is a part of the message, not all of it. Where the amount is at fault, the
    // message must quote it as it was given, even when it is empty.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no tab") << QByteArray("Tea|1 250") << QStringLiteral("no tab");
    QTest::newRow("three decimals") << QByteArray("Tea|1\t2.505") << QStringLiteral("amount \"2.505\"");
    QTest::newRow("letters") << QByteArray("Tea|1\ttwo") << QStringLiteral("amount \"two\"");
    QTest::newRow("plus sign") << QByteArray("Tea|1\t+250") << QStringLiteral("amount \"+250\"");
    QTest::newRow("digit grouping") << QByteArray("Tea|1\t1.000,50") << QStringLiteral("amount \"1.000,50\"");
    QTest::newRow("no digits after the point") << QByteArray("Tea|1\t2.") << QStringLiteral("amount \"2.\"");
    QTest::newRow("empty amount") << QByteArray("Tea|1\t") << QStringLiteral("amount \"\"");
    // One more than 2147483647, the largest value of a signed 32-bit integer.
    QTest::newRow("beyond 32 bits") << QByteArray("Tea|1\t2147483648") << QStringLiteral("amount \"2147483648\"");
    QTest::newRow("empty text") << QByteArray("\t250") << QStringLiteral("empty transaction text");
    // The single byte e9 announces a longer UTF-8 sequence, but "|" follows it, so the text can't
    // be decoded.
    QTest::newRow("not UTF-8") << QByteArray("Caf\xe9|1\t250") << QStringLiteral("UTF-8");
}

// The refused line sits between two good ones, which are both recorded and
// numbered without a gap.
void TestAccountingTool::recordRefusesMalformedLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, reason);

    const TestSupport::LedgerDirectories dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString ledger = dir.ledgerDirectory();
    const QString backup = dir.backupDirectory();

    const Run run = runTool(recordArguments(ledger, backup, QStringLiteral("Item|Qty")),
                            "Bread|1\t1,20\n" + line + "\nCake|2\t300\n");
    // Exit code 1 means that the run took place but not everything was recorded. A command line
    // the tool can't act on gives 2, as failuresGiveOneLineAndChangeNothing() checks.
    QVERIFY2(run.exitCode == 1 && !run.crashed, qPrintable(describe(run)));
    const QStringList errors = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(errors.size(), 1);
    // The 2 counts lines of the input, not transactions.
    QVERIFY2(errors.at(0).contains(QStringLiteral("stdin:2: ")), qPrintable(errors.at(0)));
    QVERIFY2(errors.at(0).contains(reason), qPrintable(errors.at(0)));
    QVERIFY2(errors.at(0).contains(QStringLiteral("not recorded")), qPrintable(errors.at(0)));

    const QList<LedgerTransaction> recorded = transactionsIn(ledgerPath(ledger, 0));
    QCOMPARE(recorded.size(), 2);
    QCOMPARE(recorded.at(0).hostFields, QStringLiteral("Bread;1"));
    QCOMPARE(recorded.at(1).hostFields, QStringLiteral("Cake;2"));
    // The Cake line is the third of the input but transaction 2: a refused line uses up no number
    // and adds nothing to the total, which is 120 + 300 = 420.
    QCOMPARE(recorded.at(1).number, 2);
    QCOMPARE(recorded.at(1).total, 420);
    const Run verified = runTool(verifyArguments(ledger, backup, false));
    QVERIFY2(verified.exitCode == 0, qPrintable(describe(verified)));
}

// The tool hears the library's status per request and must not claim a
// success the library did not report.
void TestAccountingTool::recordFailsWhenTheLedgerCannotBeWritten()
{
    const TestSupport::LedgerDirectories dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString ledger = dir.ledgerDirectory();
    // Puts a directory where the backup file belongs, so the file can't be written. This works
    // whatever rights the user running the tests has.
    QVERIFY(QDir().mkpath(dir.backupPath()));

    // The empty first line is skipped but still counted, so the sale is reported as stdin:2 while
    // the summary speaks of one transaction handed over.
    const Run run =
        runTool(recordArguments(ledger, dir.backupDirectory(), QStringLiteral("Item|Qty")), "\nBread|1\t1,20\n");
    QVERIFY2(run.exitCode == 1 && !run.crashed, qPrintable(describe(run)));
    const QStringList errors = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two lines are due, in this order: one that names the path which failed, then the tool's own
    // line for the sale that was not recorded.
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors.at(0).contains(dir.backupPath()) && errors.at(0).contains(QStringLiteral("error log")),
             qPrintable(run.err));
    QVERIFY2(errors.at(1).startsWith(QStringLiteral("accounting record: stdin:2: not recorded: WriteFailed")),
             qPrintable(run.err));
    QCOMPARE(run.out, QStringLiteral("Recorded no transactions of 1 handed over.\n"));
}

namespace {
// A record run that reads its input from this process, so that it holds the
// ledger for as long as the test keeps its input open.
bool startRecording(QProcess& tool, const QStringList& arguments)
{
    tool.start(QStringLiteral(ACCOUNTING_TOOL_PATH), arguments);
    // The -1 waits without a time limit, so a slow machine does not fail the test. False means
    // that the tool could not be started, and the callers then show errorString().
    return tool.waitForStarted(-1);
}

// Waits until the ledger holds count transaction lines; a tool that never
// gets there is left to CTest's timeout for this test.
// Waits until the ledger holds count transaction lines and ends with the
// integrity line after the last of them: the request is done, not between
// its writes. A tool that never gets there is left to CTest's timeout.
void waitForTransactions(const QString& ledgerFile, int count)
{
    // The integrity line holds the transaction number in its field 3, padded with blanks on the
    // left to seven characters: a count of 3 is compared as six blanks and "3".
    const QByteArray shown = QByteArray::number(count).rightJustified(7, ' ');
    // The number must match exactly, so count has to be the last transaction the tool can reach
    // with the input it was given. If it went further, this would wait on. value(3) gives an empty
    // array for a line with fewer fields, as one caught half written may have.
    const auto done = [&] {
        const QList<QByteArray> lines = TestSupport::fileLines(ledgerFile);
        return transactionsIn(ledgerFile).size() >= count && !lines.isEmpty() && lines.last().startsWith("INTEGRITY;")
            && lines.last().split(';').value(3) == shown;
    };
    while (!done())
        QThread::msleep(5);
}
} // namespace

// Two runs on one ledger: the second touches nothing, names each of its
// lines as not recorded because the ledger is held, and exits 1; the first
// goes on undisturbed.
void TestAccountingTool::secondRecordRunIsRefusedLineByLine()
{
    const TestSupport::LedgerDirectories dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString ledger = dir.ledgerDirectory();
    const QString backup = dir.backupDirectory();
    const QStringList arguments = recordArguments(ledger, backup, QStringLiteral("Item|Qty"));

    QProcess first;
    QVERIFY2(startRecording(first, arguments), qPrintable(first.errorString()));
    first.write("Bread|1\t1,20\n");
    QVERIFY(first.waitForBytesWritten(-1));
    // Both runs could otherwise reach for the ledger at the same time. Once the first transaction
    // is complete, the first run is known to hold it.
    waitForTransactions(ledgerPath(ledger, 0), 1);
    const QByteArray ledgerBefore = TestSupport::readFile(ledgerPath(ledger, 0));

    const Run second = runTool(arguments, "Cake|1\t3,00\n\nTea|2\t2,00\n");
    QVERIFY2(second.exitCode == 1 && !second.crashed, qPrintable(describe(second)));
    // The message has to carry the process number of the run that holds the ledger, so that an
    // operator can find it.
    QVERIFY2(second.err.contains(QStringLiteral("is held by another writer (process %1)").arg(first.processId())),
             qPrintable(second.err));
    QVERIFY2(second.err.contains(QStringLiteral("stdin:1: not recorded: LedgerUnavailable\n"))
                 && second.err.contains(QStringLiteral("stdin:3: not recorded: LedgerUnavailable\n")),
             qPrintable(second.err));
    QCOMPARE(TestSupport::readFile(ledgerPath(ledger, 0)), ledgerBefore);

    first.write("Milk|1\t0,90\n");
    // Closing the channel is the end of input for the first run. Without it waitForFinished(-1)
    // would never return.
    first.closeWriteChannel();
    QVERIFY(first.waitForFinished(-1));
    QCOMPARE(first.exitCode(), 0);
    QVERIFY2(first.readAllStandardOutput().startsWith("Recorded 2 of 2 transactions"), "the first run's summary");
    const QList<LedgerTransaction> recorded = transactionsIn(ledgerPath(ledger, 0));
    QCOMPARE(recorded.size(), 2);
    QCOMPARE(recorded.at(1).hostFields, QStringLiteral("Milk;1"));
    const Run verified = runTool(verifyArguments(ledger, backup, false));
    QVERIFY2(verified.exitCode == 0, qPrintable(describe(verified)));
}

void TestAccountingTool::recordStopsReadingOnInterrupt_data()
{
    // Both signals are expected to stop the run in the same orderly way.
    QTest::addColumn<int>("signalNumber");

    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// Interrupted while it waits for more input: what it was handed is recorded,
// it says how far it got, and exits 1 since the input was not read to its
// end.
void TestAccountingTool::recordStopsReadingOnInterrupt()
{
    QFETCH(int, signalNumber);
    const TestSupport::LedgerDirectories dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString ledger = dir.ledgerDirectory();

    QProcess tool;
    QVERIFY2(startRecording(tool, recordArguments(ledger, dir.backupDirectory(), QStringLiteral("Item|Qty"))),
             qPrintable(tool.errorString()));
    tool.write("Bread|1\t1,20\nCake|1\t3,00\n\nTea|2\t2,00\n");
    QVERIFY(tool.waitForBytesWritten(-1));
    // The signal may go out only when all three sales are complete. Sent earlier, it could stop
    // the tool between lines, and the counts below would depend on timing.
    waitForTransactions(ledgerPath(ledger, 0), 3);
    QCOMPARE(::kill(pid_t(tool.processId()), signalNumber), 0);
    QVERIFY(tool.waitForFinished(-1));
    // A normal exit shows that the tool handled the signal and ended by itself; a process killed
    // by it would be reported as crashed.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY2(tool.readAllStandardOutput().startsWith("Recorded 3 of 3 transactions"), "the summary");
    QCOMPARE(QString::fromUtf8(tool.readAllStandardError()),
             QStringLiteral("accounting record: interrupted after line 4 of stdin: every line handed over before has "
                            "finished, none after it was read\n"));
    QCOMPARE(transactionsIn(ledgerPath(ledger, 0)).size(), 3);
}

// The last line is judged by the check the library makes before each
// transaction: both ends of the integrity line must be line feeds.
void TestAccountingTool::statusReportsWithoutChanging_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("lastLine");

    // What the last file ends with: transaction 8 and 2930. The intact row and the one without a
    // line feed both expect status to show this text in full.
    const QString integrity = QString::fromUtf8(signedIntegrityLine(2930, 8));
    QTest::newRow("intact") << Damage([](const QString&, const QString&) { return true; }) << 0
                            << QStringLiteral("passes the check: ") + integrity;
    QTest::newRow("torn") << Damage([](const QString& ledger, const QString&) {
        return chopBytes(ledgerPath(ledger, 2), 1);
    }) << 1 << QStringLiteral("fails the check");
    // The whole integrity line is there, but as the end of the header line.
    QTest::newRow("no line feed before the integrity line")
        << Damage([](const QString& ledger, const QString&) {
               const QString path = ledgerPath(ledger, 2);
               QByteArray bytes = TestSupport::readFile(path);
               // The last tailSize bytes are the integrity line with its final line feed. The byte
               // just before them is the line feed that ends the header, and taking it out joins
               // the two lines into one.
               bytes.remove(int(bytes.size()) - LedgerFormat::tailSize - 1, 1);
               return TestSupport::writeFile(path, bytes);
           })
        << 1
        << QStringLiteral("fails the check (the next transaction reports it and writes a fresh integrity line): "
                          "\"PROTOCOL;SERIAL;TRANSACTION NUMBER;Item;TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION")
            + integrity + QLatin1Char('"');
    QTest::newRow("zero byte for the final line feed") << Damage([](const QString& ledger, const QString&) {
        const QString path = ledgerPath(ledger, 2);
        QByteArray bytes = TestSupport::readFile(path);
        // The length stays the same and only the last byte differs, so a check of the file size
        // alone would let this pass.
        bytes[int(bytes.size()) - 1] = '\0';
        return TestSupport::writeFile(path, bytes);
    }) << 1 << QStringLiteral("fails the check");
}

void TestAccountingTool::statusReportsWithoutChanging()
{
    QFETCH(Damage, damage);
    QFETCH(int, exitCode);
    QFETCH(QString, lastLine);

    const TestSupport::LedgerDirectories dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(copyTree(pristine.root(), dir.root()));
    const QString ledger = dir.ledgerDirectory();
    const QString backup = dir.backupDirectory();
    QVERIFY(damage(ledger, backup));
    // Taken after the damage, so that the comparison at the end shows only what status itself did.
    const QMap<QString, QString> before = snapshot(dir.root());

    const Run run = runTool(
        {QStringLiteral("status"), QStringLiteral("--ledger-dir"), ledger, QStringLiteral("--backup-dir"), backup});
    QVERIFY2(run.exitCode == exitCode && !run.crashed, qPrintable(describe(run)));
    // Whatever the state of the last line, status still names the newest ledger file, its header,
    // the backup file and the counters. Only the verdict on the last line differs from row to row.
    for (const QString& expected :
         {ledgerPath(ledger, 2),
          QStringLiteral("PROTOCOL;SERIAL;TRANSACTION NUMBER;Item;TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION"),
          QDir(backup).filePath(QStringLiteral("secureBackup.bin")), QStringLiteral("transaction 8, total 29,30"),
          lastLine})
        QVERIFY2(run.out.contains(expected), qPrintable(expected + QStringLiteral(" missing in\n") + run.out));
    // Holds for the damaged rows too: status reports the bad line but leaves the repair to the
    // next transaction.
    QCOMPARE(snapshot(dir.root()), before);
}

void TestAccountingTool::statusShowsTheTotalNearItsCap_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<bool>("nearCap");

    // 90% of 2147483647 is 1932735282.3, so 1932735282 is still below the mark and 1932735283 is
    // the first whole number past it.
    QTest::newRow("at 90% of the cap") << 1932735282 << false;
    QTest::newRow("past 90% of the cap") << 1932735283 << true;
    QTest::newRow("at the cap") << std::numeric_limits<int>::max() << true;
}

// An operator has to start a new ledger before the cap refuses every sale:
// status shows a total past 90% of it, as a row and in its JSON, and as no
// problem (the ledger is sound).
void TestAccountingTool::statusShowsTheTotalNearItsCap()
{
    QFETCH(int, total);
    QFETCH(bool, nearCap);

    const TestSupport::LedgerDirectories dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString ledger = dir.ledgerDirectory();
    const QString backup = dir.backupDirectory();
    // A new ledger starts from the backup file's counters.
    QVERIFY(writeBackup(backup, BackupRecord::encode(total, 41)));
    // A sale of 0 opens the ledger and leaves the total exactly where the row put it. Even at the
    // cap it is accepted, since the total does not grow.
    const Run recorded = runTool(recordArguments(ledger, backup, serialNumber, QStringLiteral("Item")), "Tea\t0\n");
    QVERIFY2(recorded.exitCode == 0, qPrintable(describe(recorded)));

    const QStringList status{QStringLiteral("status"), QStringLiteral("--ledger-dir"), ledger,
                             QStringLiteral("--backup-dir"), backup};
    const Run text = runTool(status);
    QVERIFY2(text.exitCode == 0 && !text.crashed, qPrintable(describe(text)));
    const QString row = QStringLiteral("Total:            %1 has passed 90% of 21474836,47, the largest total a ledger "
                                       "can carry: once a sale would take it past that, every sale is refused; start "
                                       "a new ledger in time\n")
                            .arg(LedgerFormat::renderAmount(total));
    // Compares in both directions: the row must be there past the mark and be absent below it. The
    // check for "Total:" after it rules out the same row with another wording.
    QCOMPARE(text.out.contains(row), nearCap);
    QCOMPARE(text.out.contains(QStringLiteral("Total:")), nearCap);

    const Run json = runTool(status + QStringList{QStringLiteral("--json")});
    QVERIFY2(json.exitCode == 0, qPrintable(describe(json)));
    const QJsonObject report = jsonOf(json).object();
    // Compared as JSON values and not through toBool(), which would read an absent key as false.
    // The key has to be there in both cases.
    QCOMPARE(report.value(QStringLiteral("totalNearCap")), QJsonValue(nearCap));
    QCOMPARE(report.value(QStringLiteral("problems")).toArray().size(), 0);
}

void TestAccountingTool::demoRecordsAndContinuesItsLedger()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));

    // Without DIR the demo writes into ./accounting-demo.
    const Run first = runTool({QStringLiteral("demo")}, QByteArray(), dir.path());
    QVERIFY2(first.exitCode == 0 && !first.crashed, qPrintable(describe(first)));
    const QString demo = dir.filePath(QStringLiteral("accounting-demo"));
    const QString ledger = QDir(demo).filePath(QStringLiteral("ledger"));
    const QList<QByteArray> lines = TestSupport::fileLines(ledgerPath(ledger, 0));
    // More lines than a header, one transaction and an integrity line, so the demo has recorded
    // several sales.
    QVERIFY(lines.size() > 3);
    // The demo must show its ledger line by line just as it stands in the file.
    for (const QByteArray& line : lines)
        QVERIFY2(first.out.contains(QString::fromUtf8(line)), line.constData());
    QVERIFY2(first.out.contains(QStringLiteral("No problems found.")), qPrintable(first.out));
    QVERIFY(!first.out.contains(QStringLiteral("continues")));

    // Now the directory is named outright. It is the one the first run made, so the demo has to
    // find the ledger there and go on with it.
    const Run second = runTool({QStringLiteral("demo"), demo});
    QVERIFY2(second.exitCode == 0 && !second.crashed, qPrintable(describe(second)));
    QVERIFY2(second.out.contains(QStringLiteral("continues")), qPrintable(second.out));
    // Both runs record the same sales, so half the lines belong to each. The last number must
    // equal the number of lines, which shows that the second run went on counting and did not
    // start at 1 again.
    const int perRun = int(transactionsIn(ledgerPath(ledger, 0)).size()) / 2;
    QCOMPARE(transactionsIn(ledgerPath(ledger, 0)).last().number, 2 * perRun);
    QVERIFY2(second.out.contains(QStringLiteral("No problems found.")), qPrintable(second.out));
    const Run verified = runTool(verifyArguments(ledger, QDir(demo).filePath(QStringLiteral("backup")), false));
    QVERIFY2(verified.exitCode == 0, qPrintable(describe(verified)));
}

void TestAccountingTool::helpForEveryCommand_data()
{
    // Usage is compared with the start of the output, so nothing may be printed ahead of it.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");

    QTest::newRow("tool") << QStringList{QStringLiteral("--help")} << QStringLiteral("Usage: accounting <command>");
    QTest::newRow("help") << QStringList{QStringLiteral("help")} << QStringLiteral("Usage: accounting <command>");
    // Each command is asked in two ways, "record --help" and "help record", with the same usage
    // expected. The blank at the end of the pattern makes sure that the whole command name is
    // matched. A new command has to be added to this list.
    for (const char* command : {"record", "verify", "status", "export", "demo"}) {
        const QString name = QString::fromLatin1(command);
        QTest::newRow(command) << QStringList{name, QStringLiteral("--help")}
                               << QStringLiteral("Usage: accounting %1 ").arg(name);
        QTest::newRow(qPrintable(QStringLiteral("help ") + name))
            << QStringList{QStringLiteral("help"), name} << QStringLiteral("Usage: accounting %1 ").arg(name);
    }
}

void TestAccountingTool::helpForEveryCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);

    const Run run = runTool(arguments);
    QVERIFY2(run.exitCode == 0 && !run.crashed, qPrintable(describe(run)));
    QVERIFY2(run.out.startsWith(usage), qPrintable(run.out));
    // Help that was asked for is a result and not an error, so it belongs on standard output
    // alone.
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
}

// "@" in an argument stands for a scratch directory holding: ledger and
// backup (an intact pair), empty/, file (a plain file), and ledger and
// backup directories whose accounting.csv and secureBackup.bin are
// directories.
void TestAccountingTool::failuresGiveOneLineAndChangeNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // Makes a complete and valid record command line, which the rows below then spoil in a single
    // place.
    const auto record = [](const QString& ledger, const QString& backup) {
        return recordArguments(ledger, backup, QStringLiteral("Item|Qty"));
    };
    QTest::newRow("no command") << QStringList{} << QStringLiteral("missing command");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("audit")}
                                     << QStringLiteral("unknown command \"audit\"");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("verify"), QStringLiteral("--deep"),
                                                   QStringLiteral("@/ledger")}
                                    << QStringLiteral("deep");
    QTest::newRow("verify without directory")
        << QStringList{QStringLiteral("verify")} << QStringLiteral("missing argument");
    // Several directories are audited each on its own, so each needs its
    // own backup directory, or none does.
    QTest::newRow("verify two directories, one backup directory")
        << QStringList{QStringLiteral("verify"), QStringLiteral("--backup-dir"), QStringLiteral("@/empty"),
                       QStringLiteral("@/ledger"), QStringLiteral("@/empty")}
        << QStringLiteral("1 --backup-dir for 2 LEDGER_DIRs");
    QTest::newRow("verify missing directory") << QStringList{QStringLiteral("verify"), QStringLiteral("@/absent")}
                                              << QStringLiteral("@/absent does not exist");
    QTest::newRow("verify file as directory") << QStringList{QStringLiteral("verify"), QStringLiteral("@/file")}
                                              << QStringLiteral("@/file is not a directory");
    QTest::newRow("verify directory without ledger") << QStringList{QStringLiteral("verify"), QStringLiteral("@/empty")}
                                                     << QStringLiteral("no ledger files in @/empty");
    QTest::newRow("verify ledger file is a directory")
        << QStringList{QStringLiteral("verify"), QStringLiteral("@/badledger")}
        << QStringLiteral("cannot read @/badledger/accounting.csv");
    QTest::newRow("verify missing backup directory")
        << QStringList{QStringLiteral("verify"), QStringLiteral("--backup-dir"), QStringLiteral("@/absent"),
                       QStringLiteral("@/ledger")}
        << QStringLiteral("backup directory @/absent does not exist");
    QTest::newRow("verify backup file is a directory")
        << QStringList{QStringLiteral("verify"), QStringLiteral("--backup-dir"), QStringLiteral("@/badbackup"),
                       QStringLiteral("@/ledger")}
        << QStringLiteral("cannot read @/badbackup/secureBackup.bin");
    QTest::newRow("record without serial") << QStringList{QStringLiteral("record"),  QStringLiteral("--ledger-dir"),
                                                          QStringLiteral("@/empty"), QStringLiteral("--backup-dir"),
                                                          QStringLiteral("@/empty"), QStringLiteral("--separator"),
                                                          QStringLiteral("|"),       QStringLiteral("--headers"),
                                                          QStringLiteral("A")}
                                           << QStringLiteral("missing option --serial");
    QStringList longSeparator = record(QStringLiteral("@/empty"), QStringLiteral("@/empty"));
    // indexOf() looks for a whole element equal to "|", so it finds the value of the separator
    // option and not the headers "Item|Qty".
    longSeparator[longSeparator.indexOf(QStringLiteral("|"))] = QStringLiteral("||");
    QTest::newRow("record separator of two characters") << longSeparator << QStringLiteral("separator \"||\"");
    QStringList longSerial = record(QStringLiteral("@/empty"), QStringLiteral("@/empty"));
    longSerial[longSerial.indexOf(serialNumber)] = QStringLiteral("SN-0123456789ABC");
    QTest::newRow("record serial too long") << longSerial << QStringLiteral("serial number \"SN-0123456789ABC\"");
    QTest::newRow("record missing ledger directory") << record(QStringLiteral("@/absent"), QStringLiteral("@/empty"))
                                                     << QStringLiteral("ledger directory @/absent does not exist");
    // The parentheses matter: they append the path to the argument list. Without them the path
    // would go to the row as a column of its own and end up as the expected message.
    QTest::newRow("record missing input file")
        << (record(QStringLiteral("@/empty"), QStringLiteral("@/empty")) << QStringLiteral("@/absent.txt"))
        << QStringLiteral("cannot read @/absent.txt");
    QTest::newRow("record input is a directory")
        << (record(QStringLiteral("@/empty"), QStringLiteral("@/empty")) << QStringLiteral("@/ledger"))
        << QStringLiteral("cannot read @/ledger");
    QTest::newRow("status without backup directory")
        << QStringList{QStringLiteral("status"), QStringLiteral("--ledger-dir"), QStringLiteral("@/ledger")}
        << QStringLiteral("missing option --backup-dir");
    QTest::newRow("status ledger file is a directory")
        << QStringList{QStringLiteral("status"), QStringLiteral("--ledger-dir"), QStringLiteral("@/badledger"),
                       QStringLiteral("--backup-dir"), QStringLiteral("@/backup")}
        << QStringLiteral("cannot read @/badledger/accounting.csv");
    // The target is a plain file, so no directory can be made below it.
    QTest::newRow("demo into a file") << QStringList{QStringLiteral("demo"), QStringLiteral("@/file")}
                                      << QStringLiteral("cannot create directory @/file/ledger");
    QTest::newRow("help for an unknown command")
        << QStringList{QStringLiteral("help"), QStringLiteral("audit")} << QStringLiteral("no help for \"audit\"");
    QTest::newRow("verify with a findings limit that is no number")
        << QStringList{QStringLiteral("verify"), QStringLiteral("--max-findings"), QStringLiteral("many"),
                       QStringLiteral("@/ledger")}
        << QStringLiteral("--max-findings \"many\"");
    QTest::newRow("export in an unknown format") << QStringList{QStringLiteral("export"), QStringLiteral("--format"),
                                                                QStringLiteral("xlsx"), QStringLiteral("@/ledger")}
                                                 << QStringLiteral("--format \"xlsx\"");
    QTest::newRow("export directory without ledger") << QStringList{QStringLiteral("export"), QStringLiteral("@/empty")}
                                                     << QStringLiteral("no ledger files in @/empty");
    QTest::newRow("status ledger file is a directory, as JSON")
        << QStringList{QStringLiteral("status"),      QStringLiteral("--json"),       QStringLiteral("--ledger-dir"),
                       QStringLiteral("@/badledger"), QStringLiteral("--backup-dir"), QStringLiteral("@/backup")}
        << QStringLiteral("cannot read @/badledger/accounting.csv");
}

void TestAccountingTool::failuresGiveOneLineAndChangeNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const TestSupport::LedgerDirectories dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(copyTree(pristine.root(), dir.root()));
    QVERIFY(QDir(dir.root()).mkpath(QStringLiteral("empty")));
    QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("file")), "not a directory\n"));
    // mkpath() makes a directory with the name of the ledger file, and the next line does the same
    // for the backup file. Both paths then exist but can't be read as files.
    QVERIFY(QDir(dir.root()).mkpath(QStringLiteral("badledger/accounting.csv")));
    QVERIFY(QDir(dir.root()).mkpath(QStringLiteral("badbackup/secureBackup.bin")));
    // Done before the snapshot and the run, for the arguments and the message alike, so that an
    // expected message carries the real path the tool was given.
    for (QString& argument : arguments)
        argument.replace(QLatin1Char('@'), dir.root());
    message.replace(QLatin1Char('@'), dir.root());
    const QMap<QString, QString> before = snapshot(dir.root());

    const Run run = runTool(arguments);
    // 2 is the code for a command that could not be carried out at all, apart from the 1 that
    // verify, record and status give when they ran and found something wrong.
    QVERIFY2(run.exitCode == 2 && !run.crashed, qPrintable(describe(run)));
    // Exactly one line feed, at the very end: one complete line and no usage text after it.
    QVERIFY2(run.err.endsWith(QLatin1Char('\n')) && run.err.count(QLatin1Char('\n')) == 1, qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // The failed command may leave nothing behind, neither a new ledger file in empty/ nor a
    // half-made demo directory.
    QCOMPARE(snapshot(dir.root()), before);
}

// Makes a main() with a QCoreApplication, so the test needs no display. The moc include after it
// is required because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestAccountingTool)
#include "tst_accountingtool.moc"
