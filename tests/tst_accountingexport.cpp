// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accountingauditsupport.h"
#include "accountingtoolsupport.h"
#include "ledgerdirectories.h"
#include "testsupport.h"

#include <ledgerdirectory.h>
#include <ledgerformat.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

// accounting export read back as its readers read it: CSV through a CSV
// reader of its own, JSON Lines, and the typed database through SQLite; the
// range --from and --to find by a search in a ledger large enough for one.
class TestAccountingExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the private slots as tests, calling initTestCase() before the others and taking
    // the rows of a test from the slot of the same name ending in _data. Renaming one of a pair
    // without the other breaks that link.
    void initTestCase();

    void exportRoundTrips_data();
    void exportRoundTrips();
    void exportSeeksTheRange_data();
    void exportSeeksTheRange();
    void exportsATypedDatabase();

private:
    // Recorded once in initTestCase() and shared by the rows of exportRoundTrips(), which only
    // reads it. A test that changes ledger files needs a ledger of its own, as
    // exportsATypedDatabase() has.
    TestSupport::LedgerDirectories pristine;
};

using namespace AccountingAuditSupport;
using namespace AccountingToolSupport;

// A failure here keeps Qt Test from running the test functions, so they can take the recorded
// ledger for granted.
void TestAccountingExport::initTestCase()
{
    const QString problem = recordAuditLedger(pristine);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

namespace {
// The records of a CSV file as Python's csv module reads them, RFC 4180 as
// a spreadsheet reads it; empty when python3 is not there.
QList<QStringList> readWithPythonCsv(const QString& path, QString& error)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        // exportRoundTrips() looks for "not installed" in this text to skip the row instead of
        // failing it, so the two must change together.
        error = QStringLiteral("python3 is not installed");
        return {};
    }
    QProcess reader;
    // newline='' hands line breaks inside quoted cells to the csv module untouched, and
    // strict=True makes malformed CSV raise an error, which ends the script with a nonzero exit
    // code. The rows come back as JSON, so cells holding commas, quotes or line breaks survive the
    // trip.
    reader.start(python,
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                 "    print(json.dumps(list(csv.reader(f, strict=True))))\n"),
                  path});
    // The wait has no time limit and gives false when the process could not be started. What
    // Python wrote to standard error becomes the message of the failed check in the caller.
    if (!reader.waitForFinished(-1) || reader.exitCode() != 0) {
        error = QString::fromUtf8(reader.readAllStandardError());
        return {};
    }
    QList<QStringList> rows;
    const QJsonArray array = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
    for (const auto& row : array) {
        QStringList cells;
        for (const auto& cell : row.toArray())
            cells << cell.toString();
        rows << cells;
    }
    return rows;
}

// What export must give for one stored transaction line.
struct ExpectedRecord
{
    QString file;
    int line = 0;
    int number = 0;
    QMap<QString, QString> fields; // empty when the fields do not match the header
    QString unmatched;
    // Taken from the stored line's taxableAmount, as total below is from its totalTaxable; export
    // shows them as "amount" and "total".
    int amount = 0;
    int total = 0;
};

// Works out the expected result from the stored files themselves, without the export command, so
// that a mistake in export cannot hide in both sides of the comparison. Records come in file
// order, then line order, and the caller compares them by position.
QList<ExpectedRecord> expectedRecords(const QString& ledger, int from, int to)
{
    QList<ExpectedRecord> records;
    for (int index = 0; index < 3; ++index) {
        const QList<QByteArray> lines = linesOf(ledgerPath(ledger, index));
        QStringList columns = LedgerFormat::decodeStoredLine(lines.first()).split(QLatin1Char(';'));
        // The host's own columns stand between three leading and three trailing ones. A header of
        // nine columns gives mid(3, 3), the fourth to the sixth, such as Item, Qty and Note.
        columns = columns.mid(3, columns.size() - 6);
        for (int i = 1; i + 1 < lines.size(); ++i) {
            const LedgerFormat::TransactionFields fields = fieldsOf(lines.at(i));
            ExpectedRecord record{LedgerDirectory::fileName(index),
                                  i + 1,
                                  fields.transactionNumber.toInt(),
                                  {},
                                  {},
                                  fields.taxableAmount.toInt(),
                                  fields.totalTaxable.toInt()};
            // Both ends of the range belong to it: 4 to 8 keeps 4, 5, 6, 7 and 8.
            if (record.number < from || record.number > to)
                continue;
            const QStringList values = fields.hostFields.split(QLatin1Char(';'));
            // A ";" inside a value looks just like a separator, so only the count can tell. With
            // three columns, "a;b;1;note" splits into four values; no value can then be assigned
            // to a column with certainty, and the whole text is kept as unmatched.
            if (values.size() == columns.size()) {
                for (int c = 0; c < columns.size(); ++c)
                    record.fields.insert(columns.at(c), values.at(c));
            } else {
                record.unmatched = fields.hostFields;
            }
            records << record;
        }
    }
    return records;
}
} // namespace

// Export, read back by a CSV reader of its own (Python's) and as JSON Lines,
// gives every transaction with its fields under its header's names; the line
// with a ";" inside a field keeps its fields as found, flagged.
void TestAccountingExport::exportRoundTrips_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");

    // 0 and 1000 stand for an open end: exportRoundTrips() then leaves the option out. This holds
    // only while the recorded ledger has no transaction number above 1000, because
    // expectedRecords() still applies that limit.
    QTest::newRow("csv, everything") << QStringLiteral("csv") << 0 << 1000;
    QTest::newRow("csv, transactions 4 to 8") << QStringLiteral("csv") << 4 << 8;
    QTest::newRow("jsonl, everything") << QStringLiteral("jsonl") << 0 << 1000;
    QTest::newRow("jsonl, from 11") << QStringLiteral("jsonl") << 11 << 1000;
}

// Brings both formats into the same shape, a map from name to text for each record, so that one
// set of comparisons at the end serves CSV and JSON Lines alike.
void TestAccountingExport::exportRoundTrips()
{
    QFETCH(QString, format);
    QFETCH(int, from);
    QFETCH(int, to);

    const QString ledger = pristine.ledgerDirectory();
    QStringList arguments{QStringLiteral("export"), QStringLiteral("--format"), format};
    if (from > 0)
        arguments << QStringLiteral("--from") << QString::number(from);
    if (to < 1000)
        arguments << QStringLiteral("--to") << QString::number(to);
    const Run run = runTool(arguments << ledger);
    // The line with ";" in a field is flagged, and so is the run.
    const QList<ExpectedRecord> expected = expectedRecords(ledger, from, to);
    // Only records inside the range count, so the exit code is derived for each row: the same
    // ledger gives 1 when the flagged line is selected and 0 when the range leaves it out.
    bool anyUnmatched = false;
    for (const ExpectedRecord& record : expected)
        anyUnmatched = anyUnmatched || !record.unmatched.isEmpty();
    QVERIFY2(run.exitCode == (anyUnmatched ? 1 : 0) && run.err.isEmpty(), qPrintable(describe(run)));

    QList<QMap<QString, QString>> records;
    if (format == QLatin1String("csv")) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("export.csv"));
        QVERIFY(TestSupport::writeFile(path, run.out.toUtf8()));
        QString error;
        const QList<QStringList> rows = readWithPythonCsv(path, error);
        // This has to come before the check for empty rows, which would otherwise turn a missing
        // Python into a failure.
        if (rows.isEmpty() && error.contains(QStringLiteral("not installed")))
            QSKIP(qPrintable(error));
        QVERIFY2(!rows.isEmpty(), qPrintable(error));
        const QStringList& header = rows.first();
        // The records are looked up by column name later on, so the order of the leading columns
        // is checked only here.
        QCOMPARE(header.mid(0, 4),
                 (QStringList{QStringLiteral("file"), QStringLiteral("line"), QStringLiteral("number"),
                              QStringLiteral("serialNumber")}));
        QCOMPARE(header.mid(4, 3),
                 (QStringList{QStringLiteral("Item"), QStringLiteral("Qty"), QStringLiteral("Note")}));
        for (int i = 1; i < rows.size(); ++i) {
            // A failed comparison leaves the test function, so the loop below cannot read past the
            // end of a short row.
            QCOMPARE(rows.at(i).size(), header.size());
            QMap<QString, QString> record;
            for (int c = 0; c < header.size(); ++c)
                record.insert(header.at(c), rows.at(i).at(c));
            records << record;
        }
    } else {
        for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            QMap<QString, QString> record;
            // The nested "fields" object is flattened into the record, which puts the host's
            // columns beside the fixed ones as in CSV. Other values take their CSV spelling:
            // booleans become true or false, null becomes an empty text, and numbers are written
            // as whole numbers.
            for (auto field = object.constBegin(); field != object.constEnd(); ++field) {
                if (field.key() == QLatin1String("fields")) {
                    const QJsonObject fields = field.value().toObject();
                    for (auto value = fields.constBegin(); value != fields.constEnd(); ++value)
                        record.insert(value.key(), value.value().toString());
                } else {
                    record.insert(field.key(),
                                  field.value().isString() ? field.value().toString()
                                      : field.value().isBool()
                                      ? (field.value().toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                                      : field.value().isNull() ? QString()
                                                               : QString::number(qint64(field.value().toDouble())));
                }
            }
            records << record;
        }
    }
    // Equal sizes make the access by position below valid. The order counts too, since record i is
    // compared with expected record i.
    QCOMPARE(records.size(), expected.size());
    for (int i = 0; i < records.size(); ++i) {
        const QMap<QString, QString>& record = records.at(i);
        const ExpectedRecord& want = expected.at(i);
        QCOMPARE(record.value(QStringLiteral("file")), want.file);
        QCOMPARE(record.value(QStringLiteral("line")), QString::number(want.line));
        QCOMPARE(record.value(QStringLiteral("number")), QString::number(want.number));
        QCOMPARE(record.value(QStringLiteral("serialNumber")), serialNumber);
        QCOMPARE(record.value(QStringLiteral("amount")), QString::number(want.amount));
        QCOMPARE(record.value(QStringLiteral("total")), QString::number(want.total));
        QCOMPARE(record.value(QStringLiteral("signatureValid")), QStringLiteral("true"));
        QCOMPARE(record.value(QStringLiteral("fieldsMatchHeader")),
                 want.unmatched.isEmpty() ? QStringLiteral("true") : QStringLiteral("false"));
        // A name that is absent from the map reads as an empty text, so a matched record passes
        // whether the export leaves this entry empty or omits it.
        QCOMPARE(record.value(QStringLiteral("unmatchedFields")), want.unmatched);
        for (auto field = want.fields.constBegin(); field != want.fields.constEnd(); ++field)
            QCOMPARE(record.value(field.key()), field.value());
        // For an unmatched record want.fields is empty and the loop above checks nothing. This
        // makes sure that no guessed values were put under the host's column names.
        if (!want.unmatched.isEmpty())
            QVERIFY(record.value(QStringLiteral("Item")).isEmpty() && record.value(QStringLiteral("Note")).isEmpty());
    }
}

namespace {
// A ledger of three files of some 8,000 sales each, 1.5 MB in all: large
// enough that export's search for a range runs in every file.
struct LargeLedger
{
    // Removes the directory and the ledger in it when the object is destroyed, so paths into it
    // must not be used after that.
    QTemporaryDir dir;
    QString ledger;
    QList<int> firstNumbers; // of each file
    int lastNumber = 0;
    bool valid = false;

    // Writes the files line by line instead of recording 24,000 sales. Numbers and the running
    // total carry on from file to file, so the files begin with 1, 8001 and 16001. A failed write
    // clears valid and ends the loop, which the tests check before using the ledger.
    LargeLedger()
    {
        ledger = dir.filePath(QStringLiteral("ledger"));
        valid = dir.isValid() && QDir().mkpath(ledger);
        int number = 0;
        int total = 0;
        // The headers differ on purpose: the second repeats a name and adds one that differs only
        // in case, for the renaming that exportsATypedDatabase() checks, and the third has fewer
        // columns than the others.
        const QStringList headers{QStringLiteral("Item|Qty"), QStringLiteral("Item|Qty|Qty|qty"),
                                  QStringLiteral("Item")};
        for (int index = 0; index < 3 && valid; ++index) {
            const int columns = int(headers.at(index).split(QLatin1Char('|')).size());
            QByteArray content = headerLine(headers.at(index)) + '\n';
            firstNumbers << number + 1;
            for (int sale = 0; sale < 8000; ++sale) {
                ++number;
                // Amounts run from 100 to 999: sale 899 gives 999 and sale 900 gives 100 again.
                // exportsATypedDatabase() repeats this formula for its sums, so a change here must
                // be made there as well.
                const int amount = 100 + number % 900;
                total += amount;
                QStringList fields{QStringLiteral("Sale %1").arg(number)};
                // Fills up to the header's column count so that the fields match it. Sale 8002, in
                // the file with four columns, becomes "Sale 8002;1;1;1", since 8002 % 7 is 1.
                while (fields.size() < columns)
                    fields << QString::number(number % 7);
                content += transactionLine(serialNumber, number, fields.join(QLatin1Char(';')), amount, total) + '\n';
                // A report and its fresh integrity line now and then, as after
                // a power cut: lines that are no records, which the search
                // and the line count must step over.
                if (number % 2500 == 0)
                    content += reportLine() + '\n';
            }
            content += integrityLine(serialNumber, number, total) + '\n';
            valid = TestSupport::writeFile(ledgerPath(ledger, index), content);
        }
        lastNumber = number;
    }
};

// A line that is not a JSON object still yields an entry, an empty one, so stray output shows up
// in the comparison instead of being dropped.
QList<QJsonObject> jsonLinesOf(const QString& out)
{
    QList<QJsonObject> records;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        records << QJsonDocument::fromJson(line.toUtf8()).object();
    return records;
}
} // namespace

// --from and --to find their range by a binary search and stream from
// there; the records must be those of a full export in the range, the same
// in every field but the line, which a search does not count: it is either
// null or the one the full export gives.
void TestAccountingExport::exportSeeksTheRange_data()
{
    QTest::addColumn<int>("from"); // 0: not given
    QTest::addColumn<int>("to");   // 0: not given
    // Whether the range starts deep enough in a file for the search to land
    // there: its lines are then not counted.
    QTest::addColumn<bool>("searched");

    // Searched is true only for rows that select at least one record, because the test then looks
    // at the first one. It is false where the range begins at the start of a file, has no lower
    // end, or selects nothing.
    QTest::newRow("from the first") << 1 << 0 << false;
    QTest::newRow("within the first file") << 1234 << 1250 << true;
    // Eleven records, 7990 to 8000, come from the first file and ten, 8001 to 8010, from the
    // second.
    QTest::newRow("across the first two files") << 7990 << 8010 << true;
    QTest::newRow("the first of a file") << 8001 << 8003 << false;
    // A report follows transaction 5000, so the range has lines that are no records in its middle.
    QTest::newRow("around a report line") << 4998 << 5003 << true;
    QTest::newRow("the last ten") << 23991 << 0 << true;
    QTest::newRow("the last one") << 24000 << 0 << true;
    QTest::newRow("past the end") << 24001 << 0 << false;
    QTest::newRow("up to a number") << 0 << 17 << false;
    QTest::newRow("an empty range") << 500 << 400 << false;
}

// Takes the full export as the measure: its records are filtered by number here and must equal
// what the tool gives for the same range.
void TestAccountingExport::exportSeeksTheRange()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, searched);

    // Made once for every row, with the full export to compare with.
    static const LargeLedger large;
    // The ledger and the full export below are static, so they are made for the first row and
    // reused by the later ones. That works because nothing in this test writes to the ledger.
    QVERIFY(large.valid);
    QCOMPARE(large.lastNumber, 24000);
    static const Run full =
        runTool({QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("jsonl"), large.ledger});
    QStringList arguments{QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("jsonl")};
    if (from > 0)
        arguments << QStringLiteral("--from") << QString::number(from);
    if (to > 0)
        arguments << QStringLiteral("--to") << QString::number(to);
    const Run ranged = runTool(arguments << large.ledger);
    QVERIFY2(full.exitCode == 0 && ranged.exitCode == 0, qPrintable(describe(ranged)));
    QList<QJsonObject> expected;
    for (const QJsonObject& record : jsonLinesOf(full.out)) {
        const int number = record.value(QStringLiteral("number")).toInt();
        if ((from == 0 || number >= from) && (to == 0 || number <= to))
            expected << record;
    }
    const QList<QJsonObject> records = jsonLinesOf(ranged.out);
    // Comes before the access to the first record and to the expected ones by position, which need
    // lists of the same length.
    QCOMPARE(records.size(), expected.size());
    if (searched)
        QVERIFY(records.first().value(QStringLiteral("line")).isNull());
    for (int i = 0; i < records.size(); ++i) {
        QJsonObject record = records.at(i);
        QJsonObject want = expected.at(i);
        // Only a line that is present and null is taken out of both sides. A missing line is not
        // null to QJsonObject and still fails the comparison, and a line number that is given must
        // be the right one.
        if (record.value(QStringLiteral("line")).isNull()) {
            record.remove(QStringLiteral("line"));
            want.remove(QStringLiteral("line"));
        }
        QCOMPARE(record, want);
    }
}

// The database is typed: sums and maxima count, in SQLite's own reading
// (Python's sqlite3 module here), and it holds the files and the audit's
// findings beside the transactions; a column name repeated in a header, or
// differing from one before only in letter case, is renamed.
void TestAccountingExport::exportsATypedDatabase()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    // A ledger of its own and not the static one of exportSeeksTheRange(), because the next step
    // alters a file.
    const LargeLedger large;
    QVERIFY(large.valid);
    // Index 0 is the header, so index 5 is the fifth sale of the third file, number 16005. The
    // text changes while the signature stays, which gives the audit something to find and the
    // export a record whose signature does not hold.
    QVERIFY(
        editLines(ledgerPath(large.ledger, 2), [](QList<QByteArray>& lines) { lines[5].replace(";Sale", ";Sold"); }));
    const QString database = large.dir.filePath(QStringLiteral("ledger.db"));
    const Run exported = runTool({QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("sqlite"),
                                  QStringLiteral("--output"), database, large.ledger});
    QVERIFY2(exported.exitCode == 1, qPrintable(describe(exported)));
    QVERIFY(!QFileInfo::exists(database + QStringLiteral(".partial-") + QString::number(::getpid())));
    // The audit run on the same altered ledger supplies the expected contents of the files and
    // findings tables.
    const Run audit = runTool({QStringLiteral("verify"), QStringLiteral("--json"), QStringLiteral("--max-findings"),
                               QStringLiteral("0"), large.ledger});
    QProcess reader;
    // Each query becomes one entry of a single JSON object, its rows as arrays, so one run of
    // Python answers everything checked below.
    reader.start(python,
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, sqlite3, sys\n"
                                 "c = sqlite3.connect(sys.argv[1])\n"
                                 "q = lambda s: [list(r) for r in c.execute(s)]\n"
                                 "print(json.dumps({\n"
                                 " 'types': q('select distinct typeof(number), typeof(amount), "
                                 "typeof(total), typeof(line), typeof(signatureValid) from transactions'),\n"
                                 " 'sums': q('select count(*), sum(amount), max(total), max(number) from "
                                 "transactions'),\n"
                                 " 'columns': [r[1] for r in c.execute('pragma table_info(transactions)')],\n"
                                 " 'files': q('select file, lines, bytes, sha256 from files order by file'),\n"
                                 " 'findings': q('select kind, severity, file, line from findings'),\n"
                                 " 'unsigned': q('select number from transactions where signatureValid = "
                                 "0'),\n"
                                 "}))\n"),
                  database});
    QVERIFY(reader.waitForFinished(-1));
    QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
    const QJsonObject tables = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
    const QJsonArray integers{QStringLiteral("integer"), QStringLiteral("integer"), QStringLiteral("integer"),
                              QStringLiteral("integer"), QStringLiteral("integer")};
    // The query selects distinct combinations of types, so a single row means that every
    // transaction has integers in these five columns. One null line number or one amount stored as
    // text would add a second row.
    QCOMPARE(tables.value(QStringLiteral("types")).toArray(), QJsonArray{integers});
    qint64 sum = 0;
    qint64 maximum = 0;
    // Since amounts are positive, the greatest total is the last one and equals the sum: both come
    // to 13,098,600.
    for (int number = 1, total = 0; number <= 24000; ++number) {
        sum += 100 + number % 900;
        total += 100 + number % 900;
        maximum = qMax<qint64>(maximum, total);
    }
    QCOMPARE(tables.value(QStringLiteral("sums")).toArray(),
             (QJsonArray{QJsonArray{24000, double(sum), double(maximum), 24000}}));
    // The table's column names in order. Ten fixed columns come first, and the check below takes
    // everything after them, so an unexpected extra column fails as well. Item and Qty appear once
    // although several files have them.
    const QStringList columns = [&] {
        QStringList names;
        for (const auto& name : tables.value(QStringLiteral("columns")).toArray())
            names << name.toString();
        return names;
    }();
    // "qty" is "Qty" to SQLite, and so is "qty (2)" to "Qty (2)".
    QCOMPARE(columns.mid(10),
             (QStringList{QStringLiteral("Item"), QStringLiteral("Qty"), QStringLiteral("Qty (2)"),
                          QStringLiteral("qty (3)")}));
    const QJsonObject report = jsonOf(audit).object();
    // Rebuilds the rows in the column order of the query. Arrays compare by position, so the
    // audit's files have to come in the order of their names, as the query sorts them.
    QJsonArray files;
    for (const auto& file : report.value(QStringLiteral("files")).toArray()) {
        const QJsonObject object = file.toObject();
        files.append(QJsonArray{object.value(QStringLiteral("file")), object.value(QStringLiteral("lines")),
                                object.value(QStringLiteral("bytes")), object.value(QStringLiteral("sha256"))});
    }
    QCOMPARE(tables.value(QStringLiteral("files")).toArray(), files);
    QStringList findings;
    for (const auto& row : tables.value(QStringLiteral("findings")).toArray()) {
        const QJsonArray values = row.toArray();
        // The query gives kind, severity, file and line, while findingAt() takes the severity
        // last, hence the order 0, 2, 3, 1.
        findings << findingAt(values.at(0).toString(), values.at(2).toString(), values.at(3).toInt(),
                              values.at(1).toString());
    }
    // The query asks for no order, so the findings are sorted before the two lists are compared.
    findings.sort();
    QCOMPARE(findings, findingsOf(jsonOf(audit)));
    // Without this, two empty lists would pass as equal.
    QVERIFY(!findings.isEmpty());
    // Exactly the altered sale is marked, and its neighbours keep valid signatures.
    QCOMPARE(tables.value(QStringLiteral("unsigned")).toArray(), QJsonArray{QJsonArray{16005}});
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAccountingExport)
#include "tst_accountingexport.moc"
