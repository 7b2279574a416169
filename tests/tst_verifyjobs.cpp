// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// accounting verify reads a ledger file in chunks, its lines on several
// threads, and checks them in file order: whatever the number of threads,
// the report must be the one a single thread gives, byte for byte. Each row
// damages a ledger of a few chunks where the chunks meet, or in a way that
// changes how the file is cut (lines longer than a chunk, longer than the
// audit reads of one, copies in text mode), and the reports of --jobs 1
// and of several other counts are compared.

#include "accountingtoolsupport.h"
#include "ledgerdirectories.h"

#include <backuprecord.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <functional>

using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerFormat;
using AccountingToolSupport::describe;
using AccountingToolSupport::jsonOf;
using AccountingToolSupport::Run;
using AccountingToolSupport::runTool;
using TestSupport::LedgerDirectories;

namespace {

// The reading sizes the tool documents (tools/linechunks.h,
// tools/ledgerfilereader.h), stated here: the rows place their damage by
// them.
constexpr int chunkBytes = 256 * 1024;
constexpr int longestLineRead = 1024 * 1024;
// Some five chunks of ledger.
constexpr int transactions = 26000;
const QString serialNumber = QStringLiteral("SN-0042");
const QString otherSerialNumber = QStringLiteral("SN-0043");
const QString sale = QStringLiteral("Espresso|3|2,50");
constexpr char separator = '|';

int amountOf(int number)
{
    return number % 3 == 0 ? -420 : 750 + number % 7;
}

// Now and then a long host text: its signature is checked the long way.
QByteArray transactionLine(SignatureStrategy1& signer, int number, int total, const QString& serial = serialNumber)
{
    const QString text = number % 50 == 0 ? sale + QString(300, QLatin1Char('m')) : sale;
    return LedgerFormat::composeTransactionLine(signer, serial, number, text, separator, amountOf(number), total)
        .toUtf8();
}

// The lines of a sound ledger file: its header, transactions first to last
// and the integrity line of the last one; total is the running total before
// the first and after the last.
QList<QByteArray> soundLines(int first, int last, int& total)
{
    SignatureStrategy1 signer;
    QList<QByteArray> lines{
        LedgerFormat::composeHeaderLine(QStringLiteral("Item|Quantity|Unit price"), separator).toUtf8()};
    for (int number = first; number <= last; ++number) {
        total += amountOf(number);
        lines << transactionLine(signer, number, total);
    }
    lines << LedgerFormat::composeIntegrityLine(signer, serialNumber, total, last).toUtf8();
    return lines;
}

QByteArray joined(const QList<QByteArray>& lines)
{
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + '\n';
    return bytes;
}

// The index of the line that holds byte offset of the joined lines.
int lineAt(const QList<QByteArray>& lines, qint64 offset)
{
    qint64 at = 0;
    for (int i = 0; i < lines.size(); ++i) {
        at += lines.at(i).size() + 1;
        if (at > offset)
            return i;
    }
    return int(lines.size()) - 1;
}

// The counters a transaction line shows.
bool countersOf(const QByteArray& line, qint64& number, qint64& total)
{
    LedgerFormat::TransactionFields fields;
    return LedgerFormat::parseTransactionLine(QString::fromUtf8(line), fields)
        && LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number)
        && LedgerFormat::parseCanonicalInteger(fields.totalTaxable, total);
}

// What a row does to the lines of a sound file.
using Damage = std::function<QList<QByteArray>(QList<QByteArray> lines)>;

} // namespace

Q_DECLARE_METATYPE(Damage)

class TestVerifyJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameReportWhateverTheJobs_data();
    void sameReportWhateverTheJobs();
};

void TestVerifyJobs::sameReportWhateverTheJobs_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<bool>("damaged");

    // Lines of the chunks' borders: the last line of a chunk ends at the
    // last line feed before a multiple of chunkBytes.
    const auto firstOfChunk = [](const QList<QByteArray>& lines, int chunk) {
        return lineAt(lines, qint64(chunk) * chunkBytes);
    };
    const auto editAmount = [](QByteArray line) {
        const int at = int(line.lastIndexOf(';', line.lastIndexOf(';', line.lastIndexOf(';') - 1) - 1) + 1);
        line[at] = line.at(at) == '1' ? '2' : '1';
        return line;
    };

    QTest::newRow("sound") << Damage([](QList<QByteArray> lines) { return lines; }) << false;
    QTest::newRow("edited, first line of a chunk") << Damage([=](QList<QByteArray> lines) {
        const int at = firstOfChunk(lines, 1);
        lines[at] = editAmount(lines.at(at));
        return lines;
    }) << true;
    QTest::newRow("edited, last line of a chunk") << Damage([=](QList<QByteArray> lines) {
        const int at = firstOfChunk(lines, 2) - 1;
        lines[at] = editAmount(lines.at(at));
        return lines;
    }) << true;
    QTest::newRow("swapped across a border") << Damage([=](QList<QByteArray> lines) {
        const int at = firstOfChunk(lines, 1) - 1;
        lines.swapItemsAt(at, at + 1);
        return lines;
    }) << true;
    QTest::newRow("removed at a border") << Damage([=](QList<QByteArray> lines) {
        lines.removeAt(firstOfChunk(lines, 3));
        return lines;
    }) << true;
    QTest::newRow("another serial number, signed") << Damage([=](QList<QByteArray> lines) {
        const int at = firstOfChunk(lines, 2);
        qint64 number = 0;
        qint64 total = 0;
        SignatureStrategy1 signer;
        if (countersOf(lines.at(at), number, total))
            lines[at] = transactionLine(signer, int(number), int(total), otherSerialNumber);
        return lines;
    }) << true;
    QTest::newRow("integrity line at a border") << Damage([=](QList<QByteArray> lines) {
        const int at = firstOfChunk(lines, 1);
        qint64 number = 0;
        qint64 total = 0;
        SignatureStrategy1 signer;
        if (countersOf(lines.at(at - 1), number, total))
            lines.insert(at,
                         LedgerFormat::composeIntegrityLine(signer, serialNumber, int(total), int(number)).toUtf8());
        return lines;
    }) << true;
    QTest::newRow("cut short and reported, across a border") << Damage([=](QList<QByteArray> lines) {
        const int at = firstOfChunk(lines, 2) - 1;
        qint64 number = 0;
        qint64 total = 0;
        SignatureStrategy1 signer;
        if (countersOf(lines.at(at - 1), number, total)) {
            lines[at] = lines.at(at).left(20);
            lines.insert(at + 1, LedgerFormat::corruptionReport.toUtf8());
            lines.insert(at + 2,
                         LedgerFormat::composeIntegrityLine(signer, serialNumber, int(total), int(number)).toUtf8());
        }
        return lines;
    }) << true;
    QTest::newRow("zero bytes for a line at a border") << Damage([=](QList<QByteArray> lines) {
        const int at = firstOfChunk(lines, 3);
        lines[at] = QByteArray(lines.at(at).size(), '\0');
        return lines;
    }) << true;
    QTest::newRow("a line longer than a chunk") << Damage([=](QList<QByteArray> lines) {
        lines.insert(firstOfChunk(lines, 1), QByteArray(chunkBytes + 1000, 'y'));
        return lines;
    }) << true;
    QTest::newRow("a line longer than the audit reads") << Damage([=](QList<QByteArray> lines) {
        lines.insert(firstOfChunk(lines, 2), QByteArray(longestLineRead + 1000, 'x'));
        return lines;
    }) << true;
    QTest::newRow("a line of exactly what the audit reads") << Damage([=](QList<QByteArray> lines) {
        lines.insert(firstOfChunk(lines, 2), QByteArray(longestLineRead, 'x'));
        return lines;
    }) << true;
    QTest::newRow("copied in text mode") << Damage([](QList<QByteArray> lines) {
        lines.first().prepend("\xEF\xBB\xBF");
        for (QByteArray& line : lines)
            line += '\r';
        return lines;
    }) << true;
    QTest::newRow("many edits, in every chunk") << Damage([=](QList<QByteArray> lines) {
        for (int at = 5; at + 1 < lines.size(); at += 97)
            lines[at] = editAmount(lines.at(at));
        return lines;
    }) << true;
    QTest::newRow("the end cut short, no line feed") << Damage([](QList<QByteArray> lines) {
        lines.removeLast();
        lines.last() = lines.last().left(30);
        return lines;
    }) << true;
}

void TestVerifyJobs::sameReportWhateverTheJobs()
{
    QFETCH(Damage, damage);
    QFETCH(bool, damaged);

    LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    // Two files: the damage in the newest, the older one sound; the
    // numbering goes on from one to the other.
    int total = 0;
    const QList<QByteArray> older = soundLines(1, 40, total);
    int newestTotal = total;
    QList<QByteArray> newest = soundLines(41, 40 + transactions, newestTotal);
    QByteArray newestBytes = joined(damage(newest));
    QVERIFY2(newestBytes.size() > qsizetype(4) * chunkBytes, "the newest file spans several chunks");
    // A file that ends without a line feed ends so.
    if (QTest::currentDataTag() == QByteArray("the end cut short, no line feed"))
        newestBytes.chop(1);
    for (const auto& [index, bytes] : {std::make_pair(0, joined(older)), std::make_pair(1, newestBytes)}) {
        QFile file(directories.ledgerPath(index));
        QVERIFY2(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), qPrintable(file.errorString()));
    }
    QFile backup(directories.backupPath());
    QVERIFY(backup.open(QIODevice::WriteOnly));
    QCOMPARE(backup.write(BackupRecord::encode(newestTotal, 40 + transactions)), qint64(BackupRecord::size));
    backup.close();

    const QStringList common{QStringLiteral("verify"), QStringLiteral("--max-findings"), QStringLiteral("0"),
                             QStringLiteral("--backup-dir"), directories.backupDirectory()};
    const auto verify = [&](const QString& jobs, bool json) {
        QStringList arguments = common;
        arguments << QStringLiteral("--jobs") << jobs;
        if (json)
            arguments << QStringLiteral("--json");
        return runTool(arguments << directories.ledgerDirectory());
    };
    // The time of the audit is the one thing that may differ.
    const auto withoutTime = [](const Run& run) {
        QJsonObject report = jsonOf(run).object();
        report.remove(QStringLiteral("auditedAt"));
        return report;
    };

    const Run oneText = verify(QStringLiteral("1"), false);
    const Run oneJson = verify(QStringLiteral("1"), true);
    QVERIFY2(!oneText.crashed && oneText.exitCode <= 1, qPrintable(describe(oneText)));
    // The damage is seen, and seen where it is: in the newest file.
    const QJsonArray findings = withoutTime(oneJson).value(QStringLiteral("findings")).toArray();
    QCOMPARE(findings.isEmpty(), !damaged);
    for (const auto& finding : findings)
        QCOMPARE(finding.toObject().value(QStringLiteral("file")).toString(), QStringLiteral("accounting1.csv"));
    for (const QString& jobs : {QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("8"), QStringLiteral("0")}) {
        const Run text = verify(jobs, false);
        QVERIFY2(text.out == oneText.out,
                 qPrintable(QStringLiteral("--jobs %1 reports otherwise than --jobs 1:\n%2\n--- against ---\n%3")
                                .arg(jobs, text.out.left(4000), oneText.out.left(4000))));
        QCOMPARE(text.err, oneText.err);
        QCOMPARE(text.exitCode, oneText.exitCode);
        QCOMPARE(withoutTime(verify(jobs, true)), withoutTime(oneJson));
    }
}

QTEST_GUILESS_MAIN(TestVerifyJobs)

#include "tst_verifyjobs.moc"
