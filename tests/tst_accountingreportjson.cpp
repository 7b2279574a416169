// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accountingauditsupport.h"
#include "accountingtoolsupport.h"
#include "ledgerdirectories.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

// The JSON reports of verify and status against docs/report-json.md, the
// document an auditor's tools are written from.
class TestAccountingReportJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test function. When it fails, the test functions
    // are not run at all, so no row is ever checked against a half-recorded ledger.
    void initTestCase();

    // Qt Test finds this by its name, the test's own with _data added, and then calls
    // jsonMatchesTheDocument once for each row. Renaming one without the other leaves the test
    // without its data.
    void jsonMatchesTheDocument_data();
    void jsonMatchesTheDocument();

private:
    // Recorded once and shared by the rows. Each row builds its own Scratch from root(), and the
    // damage functions get the scratch's paths, not these, so a row must not write here.
    TestSupport::LedgerDirectories pristine;
};

using namespace AccountingAuditSupport;
using namespace AccountingToolSupport;

void TestAccountingReportJson::initTestCase()
{
    // recordAuditLedger answers with a text: empty means recorded, anything else is the failure
    // message.
    const QString problem = recordAuditLedger(pristine);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

namespace {
// The tables of docs/report-json.md: for each "### Title" (or "## Title"),
// its rows "| `field` | type | meaning |".
QMap<QString, QMap<QString, QString>> documentedShapes()
{
    // Keyed by the heading's text exactly as written, backticks included: "### `tool`" is looked
    // up as "`tool`". A heading reworded in the document must be reworded in the lookups below
    // too.
    QMap<QString, QMap<QString, QString>> shapes;
    // Takes headings of level two and three. A line with one or four hashes does not match, and
    // the rows after it still count to the section before.
    static const QRegularExpression heading(QStringLiteral("^#{2,3} (.+)$"));
    // Field names have no hyphen and the second cell must be a JSON type, which keeps the rows of
    // the kind table out. The pattern has no end anchor, so the meaning cell may hold any text.
    static const QRegularExpression row(
        QStringLiteral("^\\| `([A-Za-z0-9]+)` \\| ((?:number|string|boolean|object|array)(?: or null)?) \\|"));
    const QString text =
        QString::fromUtf8(TestSupport::readFile(QStringLiteral(ACCOUNTING_SOURCE_DIR "/docs/report-json.md")));
    QString section;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch title = heading.match(line);
        if (title.hasMatch()) {
            section = title.captured(1);
            continue;
        }
        // Under "## Report of `verify`", a row "| `exitCode` | number | ... |" becomes
        // shapes["Report of `verify`"]["exitCode"] = "number".
        const QRegularExpressionMatch field = row.match(line);
        if (field.hasMatch())
            shapes[section].insert(field.captured(1), field.captured(2));
    }
    return shapes;
}

// The kind table: for each kind, the severities and the value names its
// row allows.
struct KindRow
{
    // The cell as written, searched as text for the severity of a finding; it may therefore name
    // several.
    QString severities;
    // The text of the row's last two cells joined, names still in their backticks. One search
    // covers both, so a name listed in either cell is accepted on either side of a finding.
    QString values;
};

QMap<QString, KindRow> documentedKinds()
{
    QMap<QString, KindRow> kinds;
    // Needs three cells after the name and the end of the line behind them. The field tables have
    // two cells there, so their rows do not match, although a lower-case field name would.
    static const QRegularExpression row(QStringLiteral("^\\| `([a-z-]+)` \\| ([^|]+) \\|([^|]*)\\|([^|]*)\\|$"));
    const QString text =
        QString::fromUtf8(TestSupport::readFile(QStringLiteral(ACCOUNTING_SOURCE_DIR "/docs/report-json.md")));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = row.match(line);
        if (match.hasMatch())
            kinds.insert(match.captured(1), {match.captured(2), match.captured(3) + match.captured(4)});
    }
    return kinds;
}

// Names a value's type in the words the document's tables use. QJsonObject::value() gives
// Undefined for a key that is not there; its "undefined" is no type the row pattern accepts, so a
// missing field cannot pass as typed correctly.
QString jsonType(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    default:
        return QStringLiteral("undefined");
    }
}

// Every documented field there with its documented type, and no other.
void checkShape(const QJsonObject& object, const QMap<QString, QString>& shape, const QString& what,
                QStringList& problems)
{
    // QMap::value() gives an empty map for a title the document does not have. Without this check,
    // an empty object compared with a missing table would pass, as both have no fields.
    if (shape.isEmpty())
        problems << QStringLiteral("%1: no table in the document").arg(what);
    // Compared as sorted lists, so order does not matter, while a field missing from the object
    // and one missing from the document both show up in the same message.
    QStringList keys = object.keys();
    QStringList documented = shape.keys();
    keys.sort();
    documented.sort();
    if (keys != documented)
        problems << QStringLiteral("%1: fields %2, documented %3")
                        .arg(what, keys.join(QLatin1Char(',')), documented.join(QLatin1Char(',')));
    // Walks the documented fields, not the object's. A missing field is reported here again as
    // "undefined"; an undocumented one has no type to compare with and is reported by the list
    // above alone.
    for (auto field = shape.constBegin(); field != shape.constEnd(); ++field) {
        const QString type = jsonType(object.value(field.key()));
        const QString& allowed = field.value();
        // The first word is the type proper: "string or null" allows a string, and null through
        // the second test. A null where the table says just "number" is reported.
        if (type != allowed.section(QLatin1Char(' '), 0, 0)
            && !(type == QLatin1String("null") && allowed.endsWith(QLatin1String("or null"))))
            problems << QStringLiteral("%1.%2 is %3, documented as %4").arg(what, field.key(), type, allowed);
    }
}

// Problems are collected, not thrown or returned early, so one failed run lists all the
// differences found. Each nested object is checked against its own table, since checkShape looks
// one level deep.
void checkVerifyReport(const QJsonObject& report, QStringList& problems)
{
    const auto shapes = documentedShapes();
    const auto kinds = documentedKinds();
    checkShape(report, shapes.value(QStringLiteral("Report of `verify`")), QStringLiteral("verify"), problems);
    checkShape(report.value(QStringLiteral("tool")).toObject(), shapes.value(QStringLiteral("`tool`")),
               QStringLiteral("tool"), problems);
    // toArray() of something that is not an array is empty and the loop does nothing; the wrong
    // type has been reported by the check of the whole report above.
    for (const auto& file : report.value(QStringLiteral("files")).toArray())
        checkShape(file.toObject(), shapes.value(QStringLiteral("A file")), QStringLiteral("file"), problems);
    // Descends only into an object. Whether null may stand here instead is decided by the "or
    // null" in the report's own table, checked above.
    if (report.value(QStringLiteral("backup")).isObject())
        checkShape(report.value(QStringLiteral("backup")).toObject(), shapes.value(QStringLiteral("Backup")),
                   QStringLiteral("backup"), problems);
    // No isObject() test here: an error log that is null or absent turns into an empty object, and
    // its documented fields are reported as missing.
    checkShape(report.value(QStringLiteral("errorLog")).toObject(), shapes.value(QStringLiteral("Error log")),
               QStringLiteral("errorLog"), problems);
    const QJsonObject seals = report.value(QStringLiteral("seals")).toObject();
    if (report.value(QStringLiteral("seals")).isObject()) {
        checkShape(seals, shapes.value(QStringLiteral("Seals")), QStringLiteral("seals"), problems);
        for (const auto& part :
             {QStringLiteral("verificationKey"), QStringLiteral("lastSeal"), QStringLiteral("unsealed"),
              QStringLiteral("checkpoint"), QStringLiteral("sealingState")}) {
            // From the JSON name to the heading of its table. A part added to the list above needs
            // an entry here and a table in the document.
            static const QMap<QString, QString> tables{
                {QStringLiteral("verificationKey"), QStringLiteral("Verification key")},
                {QStringLiteral("lastSeal"), QStringLiteral("Last seal")},
                {QStringLiteral("unsealed"), QStringLiteral("Unsealed")},
                {QStringLiteral("checkpoint"), QStringLiteral("Checkpoint")},
                {QStringLiteral("sealingState"), QStringLiteral("Sealing state")}};
            if (seals.value(part).isObject())
                checkShape(seals.value(part).toObject(), shapes.value(tables.value(part)), part, problems);
        }
    }
    for (const auto& value : report.value(QStringLiteral("findings")).toArray()) {
        const QJsonObject finding = value.toObject();
        checkShape(finding, shapes.value(QStringLiteral("A finding")), QStringLiteral("finding"), problems);
        const QString kind = finding.value(QStringLiteral("kind")).toString();
        // A kind without a row has no severities or values to compare with, so the rest of the
        // finding is skipped after this one message.
        if (!kinds.contains(kind)) {
            problems << QStringLiteral("kind %1 is not documented").arg(kind);
            continue;
        }
        if (!kinds.value(kind).severities.contains(finding.value(QStringLiteral("severity")).toString()))
            problems << QStringLiteral("%1 with severity %2, documented %3")
                            .arg(kind, finding.value(QStringLiteral("severity")).toString(),
                                 kinds.value(kind).severities);
        // A side that is null or absent gives an object without keys and passes; which sides a
        // kind must fill is not checked.
        for (const QString& side : {QStringLiteral("expected"), QStringLiteral("found")}) {
            for (const QString& key : finding.value(side).toObject().keys()) {
                // The backticks make this a match of the whole name: a key "total" is not found in
                // a cell that lists just `totalBefore`.
                if (!kinds.value(kind).values.contains(QLatin1Char('`') + key + QLatin1Char('`')))
                    problems << QStringLiteral("%1: %2.%3 is not documented").arg(kind, side, key);
            }
        }
    }
}

// Works as checkVerifyReport does, for the tables of status. The ledger file and the ledger end
// may be null, but the backup object is demanded in each report that gets here, under a heading of
// its own, "Status backup".
void checkStatusReport(const QJsonObject& report, QStringList& problems)
{
    const auto shapes = documentedShapes();
    checkShape(report, shapes.value(QStringLiteral("Report of `status`")), QStringLiteral("status"), problems);
    checkShape(report.value(QStringLiteral("tool")).toObject(), shapes.value(QStringLiteral("`tool`")),
               QStringLiteral("tool"), problems);
    if (report.value(QStringLiteral("ledgerFile")).isObject())
        checkShape(report.value(QStringLiteral("ledgerFile")).toObject(), shapes.value(QStringLiteral("Ledger file")),
                   QStringLiteral("ledgerFile"), problems);
    if (report.value(QStringLiteral("ledgerEnd")).isObject())
        checkShape(report.value(QStringLiteral("ledgerEnd")).toObject(), shapes.value(QStringLiteral("Ledger end")),
                   QStringLiteral("ledgerEnd"), problems);
    checkShape(report.value(QStringLiteral("backup")).toObject(), shapes.value(QStringLiteral("Status backup")),
               QStringLiteral("status backup"), problems);
}
} // namespace

// Real output, of clean and damaged ledgers and of runs that failed, checked
// field by field against the tables of docs/report-json.md: every field
// documented, typed as documented, and every kind, severity and value too.
void TestAccountingReportJson::jsonMatchesTheDocument_data()
{
    // A Damage gets the paths of the ledger and the backup directory and returns false when it
    // could not do its work, which fails the row before the tool is run.
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QString>("command");

    const Damage none([](const QString&, const QString&) { return true; });
    // Several kinds of damage in one ledger, so that one report holds many findings. The steps are
    // joined by &&: the first that fails ends the row.
    const Damage many([](const QString& ledger, const QString& backup) {
        return editLines(ledgerPath(ledger, 0),
                         [](QList<QByteArray>& lines) {
                             lines[2].replace(";320;", ";30;");
                             // Moves the lines behind it down by one: the indexes 5 and 6 used
                             // next are the lines that were 4 and 5. An edit put before this line
                             // would count differently.
                             lines.insert(4, "Tip jar; 5,00");
                             // Carries another serial number, and the total of the line right
                             // before it.
                             lines[6] = transactionLine(otherSerial, 5, QStringLiteral("x"), 0, totalOf(lines[5]));
                         })
            && TestSupport::writeFile(QDir(ledger).filePath(QStringLiteral("accounting-old.csv")), "x\n")
            && QFile::remove(ledgerPath(ledger, 1)) && TestSupport::appendFile(ledgerPath(ledger, 2), "torn")
            && writeBackup(backup, 3, 0);
    });
    const Damage unreadable([](const QString& ledger, const QString&) { return makeFifo(ledgerPath(ledger, 2)); });
    // Ends without a line feed, as a write cut short would leave it.
    const Damage torn([](const QString& ledger, const QString&) {
        return TestSupport::appendFile(ledgerPath(ledger, 2), "A;SN-0042;13;Ca");
    });
    QTest::newRow("verify, clean") << none << QStringLiteral("verify");
    QTest::newRow("verify, many kinds of damage") << many << QStringLiteral("verify");
    QTest::newRow("verify, every signature failing")
        << Damage([](const QString& ledger, const QString&) { return breakEverySignature(ledger); })
        << QStringLiteral("verify");
    QTest::newRow("verify, a file that cannot be read") << unreadable << QStringLiteral("verify");
    // Sealed, with the sealing state in the backup directory, a seal cut
    // short and the sales after it unsealed.
    const Damage sealed([](const QString& ledger, const QString& backup) {
        // Beside the ledger directory, not in it, so the key is not among the ledger's files.
        const QString key = QDir(ledger).absoluteFilePath(QStringLiteral("../verification.key"));
        const QString seals = QDir(ledger).filePath(QStringLiteral("accounting.seals"));
        // The order matters: sealing is set up first, a sale follows, and the unfinished seal is
        // in place before the next sale is recorded. Removing the last line of the seals file
        // comes last, as a later recording could add to it again.
        return runTool({QStringLiteral("seal"), QStringLiteral("init"), ledger, QStringLiteral("--backup-dir"), backup,
                        QStringLiteral("--verification-key"), key})
                   .exitCode
            == 0
            && runTool(recordArguments(ledger, backup, recordedRuns().last().first), "Tea|1\t250\n").exitCode == 0
            && TestSupport::appendFile(seals, "SEAL;1;0123")
            && runTool(recordArguments(ledger, backup, recordedRuns().last().first), "Tea|2\t500\n").exitCode == 0
            && editLines(seals, [](QList<QByteArray>& lines) { lines.removeLast(); });
    });
    QTest::newRow("verify, sealed, with damage") << sealed << QStringLiteral("verify");
    QTest::newRow("status, clean") << none << QStringLiteral("status");
    QTest::newRow("status, torn tail") << torn << QStringLiteral("status");
    // checkStatusReport still wants the whole backup object here: a missing backup file must show
    // in its fields, not as a null.
    QTest::newRow("status, backup missing") << Damage([](const QString&, const QString& backup) {
        return QFile::remove(QDir(backup).filePath(backupName));
    }) << QStringLiteral("status");
    QTest::newRow("status, a file that cannot be read") << unreadable << QStringLiteral("status");
}

void TestAccountingReportJson::jsonMatchesTheDocument()
{
    QFETCH(Damage, damage);
    QFETCH(QString, command);

    Scratch scratch(pristine.root());
    QVERIFY(scratch.valid);
    QVERIFY(damage(scratch.ledger, scratch.backup));
    const QStringList arguments = command == QLatin1String("verify")
        ? verifyArguments(scratch.ledger, scratch.backup)
        : QStringList{command,        QStringLiteral("--json"),       QStringLiteral("--ledger-dir"),
                      scratch.ledger, QStringLiteral("--backup-dir"), scratch.backup};
    const Run run = runTool(arguments);
    QJsonParseError error;
    // Standard output alone must be one JSON object: fromJson refuses text behind the document, so
    // a stray message printed there fails the row.
    const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(describe(run)));
    const QJsonObject report = document.object();
    // The rows name no expected exit code; what is checked is that the report and the process
    // agree on it.
    QCOMPARE(report.value(QStringLiteral("exitCode")).toInt(), run.exitCode);
    QCOMPARE(report.value(QStringLiteral("command")).toString(), command);
    QStringList problems;
    // Exit code 2 is looked at before the command, because a run that could not be done has one
    // common shape. Any other code is expected to come with the full report of its command.
    if (run.exitCode == 2)
        checkShape(report, documentedShapes().value(QStringLiteral("A run that could not be done")),
                   QStringLiteral("error"), problems);
    else if (command == QLatin1String("verify"))
        checkVerifyReport(report, problems);
    else
        checkStatusReport(report, problems);
    // Shows the problems together, with the first 3000 characters of the output to compare them
    // with.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n')) + QLatin1Char('\n') + run.out.left(3000)));
}

// Runs with a QCoreApplication, so no display is needed. The moc file has to be included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAccountingReportJson)
#include "tst_accountingreportjson.moc"
