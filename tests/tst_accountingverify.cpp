// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accountingauditsupport.h"
#include "accountingtoolsupport.h"
#include "ledgerdirectories.h"
#include "progressline.h"
#include "testsupport.h"

#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <recorder.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;
using AccountingPrivate::Recorder;

// accounting verify at device scale, run as an auditor and a field
// technician run it: tampering of every sort against a ledger the library
// wrote, the tails an interrupted write leaves (and the library's report of
// them), names the discovery reads otherwise, huge indexes and thousands of
// files, and what the report lists, counts and leaves out.
class TestAccountingVerify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void tampering_data();
    void tampering();
    void lastBatchGoneIsWhatAPowerCutLeaves_data();
    void lastBatchGoneIsWhatAPowerCutLeaves();
    void accidentsAndTampering_data();
    void accidentsAndTampering();
    void nameThatIsNotUtf8();
    void interruptedWrites_data();
    void interruptedWrites();
    void tornBatch_data();
    void tornBatch();
    void fileNames_data();
    void fileNames();
    void missingFilesAreRanges_data();
    void missingFilesAreRanges();
    void findingsLimitCountsTheRest();
    void quietAndSeveralDirectories();
    void progressShowsRateAndTimeLeft_data();
    void progressShowsRateAndTimeLeft();
    void saltMismatchIsSaidOnce();

private:
    TestSupport::LedgerDirectories pristine;
};

using namespace AccountingAuditSupport;
using namespace AccountingToolSupport;

void TestAccountingVerify::initTestCase()
{
    const QString problem = recordAuditLedger(pristine);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

namespace {

QSet<QString> severitiesOf(const QJsonDocument& report)
{
    QSet<QString> severities;
    const QJsonArray array = report.object().value(QStringLiteral("findings")).toArray();
    for (const auto& value : array)
        severities.insert(value.toObject().value(QStringLiteral("severity")).toString());
    return severities;
}

// Removes a tree at the end of the scope it is made in.
struct RemovedAtEnd
{
    QByteArray path;
    ~RemovedAtEnd() { removeTree(path); }
};

} // namespace

// Each row damages the ledger the way someone would who wants a sale gone, a
// number changed or a line of another till passed off as this one's, and
// lists what verify must say: kind, place and severity.
void TestAccountingVerify::tampering_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");

    const QString warning = QStringLiteral("warning");
    const QString notice = QStringLiteral("notice");
    const auto signature = QStringLiteral("transaction-signature");
    const auto numbering = QStringLiteral("numbering");
    const auto total = QStringLiteral("running-total");
    const auto serial = QStringLiteral("serial-number");

    QTest::newRow("edit: an amount") << Damage([](const QString& ledger, const QString&) {
        return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) { lines[2].replace(";320;", ";30;"); });
    }) << QStringList() << QStringList{at(total, file0, 3), at(signature, file0, 3)};

    QTest::newRow("delete: a transaction line") << Damage([](const QString& ledger, const QString&) {
        return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) { lines.removeAt(3); });
    }) << QStringList() << QStringList{at(numbering, file0, 4), at(total, file0, 4)};

    // Signed with the device's salt: only the chain can tell.
    QTest::newRow("insert: a signed line") << Damage([](const QString& ledger, const QString&) {
        return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) {
            lines.insert(3, transactionLine(serialNumber, 3, QStringLiteral("Tip;1;"), 500, totalOf(lines[2]) + 500));
        });
    }) << QStringList() << QStringList{at(numbering, file0, 5), at(total, file0, 5)};

    // One finding for the pair, not three numbering and three total breaks.
    QTest::newRow("swap: two lines") << Damage([](const QString& ledger, const QString&) {
        return editLines(ledgerPath(ledger, 1), [](QList<QByteArray>& lines) { lines.swapItemsAt(1, 2); });
    }) << QStringList() << QStringList{at(QStringLiteral("line-order"), file1, 2)};

    // The first sale of accounting.csv moved below the fourth: one finding.
    QTest::newRow("move: a line further down") << Damage([](const QString& ledger, const QString&) {
        return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) { lines.move(1, 4); });
    }) << QStringList() << QStringList{at(QStringLiteral("line-order"), file0, 2)};

    QTest::newRow("duplicate: a line") << Damage([](const QString& ledger, const QString&) {
        return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) { lines.insert(3, lines[2]); });
    }) << QStringList() << QStringList{at(numbering, file0, 4), at(total, file0, 4)};

    // The last sale of accounting.csv moved to the head of the next file.
    QTest::newRow("move: a line across files") << Damage([](const QString& ledger, const QString&) {
        QList<QByteArray> first = linesOf(ledgerPath(ledger, 0));
        QList<QByteArray> second = linesOf(ledgerPath(ledger, 1));
        second.insert(1, first.takeAt(6));
        return writeLines(ledgerPath(ledger, 0), first) && writeLines(ledgerPath(ledger, 1), second);
    }) << QStringList()
                                               << QStringList{at(QStringLiteral("integrity-counters"), file0, 7),
                                                              at(numbering, file1, 2), at(total, file1, 2)};

    // A file that ends on a genuine sale is a batch cut short after that
    // line, or an end cut off: the numbers the next file skips are what the
    // rest of such a batch used up, or lines removed. Not silent: a warning.
    QTest::newRow("truncate: the end of an older file")
        << Damage([](const QString& ledger, const QString&) {
               return editLines(ledgerPath(ledger, 1), [](QList<QByteArray>& lines) { lines = lines.mid(0, 3); });
           })
        << QStringList()
        << QStringList{at(QStringLiteral("file-end"), file1, 3, notice), at(numbering, file2, 2, warning)};

    // Cut off further back than a batch reaches: an error again.
    QTest::newRow("truncate: the newest file's end, more than a batch")
        << Damage([](const QString& ledger, const QString& backup) {
               return editLines(ledgerPath(ledger, 2), [](QList<QByteArray>& lines) { lines = lines.mid(0, 2); })
                   && writeBackup(backup, 11 + 129, totalOf(linesOf(ledgerPath(ledger, 2)).at(1)) + 129 * 100);
           })
        << QStringList()
        << QStringList{at(QStringLiteral("backup"), backupName, 0), at(QStringLiteral("file-end"), file2, 2, notice)};

    QTest::newRow("foreign serial: a line of another till, same number and total")
        << Damage([](const QString& ledger, const QString&) {
               return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) {
                   const LedgerFormat::TransactionFields fields = fieldsOf(lines[5]);
                   lines[5] = transactionLine(otherSerial, fields.transactionNumber.toInt(),
                                              QStringLiteral("Refund espresso;-1;"), fields.taxableAmount.toInt(),
                                              fields.totalTaxable.toInt());
               });
           })
        << QStringList() << QStringList{at(serial, file0, 6)};

    QTest::newRow("foreign serial: another till's file, counters matching") << Damage(
        [](const QString& ledger, const QString&) {
            const QList<QByteArray> lines = linesOf(ledgerPath(ledger, 2));
            const int before = totalOf(linesOf(ledgerPath(ledger, 1)).at(4));
            return writeLines(ledgerPath(ledger, 2),
                              {lines[0], transactionLine(otherSerial, 11, QStringLiteral("Donut"), 310, before + 310),
                               transactionLine(otherSerial, 12, QStringLiteral("Cookie"), 290, before + 600),
                               integrityLine(otherSerial, 12, before + 600)});
        }) << QStringList() << QStringList{at(serial, file2, 2), at(serial, file2, 3), at(serial, file2, 4)};

    QStringList everyLine;
    for (const auto& file : {qMakePair(file0, 8), qMakePair(file1, 6), qMakePair(file2, 4)}) {
        for (int line = 2; line <= file.second; ++line)
            everyLine << at(serial, file.first, line);
    }
    QTest::newRow("foreign serial: the device's serial asserted")
        << Damage([](const QString&, const QString&) { return true; })
        << QStringList{QStringLiteral("--serial"), otherSerial} << everyLine;

    QTest::newRow("rolled-back backup") << Damage([](const QString& ledger, const QString& backup) {
        return writeBackup(backup, 10, totalOf(linesOf(ledgerPath(ledger, 1)).at(4)));
    }) << QStringList() << QStringList{at(QStringLiteral("backup"), backupName, 0)};

    // Ahead in number, but counters no ledger can carry.
    QTest::newRow("backup with counters out of range")
        << Damage([](const QString&, const QString& backup) { return writeBackup(backup, 14, -1000000000); })
        << QStringList() << QStringList{at(QStringLiteral("backup"), backupName, 0)};

    // Further ahead of a ledger that ends well than one batch of requests
    // can carry: lines were removed and an older integrity line put back.
    QTest::newRow("backup ahead of the ledger by more than a batch")
        << Damage([](const QString& ledger, const QString& backup) {
               return writeBackup(backup, 12 + Recorder::maxBatchRequests + 1,
                                  totalOf(linesOf(ledgerPath(ledger, 2)).at(2)) + 100);
           })
        << QStringList() << QStringList{at(QStringLiteral("backup"), backupName, 0, warning)};

    // An edited sale with a report inserted below it, as if the library had
    // found a torn line there.
    QTest::newRow("forged report: below an edited line")
        << Damage([](const QString& ledger, const QString&) {
               return editLines(ledgerPath(ledger, 2), [](QList<QByteArray>& lines) {
                   lines[2].replace(";290;", ";29;");
                   lines.insert(3, LedgerFormat::corruptionReport.toUtf8());
               });
           })
        << QStringList()
        << QStringList{at(QStringLiteral("corruption-report"), file2, 4), at(total, file2, 3), at(signature, file2, 3)};

    // A sale removed and a report put in its place: the report quotes a
    // genuine line, as after a power cut, but the integrity line below it
    // shows a sale the ledger no longer has. A batch cut short right after
    // that line, then repaired, leaves the same: a warning.
    QTest::newRow("forged report: in place of a removed line")
        << Damage([](const QString& ledger, const QString&) {
               return editLines(ledgerPath(ledger, 2),
                                [](QList<QByteArray>& lines) { lines[2] = LedgerFormat::corruptionReport.toUtf8(); });
           })
        << QStringList()
        << QStringList{at(QStringLiteral("corruption-report"), file2, 3, notice), at(numbering, file2, 4, warning)};
}

void TestAccountingVerify::tampering()
{
    QFETCH(Damage, damage);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);

    Scratch scratch(pristine.root());
    QVERIFY(scratch.valid);
    QVERIFY(damage(scratch.ledger, scratch.backup));
    const Run run = runTool(verifyArguments(scratch.ledger, scratch.backup) + arguments);
    QVERIFY2(run.exitCode == 1 && !run.crashed, qPrintable(describe(run)));
    expected.sort();
    QCOMPARE(findingsOf(jsonOf(run)), expected);
}

// The backup file is written before a batch's lines, so a power cut between
// the two leaves it ahead of the ledger by up to one batch. Removing the last
// sales of the newest file leaves the same: verify says what it sees as a
// notice and cannot call it tampering.
void TestAccountingVerify::lastBatchGoneIsWhatAPowerCutLeaves_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QStringList>("expected");

    const QString notice = QStringLiteral("notice");
    QTest::newRow("truncate: the last sale of the newest file")
        << Damage([](const QString& ledger, const QString&) {
               return editLines(ledgerPath(ledger, 2), [](QList<QByteArray>& lines) { lines = lines.mid(0, 2); });
           })
        << QStringList{at(QStringLiteral("backup"), backupName, 0, notice),
                       at(QStringLiteral("file-end"), file2, 2, notice)};
    QTest::newRow("backup ahead by two sales") << Damage([](const QString& ledger, const QString& backup) {
        return writeBackup(backup, 14, totalOf(linesOf(ledgerPath(ledger, 2)).at(2)) + 100);
    }) << QStringList{at(QStringLiteral("backup"), backupName, 0, notice)};
    QTest::newRow("backup ahead by a whole batch") << Damage([](const QString& ledger, const QString& backup) {
        return writeBackup(backup, 12 + Recorder::maxBatchRequests, totalOf(linesOf(ledgerPath(ledger, 2)).at(2)));
    }) << QStringList{at(QStringLiteral("backup"), backupName, 0, notice)};
}

void TestAccountingVerify::lastBatchGoneIsWhatAPowerCutLeaves()
{
    QFETCH(Damage, damage);
    QFETCH(QStringList, expected);

    Scratch scratch(pristine.root());
    QVERIFY(scratch.valid);
    QVERIFY(damage(scratch.ledger, scratch.backup));
    const Run run = runTool(verifyArguments(scratch.ledger, scratch.backup));
    QVERIFY2(run.exitCode == 0 && !run.crashed, qPrintable(describe(run)));
    expected.sort();
    QCOMPARE(findingsOf(jsonOf(run)), expected);
}

namespace {
using ReportCheck = std::function<QString(const QJsonObject& report, const QString& text)>;

const QByteArray byteOrderMark = "\xEF\xBB\xBF";

// A ledger file of these lines, each ended by a line feed, the last one
// only when lineFeedAtEnd.
bool writeFileOf(const QString& path, const QList<QByteArray>& lines, bool lineFeedAtEnd = true)
{
    QByteArray content = lines.join('\n');
    if (lineFeedAtEnd)
        content += '\n';
    return TestSupport::writeFile(path, content);
}

QByteArray withCrLf(QByteArray content)
{
    return content.replace("\n", "\r\n");
}

// "" when the finding of that kind at that line holds expected.key == value.
QString findingValue(const QJsonObject& report, const QString& kind, int line, const QString& side, const QString& key,
                     const QJsonValue& value)
{
    for (const auto& item : report.value(QStringLiteral("findings")).toArray()) {
        const QJsonObject finding = item.toObject();
        if (finding.value(QStringLiteral("kind")).toString() == kind
            && finding.value(QStringLiteral("line")).toInt() == line) {
            const QJsonValue shown = key.isEmpty() ? finding.value(side) : finding.value(side).toObject().value(key);
            return shown == value ? QString()
                                  : QStringLiteral("%1 at line %2: %3.%4 is %5, not %6")
                                        .arg(kind)
                                        .arg(line)
                                        .arg(side, key, QString::fromUtf8(QJsonDocument(QJsonArray{shown}).toJson()),
                                             QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson()));
        }
    }
    return QStringLiteral("no %1 finding at line %2").arg(kind).arg(line);
}
} // namespace

Q_DECLARE_METATYPE(ReportCheck)

// Each row is a state an earlier audit misjudged, or a copy that hid the
// ledger behind its own damage: what verify must say of it (kind, place and
// severity, nothing more), what it keeps (the ledger's end and the lines it
// counts), and, where a row needs it, one value of a finding or the report.
void TestAccountingVerify::accidentsAndTampering_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<bool>("withBackup");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("lastNumber");
    QTest::addColumn<int>("transactionLines");
    QTest::addColumn<ReportCheck>("check");

    const QString warning = QStringLiteral("warning");
    const QString notice = QStringLiteral("notice");
    const ReportCheck nothingMore([](const QJsonObject&, const QString&) { return QString(); });

    // Replacing the line feed in front of the integrity line merges the last
    // sale into it. A line cut short by an interrupted write never has a
    // line feed after it (unless the library's report follows), so this is
    // damage, and the sale is not silently dropped from the count. (The
    // backup file, one sale past what is left, is what a power cut before a
    // batch's lines leaves as well: a notice.)
    QTest::newRow("the line feed before the newest integrity line replaced")
        << Damage([](const QString& ledger, const QString&) {
               return editLines(ledgerPath(ledger, 2),
                                [](QList<QByteArray>& lines) { lines[2] += 'X' + lines.takeLast(); });
           })
        << true
        << QStringList{at(QStringLiteral("unknown-line"), file2, 3), at(QStringLiteral("file-end"), file2, 3),
                       at(QStringLiteral("backup"), backupName, 0, notice)}
        << 11 << 11 << nothingMore;

    // The same in an older file, its last sale's amount edited first.
    QTest::newRow("an older file's last sale edited, its integrity line's line feed replaced")
        << Damage([](const QString& ledger, const QString&) {
               return editLines(ledgerPath(ledger, 1), [](QList<QByteArray>& lines) {
                   lines[4].replace(";700;", ";70;");
                   lines[4] += '#' + lines.takeLast();
               });
           })
        << true
        << QStringList{at(QStringLiteral("unknown-line"), file1, 5), at(QStringLiteral("file-end"), file1, 5),
                       at(QStringLiteral("numbering"), file2, 2), at(QStringLiteral("running-total"), file2, 2)}
        << 12 << 11 << nothingMore;

    // A cut first transaction whose signature shows two of its eight digits
    // is no signature that fails: nothing here says "another salt".
    QTest::newRow("the only signature that of a first transaction cut short")
        << Damage([](const QString& ledger, const QString&) {
               const QByteArray line = transactionLine(
                   serialNumber, 1, QStringLiteral("Lemon tart with cream, slice, and a note"), 300, 300);
               for (int index = 1; index < 3; ++index)
                   QFile::remove(ledgerPath(ledger, index));
               return writeFileOf(ledgerPath(ledger, 0), {headerLine(QStringLiteral("Item")), line.chopped(6)}, false);
           })
        << false << QStringList{at(QStringLiteral("file-end"), file0, 2, notice)} << 0 << 0
        << ReportCheck([](const QJsonObject& report, const QString&) {
               return report.value(QStringLiteral("kindCounts")).toObject().contains(QStringLiteral("salt-mismatch"))
                   ? QStringLiteral("salt-mismatch reported")
                   : QString();
           });

    // Past 9,999,999 an integrity line shows a number's last seven digits;
    // with accounting.csv gone, nothing before tells the others, and the
    // sale in the next file does (a file of a header and its integrity line
    // only: the host's columns changed again before any sale).
    const int big = 12345687;
    QTest::newRow("an integrity line past 9,999,999, the first file missing, a sale after it")
        << Damage([big](const QString& ledger, const QString& backup) {
               for (int index = 0; index < 3; ++index)
                   QFile::remove(ledgerPath(ledger, index));
               return writeFileOf(ledgerPath(ledger, 1),
                                  {headerLine(QStringLiteral("Item")), integrityLine(serialNumber, big, 5000)})
                   && writeFileOf(ledgerPath(ledger, 2),
                                  {headerLine(QStringLiteral("Item|Qty")),
                                   transactionLine(serialNumber, big + 1, QStringLiteral("Tea;1"), 200, 5200),
                                   integrityLine(serialNumber, big + 1, 5200)})
                   && writeBackup(backup, big + 1, 5200);
           })
        << true << QStringList{at(QStringLiteral("missing-file"), file0, 0)} << big + 1 << 1 << nothingMore;
    // With no line after it, the backup file tells the number.
    QTest::newRow("an integrity line past 9,999,999, the first file missing, no sale after it")
        << Damage([big](const QString& ledger, const QString& backup) {
               for (int index = 0; index < 3; ++index)
                   QFile::remove(ledgerPath(ledger, index));
               return writeFileOf(ledgerPath(ledger, 1),
                                  {headerLine(QStringLiteral("Item")), integrityLine(serialNumber, big, 5000)})
                   && writeBackup(backup, big, 5000);
           })
        << true << QStringList{at(QStringLiteral("missing-file"), file0, 0)} << big << 0
        << ReportCheck([](const QJsonObject& report, const QString&) {
               return report.value(QStringLiteral("lastTransactionNumberByLastDigits")).toBool()
                   ? QStringLiteral("the number is settled by the backup file, yet said to be known by its digits")
                   : QString();
           });

    // The first sale after the files before went, torn over the only
    // integrity line there is: the rest of that line shows the counters
    // the ledger starts from, and the next sale is checked against them.
    QTest::newRow("the first sale torn over the only integrity line, the first files missing")
        << Damage([](const QString& ledger, const QString& backup) {
               for (int index = 0; index < 3; ++index)
                   QFile::remove(ledgerPath(ledger, index));
               QByteArray torn = integrityLine(serialNumber, 40, 9000);
               torn.replace(0, 6, "A;SN-0");
               return writeFileOf(ledgerPath(ledger, 1),
                                  {headerLine(QStringLiteral("Item")), torn, reportLine(),
                                   transactionLine(serialNumber, 43, QStringLiteral("Tea"), 100, 9100)})
                   && writeBackup(backup, 43, 9100);
           })
        << true
        << QStringList{at(QStringLiteral("missing-file"), file0, 0),
                       at(QStringLiteral("corruption-report"), file1, 3, notice),
                       at(QStringLiteral("numbering"), file1, 4, warning),
                       at(QStringLiteral("file-end"), file1, 4, notice)}
        << 43 << 1 << ReportCheck([](const QJsonObject&, const QString& text) {
               return text.contains(QStringLiteral("shows the counters the ledger starts from (transaction 40, total "
                                                   "90,00)"))
                   ? QString()
                   : QStringLiteral("the counters the torn line shows are not named");
           });

    // The library takes such a header for another one; the audit names the
    // mark and audits the file without it.
    QTest::newRow("a byte order mark before a header") << Damage([](const QString& ledger, const QString&) {
        return TestSupport::writeFile(ledgerPath(ledger, 1),
                                      byteOrderMark + TestSupport::readFile(ledgerPath(ledger, 1)));
    }) << true << QStringList{at(QStringLiteral("byte-order-mark"), file1, 0, warning)}
                                                       << 12 << 12 << nothingMore;

    // After the number a line cut short used up, 13 is due (or one the rest
    // of its batch may have used, a warning); the total before the sale is
    // not known, so no running total is checked against one.
    QTest::newRow("a number used up, then a sale further on than a batch reaches")
        << Damage([](const QString& ledger, const QString& backup) {
               QList<QByteArray> lines = linesOf(ledgerPath(ledger, 2));
               lines = {lines[0],
                        lines[1],
                        "A;SN-0042;12;Brow",
                        reportLine(),
                        transactionLine(serialNumber, 200, QStringLiteral("Cake"), 100, 9000),
                        integrityLine(serialNumber, 200, 9000)};
               return writeLines(ledgerPath(ledger, 2), lines) && writeBackup(backup, 200, 9000);
           })
        << true
        << QStringList{at(QStringLiteral("corruption-report"), file2, 4, notice),
                       at(QStringLiteral("numbering"), file2, 5)}
        << 200 << 12 << ReportCheck([](const QJsonObject& report, const QString&) {
               return findingValue(report, QStringLiteral("numbering"), 5, QStringLiteral("expected"),
                                   QStringLiteral("transactionNumber"), 13);
           });
    QTest::newRow("a number used up, then a sale a batch's rest could follow")
        << Damage([](const QString& ledger, const QString& backup) {
               QList<QByteArray> lines = linesOf(ledgerPath(ledger, 2));
               lines = {lines[0],
                        lines[1],
                        "A;SN-0042;12;Brow",
                        reportLine(),
                        transactionLine(serialNumber, 14, QStringLiteral("Cake"), 100, 9000),
                        integrityLine(serialNumber, 14, 9000)};
               return writeLines(ledgerPath(ledger, 2), lines) && writeBackup(backup, 14, 9000);
           })
        << true
        << QStringList{at(QStringLiteral("corruption-report"), file2, 4, notice),
                       at(QStringLiteral("numbering"), file2, 5, warning)}
        << 14 << 12 << nothingMore;

    // A serial number of several bytes per character, and no integrity line
    // (it does not fit one): each sale is appended after a report, and the
    // last one was cut inside the serial number's second byte of "É".
    QTest::newRow("a cut inside a multibyte serial number")
        << Damage([](const QString& ledger, const QString& backup) {
               const QString serial = QStringLiteral("CAF\u00c9-1");
               for (int index = 1; index < 3; ++index)
                   QFile::remove(ledgerPath(ledger, index));
               return writeFileOf(ledgerPath(ledger, 0),
                                  {headerLine(QStringLiteral("Item")), reportLine(),
                                   transactionLine(serial, 1, QStringLiteral("Tea"), 100, 100), reportLine(),
                                   transactionLine(serial, 2, QStringLiteral("Cake"), 100, 200), reportLine(),
                                   "A;CAF\xc3"},
                                  false)
                   && writeBackup(backup, 3, 300);
           })
        << true
        << QStringList{at(QStringLiteral("corruption-report"), file0, 2, notice),
                       at(QStringLiteral("corruption-report"), file0, 4, notice),
                       at(QStringLiteral("corruption-report"), file0, 6, notice),
                       at(QStringLiteral("file-end"), file0, 7, notice)}
        << 2 << 2 << nothingMore;

    // Such a name is kept byte for byte; in JSON its byte reads as the
    // escape Python's os.fsdecode() gives it.
    QTest::newRow("an entry whose name is not UTF-8")
        << Damage([](const QString& ledger, const QString&) {
               const QByteArray path = QFile::encodeName(ledger) + "/accounting\xe9.csv";
               const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
               return fd != -1 && ::close(fd) == 0;
           })
        << true
        << QStringList{at(QStringLiteral("stray-file"),
                          QStringLiteral("accounting") + QChar(0xDCE9) + QStringLiteral(".csv"), 0, warning)}
        << 12 << 12 << nothingMore;

    // Copied in text mode: one finding per file, and the ledger audited as
    // the copy in binary mode reads.
    QTest::newRow("copied with CR LF line endings")
        << Damage([](const QString& ledger, const QString&) {
               for (int index = 0; index < 3; ++index) {
                   if (!TestSupport::writeFile(ledgerPath(ledger, index),
                                               withCrLf(TestSupport::readFile(ledgerPath(ledger, index)))))
                       return false;
               }
               return true;
           })
        << true
        << QStringList{at(QStringLiteral("line-endings"), file0, 0, warning),
                       at(QStringLiteral("line-endings"), file1, 0, warning),
                       at(QStringLiteral("line-endings"), file2, 0, warning)}
        << 12 << 12 << nothingMore;
    QTest::newRow("copied by an editor: a byte order mark and CR LF")
        << Damage([](const QString& ledger, const QString&) {
               return TestSupport::writeFile(ledgerPath(ledger, 0),
                                             byteOrderMark + withCrLf(TestSupport::readFile(ledgerPath(ledger, 0))));
           })
        << true
        << QStringList{at(QStringLiteral("byte-order-mark"), file0, 0, warning),
                       at(QStringLiteral("line-endings"), file0, 0, warning)}
        << 12 << 12 << nothingMore;

    // No finding to make, but the report says what it could not see.
    QTest::newRow("the newest file removed, no backup directory") << Damage([](const QString& ledger, const QString&) {
        return QFile::remove(ledgerPath(ledger, 2));
    }) << false << QStringList() << 10 << 10 << ReportCheck([](const QJsonObject& report, const QString& text) {
        const QJsonArray unchecked = report.value(QStringLiteral("unchecked")).toArray();
        if (unchecked.size() != 1 || !unchecked.first().toString().contains(QStringLiteral("against the backup file")))
            return QStringLiteral("unchecked does not name the backup file");
        if (!text.contains(QStringLiteral("\nNot checked: the end of the ledger against the backup file")))
            return QStringLiteral("the text report does not say what was not checked");
        return QString();
    });

    // The device logged a failed write: the gap it may explain names it.
    const QByteArray failedSync =
        "Thu Dec 24 10:00:01 2026 [ bool FilesManager::writeToCSV(const QString&) ] : Input/output error";
    QTest::newRow("a gap in the numbering, a failed write logged")
        << Damage([failedSync](const QString& ledger, const QString&) {
               return editLines(ledgerPath(ledger, 0), [](QList<QByteArray>& lines) { lines.removeAt(4); })
                   && TestSupport::writeFile(QDir(ledger).filePath(QStringLiteral("accounting.errors")),
                                             failedSync + '\n');
           })
        << true << QStringList{at(QStringLiteral("numbering"), file0, 5), at(QStringLiteral("running-total"), file0, 5)}
        << 12 << 11 << ReportCheck([failedSync](const QJsonObject& report, const QString& text) {
               const QString entry = QString::fromUtf8(failedSync);
               QString problem = findingValue(report, QStringLiteral("numbering"), 5, QStringLiteral("errorLogEntry"),
                                              QString(), entry);
               if (!problem.isEmpty())
                   return problem;
               return text.contains(QStringLiteral("  the error log says: ") + entry)
                   ? QString()
                   : QStringLiteral("the text report does not quote the error log");
           });
    // A file the library left because it could not grow any more.
    QTest::newRow("a file left without its integrity line, the reason logged")
        << Damage([](const QString& ledger, const QString&) {
               const QByteArray entry = "Thu Dec 24 10:00:01 2026 [ bool FilesManager::writeToCSV(const QString&) ] "
                                        ": csv file "
                   + QFile::encodeName(ledgerPath(ledger, 1))
                   + " cannot grow any more: closed, the next request starts a new file";
               return editLines(ledgerPath(ledger, 1), [](QList<QByteArray>& lines) { lines.removeLast(); })
                   && TestSupport::writeFile(QDir(ledger).filePath(QStringLiteral("accounting.errors")), entry + '\n');
           })
        << true << QStringList{at(QStringLiteral("file-end"), file1, 5, notice)} << 12 << 12
        << ReportCheck([](const QJsonObject& report, const QString&) {
               const QJsonArray findings = report.value(QStringLiteral("findings")).toArray();
               return findings.first()
                          .toObject()
                          .value(QStringLiteral("errorLogEntry"))
                          .toString()
                          .contains(QStringLiteral("cannot grow any more"))
                   ? QString()
                   : QStringLiteral("the file-end finding does not name the logged reason");
           });
}

void TestAccountingVerify::accidentsAndTampering()
{
    QFETCH(Damage, damage);
    QFETCH(bool, withBackup);
    QFETCH(QStringList, expected);
    QFETCH(int, lastNumber);
    QFETCH(int, transactionLines);
    QFETCH(ReportCheck, check);

    Scratch scratch(pristine.root());
    QVERIFY(scratch.valid);
    QVERIFY(damage(scratch.ledger, scratch.backup));
    QStringList arguments{QStringLiteral("verify"), QStringLiteral("--max-findings"), QStringLiteral("0")};
    if (withBackup)
        arguments << QStringLiteral("--backup-dir") << scratch.backup;
    arguments << scratch.ledger;
    const Run json = runTool(QStringList(arguments) << QStringLiteral("--json"));
    const Run text = runTool(arguments);
    QVERIFY2(!json.crashed && json.exitCode != 2, qPrintable(describe(json)));
    const QJsonObject report = jsonOf(json).object();
    expected.sort();
    QCOMPARE(findingsOf(jsonOf(json)), expected);
    const bool passes = std::all_of(expected.cbegin(), expected.cend(),
                                    [](const QString& finding) { return finding.endsWith(QLatin1String(" notice")); });
    QCOMPARE(json.exitCode, passes ? 0 : 1);
    QCOMPARE(text.exitCode, json.exitCode);
    QCOMPARE(report.value(QStringLiteral("lastTransactionNumber")).toInt(-1), lastNumber);
    QCOMPARE(report.value(QStringLiteral("transactionLines")).toInt(-1), transactionLines);
    const QString problem = check(report, text.out);
    QVERIFY2(problem.isEmpty(), qPrintable(problem + QLatin1Char('\n') + json.out.left(3000)));
}

// A directory copied under a name that is not UTF-8 is audited as any
// other; the shell passes the name's bytes, which QProcess could not (and,
// in a cross build's test run, starts the tool through the emulator there).
void TestAccountingVerify::nameThatIsNotUtf8()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QByteArray name = QFile::encodeName(dir.path()) + "/caisse-\xe9t\xe9";
    QVERIFY(::mkdir(name.constData(), 0700) == 0);
    const RemovedAtEnd removed{name};
    const QByteArray file0Bytes = TestSupport::readFile(ledgerPath(pristine.ledgerDirectory(), 0));
    const QByteArray file = name + "/accounting.csv";
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY(fd != -1);
    QCOMPARE(::write(fd, file0Bytes.constData(), size_t(file0Bytes.size())), ssize_t(file0Bytes.size()));
    ::close(fd);
    QProcess shell;
    shell.setWorkingDirectory(dir.path());
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("exec ${ACCOUNTING_QEMU:+\"$ACCOUNTING_QEMU\"} \"$0\" verify --json "
                                "\"$(printf 'caisse-\\351t\\351')\""),
                 QStringLiteral(ACCOUNTING_TOOL_PATH)});
    QVERIFY(shell.waitForFinished(-1));
    const QByteArray out = shell.readAllStandardOutput();
    QVERIFY2(shell.exitCode() == 0, out.constData());
    const QJsonObject report = QJsonDocument::fromJson(out).object();
    QCOMPARE(report.value(QStringLiteral("ledgerDirectory")).toString(),
             QStringLiteral("caisse-") + QChar(0xDCE9) + QLatin1Char('t') + QChar(0xDCE9));
    // Only the file's own end: its successors are not there.
    QCOMPARE(report.value(QStringLiteral("files")).toArray().size(), 1);
    QCOMPARE(report.value(QStringLiteral("lastTransactionNumber")).toInt(), 6);
}

namespace {
// The write the library makes for the next sale, taken from a real one: the
// newest file before and after the tool recorded it. X is where the verified
// integrity line stood, which the transaction line is written over.
struct NextWrite
{
    QByteArray before;
    QByteArray after;
    int at = 0;
    QByteArray transaction; // without its line feed
    QByteArray integrity;   // the new integrity line, without its line feed
};

using Tear = std::function<QByteArray(const NextWrite&)>;

// Seven fields or more, "A" first, integers where the number, the amount and
// the total stand, and 8 hex digits last: the shape of a whole line.
bool looksLikeWholeTransactionLine(const QByteArray& line)
{
    static const QRegularExpression shape(
        QStringLiteral("^A;[^;]*;(0|-?[1-9][0-9]*);.*;(0|-?[1-9][0-9]*);(0|-?[1-9][0-9]*);[0-9a-f]{8}$"));
    return shape.match(QString::fromUtf8(line)).hasMatch();
}

// The state a write stopped after count bytes leaves: what it wrote over the
// old bytes, which stay where it did not reach.
QByteArray writtenPartly(const QByteArray& file, int offset, const QByteArray& bytes, int count)
{
    QByteArray state = file;
    const QByteArray part = bytes.left(count);
    if (state.size() < offset + part.size())
        state.resize(offset + part.size());
    state.replace(offset, part.size(), part);
    return state;
}
} // namespace

Q_DECLARE_METATYPE(Tear)

// Tails an interrupted write leaves, built from the bytes of a real write of
// the library: its transaction line over the last integrity line, then the
// new integrity line after it, each stopped part way. Before the next start
// the file ends badly; after it the library has reported the tail and
// carried on. Neither loses anything acknowledged: notices only, both times,
// and the backup file (written before the ledger) agrees with the end.
void TestAccountingVerify::interruptedWrites_data()
{
    QTest::addColumn<Tear>("tear");
    QTest::addColumn<bool>("numberUsedUp");
    QTest::addColumn<QByteArray>("sale");

    const QByteArray cake = "Cake\t300\n";

    const auto transactionCut = [](int count) {
        return Tear([count](const NextWrite& write) {
            return writtenPartly(write.before, write.at, write.transaction + '\n', count);
        });
    };
    const auto integrityCut = [](int count) {
        return Tear([count](const NextWrite& write) {
            const QByteArray landed =
                writtenPartly(write.before, write.at, write.transaction + '\n', int(write.transaction.size()) + 1);
            return writtenPartly(landed, write.at + int(write.transaction.size()) + 1, write.integrity + '\n', count);
        });
    };
    QTest::newRow("transaction line, 1 byte written") << transactionCut(1) << true << cake;
    QTest::newRow("transaction line, cut in the serial number") << transactionCut(5) << true << cake;
    QTest::newRow("transaction line, cut in the host fields") << transactionCut(17) << true << cake;
    QTest::newRow("transaction line, cut in its signature") << Tear([](const NextWrite& write) {
        return writtenPartly(write.before, write.at, write.transaction, int(write.transaction.size()) - 3);
    }) << true << cake;
    QTest::newRow("transaction line whole, not its line feed") << Tear([](const NextWrite& write) {
        return writtenPartly(write.before, write.at, write.transaction, int(write.transaction.size()));
    }) << true << cake;
    QTest::newRow("transaction line and line feed, no integrity line") << integrityCut(0) << false << cake;
    QTest::newRow("integrity line cut short") << integrityCut(10) << false << cake;
    // The repair writes a line feed before its report where the line above
    // has none, in the same write: it may stop right after it.
    QTest::newRow("integrity line cut short, the repair cut after its line feed") << Tear([](const NextWrite& write) {
        const QByteArray landed =
            writtenPartly(write.before, write.at, write.transaction + '\n', int(write.transaction.size()) + 1);
        // Past the end of the integrity line the sale went over: no line feed.
        const QByteArray torn =
            writtenPartly(landed, write.at + int(write.transaction.size()) + 1, write.integrity + '\n', 40);
        return torn.endsWith('\n') ? QByteArray() : torn + '\n';
    }) << false << cake;
    QTest::newRow("integrity line without its line feed") << integrityCut(56) << false << cake;
    QTest::newRow("zero bytes where the integrity line grew the file") << Tear([](const NextWrite& write) {
        const QByteArray landed =
            writtenPartly(write.before, write.at, write.transaction + '\n', int(write.transaction.size()) + 1);
        const int end = write.at + int(write.transaction.size()) + 1 + int(write.integrity.size()) + 1;
        return landed + QByteArray(end - int(landed.size()), '\0');
    }) << false << cake;
    QTest::newRow("a report cut short after the torn line") << Tear([](const NextWrite& write) {
        return writtenPartly(write.before, write.at, write.transaction + '\n', 17) + "Last integ";
    }) << true << cake;
    // A sale long enough that the cut inside its total leaves the old
    // integrity line's last digit, ";" and signature where a total and a
    // signature stand: 56 bytes that look like a whole transaction line.
    QTest::newRow("transaction line cut in its total, the old line's end reading as a whole line")
        << Tear([](const NextWrite& write) {
               const QByteArray old = write.before.mid(write.at, LedgerFormat::integrityLineSize);
               const QByteArray& line = write.transaction;
               const int totalStart = int(line.lastIndexOf(';', line.lastIndexOf(';') - 1)) + 1;
               for (int cut = totalStart; cut < LedgerFormat::integrityLineSize; ++cut) {
                   if (looksLikeWholeTransactionLine(line.left(cut) + old.mid(cut)))
                       return writtenPartly(write.before, write.at, line, cut);
               }
               return QByteArray();
           })
        << true << QByteArray("Lemon tart with cream, slice\t300\n");
}

void TestAccountingVerify::interruptedWrites()
{
    QFETCH(Tear, tear);
    QFETCH(bool, numberUsedUp);
    QFETCH(QByteArray, sale);

    Scratch scratch(pristine.root());
    QVERIFY(scratch.valid);
    const QString newest = ledgerPath(scratch.ledger, 2);
    NextWrite write;
    write.before = TestSupport::readFile(newest);
    const Run recorded = runTool(recordArguments(scratch.ledger, scratch.backup, QStringLiteral("Item")), sale);
    QVERIFY2(recorded.exitCode == 0, qPrintable(describe(recorded)));
    write.after = TestSupport::readFile(newest);
    write.at = int(write.before.size()) - LedgerFormat::tailSize;
    const int lineEnd = int(write.after.indexOf('\n', write.at));
    write.transaction = write.after.mid(write.at, lineEnd - write.at);
    write.integrity = write.after.mid(lineEnd + 1, LedgerFormat::integrityLineSize);
    QVERIFY(write.after == write.before.left(write.at) + write.transaction + '\n' + write.integrity + '\n');

    // The backup file already holds transaction 13: it is written first.
    const QByteArray torn = tear(write);
    QVERIFY(!torn.isEmpty());
    QVERIFY(TestSupport::writeFile(newest, torn));
    const Run tornRun = runTool(verifyArguments(scratch.ledger, scratch.backup));
    QVERIFY2(tornRun.exitCode == 0 && !tornRun.crashed, qPrintable(describe(tornRun)));
    const QStringList tornFindings = findingsOf(jsonOf(tornRun));
    QCOMPARE(tornFindings.size(), 1);
    QVERIFY2(tornFindings.first().startsWith(QStringLiteral("file-end@accounting2.csv:"))
                 && tornFindings.first().endsWith(QStringLiteral(" notice")),
             qPrintable(tornFindings.join(QLatin1Char('\n'))));
    const Run tornStrict = runTool(verifyArguments(scratch.ledger, scratch.backup) << QStringLiteral("--strict"));
    QCOMPARE(tornStrict.exitCode, 1);

    // The next start reports the tail and records on.
    const Run restarted =
        runTool(recordArguments(scratch.ledger, scratch.backup, QStringLiteral("Item")), "Tea\t200\n");
    QVERIFY2(restarted.exitCode == 0, qPrintable(describe(restarted)));
    QVERIFY2(restarted.out.contains(QStringLiteral("numbers 14 to 14")), qPrintable(restarted.out));
    const Run repaired = runTool(verifyArguments(scratch.ledger, scratch.backup));
    QVERIFY2(repaired.exitCode == 0 && !repaired.crashed, qPrintable(describe(repaired)));
    const QJsonDocument report = jsonOf(repaired);
    QCOMPARE(severitiesOf(report), QSet<QString>{QStringLiteral("notice")});
    const QJsonObject kinds = report.object().value(QStringLiteral("kindCounts")).toObject();
    QCOMPARE(kinds.keys(), QStringList{QStringLiteral("corruption-report")});
    const QString message = report.object()
                                .value(QStringLiteral("findings"))
                                .toArray()
                                .first()
                                .toObject()
                                .value(QStringLiteral("message"))
                                .toString();
    QVERIFY2(message.contains(QStringLiteral("consistent with an interrupted write")), qPrintable(message));
    QCOMPARE(message.contains(QStringLiteral("its number 13 is used up")), numberUsedUp);
    const Run strict = runTool(verifyArguments(scratch.ledger, scratch.backup) << QStringLiteral("--strict"));
    QCOMPARE(strict.exitCode, 1);
}

// Requests that wait while the writer is busy are written as one batch: the
// backup file with the batch's last counters first, then all their lines in
// one write over the integrity line, then the new integrity line. A power
// cut anywhere in that leaves a start of those bytes over the old line, and
// the backup file ahead of the line cut short by the rest of the batch.
// Notices only, before the next start and after it.
void TestAccountingVerify::tornBatch_data()
{
    QTest::addColumn<int>("cut");
    QTest::addColumn<int>("usedUp"); // 0: no number used up
    // Whether the batch's second number is past what the ledger shows: the
    // backup file then holds it (a notice: what a power cut before the
    // batch's lines leaves).
    QTest::addColumn<bool>("pastLedger");
    // The number the next start gives the next sale. A start of the second
    // line cut in its serial number, over the middle of the old line, does
    // not read as a start to the library: it gives that number again.
    QTest::addColumn<int>("nextNumber");

    QTest::newRow("first line, in its serial number") << 5 << 13 << true << 14;
    QTest::newRow("first line whole, not its line feed") << 32 << 13 << true << 14;
    QTest::newRow("second line, in its front") << 40 << 14 << false << 14;
    QTest::newRow("second line, in its total, over the old line's end") << 55 << 14 << false << 15;
    QTest::newRow("second line, in its total, past the old line") << 60 << 14 << false << 15;
    QTest::newRow("second line, in its signature") << 67 << 14 << false << 15;
    QTest::newRow("the integrity line after the batch") << 80 << 0 << false << 15;
}

void TestAccountingVerify::tornBatch()
{
    QFETCH(int, cut);
    QFETCH(int, usedUp);
    QFETCH(bool, pastLedger);
    QFETCH(int, nextNumber);

    Scratch scratch(pristine.root());
    QVERIFY(scratch.valid);
    const QString newest = ledgerPath(scratch.ledger, 2);
    const QByteArray before = TestSupport::readFile(newest);
    const int total = totalOf(linesOf(newest).at(2));
    const QByteArray first = transactionLine(serialNumber, 13, QStringLiteral("Tea"), 5, total + 5);
    const QByteArray second = transactionLine(serialNumber, 14, QStringLiteral("Scone"), 250, total + 255);
    QCOMPARE(first.size(), 32);
    QCOMPARE(second.size(), 36);
    const QByteArray batch = first + '\n' + second + '\n' + integrityLine(serialNumber, 14, total + 255) + '\n';
    const int oldLine = int(before.size()) - LedgerFormat::tailSize;
    QVERIFY(TestSupport::writeFile(newest, writtenPartly(before, oldLine, batch, cut)));
    QVERIFY(writeBackup(scratch.backup, 14, total + 255));

    const Run torn = runTool(verifyArguments(scratch.ledger, scratch.backup));
    QVERIFY2(torn.exitCode == 0 && !torn.crashed, qPrintable(describe(torn)));
    QStringList tornFindings = findingsOf(jsonOf(torn));
    if (pastLedger)
        QVERIFY(tornFindings.removeOne(at(QStringLiteral("backup"), backupName, 0, QStringLiteral("notice"))));
    QVERIFY2(tornFindings.size() == 1 && tornFindings.first().startsWith(QStringLiteral("file-end@accounting2.csv:"))
                 && tornFindings.first().endsWith(QStringLiteral(" notice")),
             qPrintable(tornFindings.join(QLatin1Char('\n'))));

    // The next start takes the ledger's counters and rewrites the backup
    // file with them: before the next sale, the end and the backup file
    // agree as well.
    const Run started = runTool(recordArguments(scratch.ledger, scratch.backup, QStringLiteral("Item")), QByteArray());
    QVERIFY2(started.exitCode == 0, qPrintable(describe(started)));
    const Run beforeSale = runTool(verifyArguments(scratch.ledger, scratch.backup));
    QVERIFY2(beforeSale.exitCode == 0 && !beforeSale.crashed, qPrintable(describe(beforeSale)));
    const QStringList beforeSaleFindings = findingsOf(jsonOf(beforeSale));
    QVERIFY2(beforeSaleFindings.size() == 1
                 && beforeSaleFindings.first().startsWith(QStringLiteral("file-end@accounting2.csv:")),
             qPrintable(beforeSaleFindings.join(QLatin1Char('\n'))));
    const Run restarted =
        runTool(recordArguments(scratch.ledger, scratch.backup, QStringLiteral("Item")), "Tea\t200\n");
    QVERIFY2(restarted.exitCode == 0, qPrintable(describe(restarted)));
    QVERIFY2(restarted.out.contains(QStringLiteral("numbers %1 to %1").arg(nextNumber)), qPrintable(restarted.out));
    const Run repaired = runTool(verifyArguments(scratch.ledger, scratch.backup));
    QVERIFY2(repaired.exitCode == 0 && !repaired.crashed, qPrintable(describe(repaired)));
    const QJsonDocument report = jsonOf(repaired);
    const QStringList repairedFindings = findingsOf(report);
    QCOMPARE(repairedFindings.size(), 1);
    QVERIFY(repairedFindings.first().startsWith(QStringLiteral("corruption-report@accounting2.csv:")));
    QVERIFY(repairedFindings.first().endsWith(QStringLiteral(" notice")));
    const QString message = report.object()
                                .value(QStringLiteral("findings"))
                                .toArray()
                                .first()
                                .toObject()
                                .value(QStringLiteral("message"))
                                .toString();
    QCOMPARE(message.contains(QStringLiteral("its number %1 is used up").arg(usedUp)), usedUp != 0);
    QCOMPARE(report.object().value(QStringLiteral("lastTransactionNumber")).toInt(), nextNumber);
}

// Names the library's discovery reads otherwise than the tool might: each is
// a stray file, with what the discovery makes of it, never a missing file;
// and what the tool says the discovery makes of it is what the library's
// own discovery makes of it.
void TestAccountingVerify::fileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index"); // -1: ignored by the discovery

    QTest::newRow("plus sign") << QStringLiteral("accounting+3.csv") << 3;
    QTest::newRow("space before the number") << QStringLiteral("accounting 3.csv") << 3;
    QTest::newRow("space after the number") << QStringLiteral("accounting3 .csv") << 3;
    QTest::newRow("leading zeros") << QStringLiteral("accounting007.csv") << 7;
    QTest::newRow("two zeros") << QStringLiteral("accounting00.csv") << -1;
    QTest::newRow("zero") << QStringLiteral("accounting0.csv") << -1;
    QTest::newRow("negative") << QStringLiteral("accounting-1.csv") << -1;
    QTest::newRow("not a number") << QStringLiteral("accounting-old.csv") << -1;
    QTest::newRow("upper case") << QStringLiteral("ACCOUNTING.CSV") << 0;
    QTest::newRow("mixed case with a number") << QStringLiteral("Accounting5.Csv") << 5;
    QTest::newRow("past the largest index") << QStringLiteral("accounting2147483648.csv") << -1;
}

void TestAccountingVerify::fileNames()
{
    QFETCH(QString, name);
    QFETCH(int, index);

    Scratch scratch(pristine.root());
    QVERIFY(scratch.valid);
    QVERIFY(QFile::copy(ledgerPath(scratch.ledger, 1), QDir(scratch.ledger).filePath(name)));
    QList<int> discovered{0, 1, 2};
    if (index >= 0 && !discovered.contains(index))
        discovered << index;
    std::sort(discovered.begin(), discovered.end());
    QCOMPARE(LedgerDirectory::indexesOnDisk(scratch.ledger), discovered);

    const Run run = runTool(verifyArguments(scratch.ledger, scratch.backup));
    QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
    QCOMPARE(findingsOf(jsonOf(run)),
             QStringList{at(QStringLiteral("stray-file"), name, 0, QStringLiteral("warning"))});
    const QJsonObject found = jsonOf(run)
                                  .object()
                                  .value(QStringLiteral("findings"))
                                  .toArray()
                                  .first()
                                  .toObject()
                                  .value(QStringLiteral("found"))
                                  .toObject();
    QCOMPARE(found.value(QStringLiteral("discoveredIndex")).toInt(-1), index);
    QCOMPARE(found.value(QStringLiteral("discoveredIndex")).isNull(), index < 0);
}

// Discovery costs what the directory holds, not what its highest index
// says: the files missing before an index are one finding, however many.
void TestAccountingVerify::missingFilesAreRanges_data()
{
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("only the largest index, empty")
        << QList<int>{2147483647}
        << QStringList{
               at(QStringLiteral("missing-file"), file0, 0),
               at(QStringLiteral("file-end"), QStringLiteral("accounting2147483647.csv"), 0, QStringLiteral("notice"))};
    QTest::newRow("a million after the first three")
        << QList<int>{0, 1, 2, 1000000}
        << QStringList{
               at(QStringLiteral("missing-file"), QStringLiteral("accounting3.csv"), 0),
               at(QStringLiteral("file-end"), QStringLiteral("accounting1000000.csv"), 0, QStringLiteral("notice"))};
    QList<int> everyThirdMissing;
    QStringList gaps;
    for (int index = 0; index < 3000; ++index) {
        if (index % 3 == 2)
            gaps << at(QStringLiteral("missing-file"), LedgerDirectory::fileName(index), 0);
        else
            everyThirdMissing << index;
    }
    gaps.removeLast(); // the last index is not followed by a file
    QTest::newRow("thousands of files, every third missing") << everyThirdMissing << gaps;
}

void TestAccountingVerify::missingFilesAreRanges()
{
    QFETCH(QList<int>, indexes);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    // Files of their own, each a header and the integrity line of a start
    // with no transaction yet, except an empty one after the first three.
    const QByteArray start = LedgerFormat::composeHeaderLine(QStringLiteral("Item"), '|').toUtf8() + '\n'
        + integrityLine(serialNumber, 0, 0) + '\n';
    for (int index : indexes) {
        const bool empty = index >= 1000000;
        QVERIFY(TestSupport::writeFile(ledgerPath(dir.path(), index), empty ? QByteArray() : start));
    }
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("backup"))));
    QVERIFY(writeBackup(dir.filePath(QStringLiteral("backup")), 0, 0));
    const Run run = runTool({QStringLiteral("verify"), QStringLiteral("--json"), QStringLiteral("--max-findings"),
                             QStringLiteral("0"), dir.path()});
    QVERIFY2(run.exitCode == 1, qPrintable(describe(run).left(2000)));
    expected.sort();
    QCOMPARE(findingsOf(jsonOf(run)), expected);
    QCOMPARE(jsonOf(run).object().value(QStringLiteral("files")).toArray().size(), indexes.size());
}

// With a limit, the findings past it are counted, by kind and severity, and
// only the first ones listed.
void TestAccountingVerify::findingsLimitCountsTheRest()
{
    Scratch scratch(pristine.root());
    QVERIFY(scratch.valid);
    QVERIFY(breakEverySignature(scratch.ledger));
    const Run all = runTool(verifyArguments(scratch.ledger, scratch.backup)
                            << QStringLiteral("--max-findings") << QStringLiteral("0"));
    const Run limited = runTool(verifyArguments(scratch.ledger, scratch.backup)
                                << QStringLiteral("--max-findings") << QStringLiteral("3"));
    QVERIFY2(all.exitCode == 1 && limited.exitCode == 1, qPrintable(describe(limited)));
    const QJsonObject full = jsonOf(all).object();
    const QJsonObject cut = jsonOf(limited).object();
    const int total = int(full.value(QStringLiteral("findings")).toArray().size());
    QVERIFY(total > 10);
    QCOMPARE(full.value(QStringLiteral("findingsOmitted")).toInt(), 0);
    // The salt finding comes first, whatever the limit.
    QCOMPARE(cut.value(QStringLiteral("findings")).toArray().size(), 4);
    QCOMPARE(cut.value(QStringLiteral("findingsOmitted")).toInt(), total - 4);
    QCOMPARE(cut.value(QStringLiteral("kindCounts")), full.value(QStringLiteral("kindCounts")));
    QCOMPARE(cut.value(QStringLiteral("severityCounts")), full.value(QStringLiteral("severityCounts")));
    int counted = 0;
    const QJsonObject kinds = cut.value(QStringLiteral("kindCounts")).toObject();
    for (auto kind = kinds.constBegin(); kind != kinds.constEnd(); ++kind)
        counted += kind.value().toInt();
    QCOMPARE(counted, total);
    const QJsonArray kept = cut.value(QStringLiteral("findings")).toArray();
    const QJsonArray every = full.value(QStringLiteral("findings")).toArray();
    for (int i = 0; i < kept.size(); ++i)
        QCOMPARE(kept.at(i), every.at(i));

    const Run text =
        runTool({QStringLiteral("verify"), QStringLiteral("--max-findings"), QStringLiteral("3"), scratch.ledger});
    QVERIFY2(text.out.contains(QStringLiteral("more findings not shown (--max-findings 3)")), qPrintable(text.out));
}

// --quiet prints the findings and nothing else; several directories are
// audited each on its own, one JSON document a line, the exit code the
// worst of theirs.
void TestAccountingVerify::quietAndSeveralDirectories()
{
    Scratch damaged(pristine.root());
    QVERIFY(damaged.valid);
    QVERIFY(editLines(ledgerPath(damaged.ledger, 0), [](QList<QByteArray>& lines) { lines.removeAt(3); }));
    const Run quietClean = runTool({QStringLiteral("verify"), QStringLiteral("--quiet"), pristine.ledgerDirectory()});
    QVERIFY2(quietClean.exitCode == 0 && quietClean.out.isEmpty() && quietClean.err.isEmpty(),
             qPrintable(describe(quietClean)));
    const Run quiet = runTool({QStringLiteral("verify"), QStringLiteral("--quiet"), damaged.ledger});
    QCOMPARE(quiet.exitCode, 1);
    QCOMPARE(
        quiet.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        (QStringList{QStringLiteral("accounting.csv:4: error: numbering: transaction number 4 follows 2; 3 was due"),
                     QStringLiteral("accounting.csv:4: error: running-total: transaction 4: total 2200 is not the "
                                    "previous total 800 plus the amount 450 (1250)")}));

    const Run both = runTool({QStringLiteral("verify"), QStringLiteral("--json"), QStringLiteral("--backup-dir"),
                              pristine.backupDirectory(), QStringLiteral("--backup-dir"), damaged.backup,
                              pristine.ledgerDirectory(), damaged.ledger});
    QCOMPARE(both.exitCode, 1);
    const QStringList documents = both.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(documents.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(documents.at(0).toUtf8()).object();
    const QJsonObject second = QJsonDocument::fromJson(documents.at(1).toUtf8()).object();
    QCOMPARE(first.value(QStringLiteral("ledgerDirectory")).toString(), pristine.ledgerDirectory());
    QCOMPARE(first.value(QStringLiteral("exitCode")).toInt(), 0);
    QCOMPARE(second.value(QStringLiteral("ledgerDirectory")).toString(), damaged.ledger);
    QCOMPARE(second.value(QStringLiteral("exitCode")).toInt(), 1);
    QVERIFY(second.value(QStringLiteral("backup"))
                .toObject()
                .value(QStringLiteral("file"))
                .toString()
                .startsWith(damaged.backup));
}

void TestAccountingVerify::progressShowsRateAndTimeLeft_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("shown");

    QTest::newRow("seconds left") << qint64(412000000) << qint64(1024000000) << qint64(4000)
                                  << QStringLiteral("accounting verify: accounting3.csv: 412 of 1024 MB (40%), "
                                                    "103.0 MB/s, 6 s left");
    QTest::newRow("minutes left") << qint64(10000000) << qint64(1000000000) << qint64(2000)
                                  << QStringLiteral("accounting verify: accounting3.csv: 10 of 1000 MB (1%), "
                                                    "5.0 MB/s, 3 min 18 s left");
    QTest::newRow("hours left") << qint64(1000000) << qint64(10000000000) << qint64(1000)
                                << QStringLiteral("accounting verify: accounting3.csv: 1 of 10000 MB (0%), "
                                                  "1.0 MB/s, 2 h 46 min left");
    QTest::newRow("done") << qint64(5000000) << qint64(5000000) << qint64(1000)
                          << QStringLiteral("accounting verify: accounting3.csv: 5 of 5 MB (100%), 5.0 MB/s, 0 s left");
}

void TestAccountingVerify::progressShowsRateAndTimeLeft()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, milliseconds);
    QFETCH(QString, shown);

    QCOMPARE(ProgressLine::text(QStringLiteral("verify"), QStringLiteral("accounting3.csv"), done, total, milliseconds),
             shown);
}

// Under another salt every line fails; the report says once, first, what
// that probably means. One forged line among genuine ones says nothing of
// the kind.
void TestAccountingVerify::saltMismatchIsSaidOnce()
{
    Scratch scratch(pristine.root());
    QVERIFY(scratch.valid);
    QVERIFY(breakEverySignature(scratch.ledger));
    const Run run = runTool(verifyArguments(scratch.ledger, scratch.backup));
    const QJsonArray findings = jsonOf(run).object().value(QStringLiteral("findings")).toArray();
    QCOMPARE(findings.first().toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("salt-mismatch"));
    QCOMPARE(jsonOf(run)
                 .object()
                 .value(QStringLiteral("kindCounts"))
                 .toObject()
                 .value(QStringLiteral("salt-mismatch"))
                 .toInt(),
             1);
    QVERIFY(
        findings.first().toObject().value(QStringLiteral("message")).toString().contains(QStringLiteral("--version")));

    Scratch one(pristine.root());
    QVERIFY(one.valid);
    QVERIFY(editLines(ledgerPath(one.ledger, 1), [](QList<QByteArray>& lines) { lines[2].replace("Water", "Wine"); }));
    const Run single = runTool(verifyArguments(one.ledger, one.backup));
    QVERIFY2(!single.out.contains(QStringLiteral("salt-mismatch")), qPrintable(single.out));
}

QTEST_GUILESS_MAIN(TestAccountingVerify)
#include "tst_accountingverify.moc"
