// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accountingauditsupport.h"

#include "accountingtoolsupport.h"
#include "testsupport.h"

#include <backuprecord.h>
#include <ledgerdirectory.h>
#include <signaturestrategy1.h>

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using AccountingPrivate::BackupRecord;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

namespace AccountingAuditSupport {

// Records a reference ledger with the real tool and offers the means to alter copies of it.
// recordAuditLedger() feeds recordedRuns() to the tool and accepts the result only if the line
// counts match and verify finds nothing. A Scratch then copies such a tree, editLines() rewrites
// its files, and the line composers build replacements signed by the one shared signer().
const QString serialNumber = QStringLiteral("SN-0042");
const QString otherSerial = QStringLiteral("SN-0099");
const QString file0 = QStringLiteral("accounting.csv");
const QString file1 = QStringLiteral("accounting1.csv");
const QString file2 = QStringLiteral("accounting2.csv");
const QString backupName = QStringLiteral("secureBackup.bin");

// The 6, 4 and 2 sales here determine the 8, 6 and 4 lines that recordAuditLedger() expects, as
// each file adds a header and an integrity line. Change both together.
const QList<QPair<QString, QList<Sale>>>& recordedRuns()
{
    static const QList<QPair<QString, QList<Sale>>> runs{
        {QStringLiteral("Item|Qty|Note"),
         {{QStringLiteral("Espresso|2|"), 480},
          {QStringLiteral("Caf\u00e9 cr\u00e8me|1|au lait"), 320},
          {QStringLiteral("Lunch (soup; roll)|1|menu"), 950},
          {QStringLiteral("Cake \"Sacher\", slice|1|"), 450},
          {QStringLiteral("Refund espresso|-1|"), -240},
          {QStringLiteral("Tea|3|green, hot"), 600}}},
        {QStringLiteral("Item|Qty"),
         {{QStringLiteral("Scone|2"), 500},
          {QStringLiteral("Water|1"), 150},
          {QStringLiteral("Bagel|1"), 280},
          {QStringLiteral("Juice|2"), 700}}},
        {QStringLiteral("Item"), {{QStringLiteral("Muffin"), 310}, {QStringLiteral("Brownie"), 290}}},
    };
    return runs;
}

namespace {

// The tool's standard input holds one sale per line, with a tab before the amount: "Tea|3|green,
// hot", tab, 600.
QByteArray inputOf(const QList<Sale>& sales)
{
    QByteArray input;
    for (const Sale& sale : sales)
        input += sale.text.toUtf8() + '\t' + QByteArray::number(sale.amount) + '\n';
    return input;
}

} // namespace

QString recordAuditLedger(const TestSupport::LedgerDirectories& directories)
{
    using namespace AccountingToolSupport;
    if (!directories.isValid())
        return directories.errorString();
    const QString ledger = directories.ledgerDirectory();
    const QString backup = directories.backupDirectory();
    // The runs share the same directories and must keep their order, since transaction numbers
    // carry on from one file to the next.
    for (const auto& run : recordedRuns()) {
        const Run recorded = runTool(recordArguments(ledger, backup, run.first), inputOf(run.second));
        if (recorded.exitCode != 0)
            return describe(recorded);
    }
    // Catches a tool that exits with 0 but has split the runs over the files differently.
    QList<int> sizes;
    for (int index = 0; index < 3; ++index)
        sizes << int(linesOf(ledgerPath(ledger, index)).size());
    if (sizes != QList<int>{8, 6, 4})
        return QStringLiteral("the ledger files have %1, %2 and %3 lines, not 8, 6 and 4")
            .arg(sizes.at(0))
            .arg(sizes.at(1))
            .arg(sizes.at(2));
    const Run clean = runTool(verifyArguments(ledger, backup));
    if (clean.exitCode != 0 || !findingsOf(jsonOf(clean)).isEmpty())
        return describe(clean);
    return QString();
}

QStringList recordArguments(const QString& ledgerDirectory, const QString& backupDirectory, const QString& headers)
{
    return AccountingToolSupport::recordArguments(ledgerDirectory, backupDirectory, serialNumber, headers);
}

QStringList verifyArguments(const QString& ledger, const QString& backup)
{
    return {QStringLiteral("verify"), QStringLiteral("--json"), QStringLiteral("--backup-dir"), backup, ledger};
}

QString ledgerPath(const QString& ledger, int index)
{
    return LedgerDirectory::filePath(ledger, index);
}

QList<QByteArray> linesOf(const QString& path)
{
    return TestSupport::fileLines(path);
}

// Every line gets a newline, the last one too; an empty list writes an empty file.
bool writeLines(const QString& path, const QList<QByteArray>& lines)
{
    QByteArray content;
    for (const QByteArray& line : lines)
        content += line + '\n';
    return TestSupport::writeFile(path, content);
}

// The result speaks for the write alone, not for whether edit changed anything.
bool editLines(const QString& path, const std::function<void(QList<QByteArray>&)>& edit)
{
    QList<QByteArray> lines = linesOf(path);
    edit(lines);
    return writeLines(path, lines);
}

// Built on first use and then shared, so the salt is derived once. The reference is not const
// because sign() is not.
SignatureStrategy1& signer()
{
    static SignatureStrategy1 strategy;
    return strategy;
}

QByteArray transactionLine(const QString& serial, int number, const QString& hostText, int amount, int total)
{
    return LedgerFormat::composeTransactionLine(signer(), serial, number, hostText, ';', amount, total).toUtf8();
}

QByteArray integrityLine(const QString& serial, int number, int total)
{
    // The library takes the total before the number, the reverse of this function's order. Both
    // are int, so a swap would compile unnoticed.
    return LedgerFormat::composeIntegrityLine(signer(), serial, total, number).toUtf8();
}

// Meant for transaction lines: nothing here tells the caller that a line did not parse.
LedgerFormat::TransactionFields fieldsOf(const QByteArray& line)
{
    LedgerFormat::TransactionFields fields;
    LedgerFormat::parseTransactionLine(LedgerFormat::decodeStoredLine(line), fields);
    return fields;
}

int totalOf(const QByteArray& line)
{
    // toInt() yields 0 for text that is not a number, so 0 may also mean an unreadable total.
    return fieldsOf(line).totalTaxable.toInt();
}

bool writeBackup(const QString& backup, int number, int total)
{
    // Here too the arguments change places: encode() takes the total first.
    return TestSupport::writeFile(QDir(backup).filePath(backupName), BackupRecord::encode(total, number));
}

// Made on first use: the library's text is itself a static, which may not
// be made yet while this file's statics are.
QByteArray reportLine()
{
    return LedgerFormat::corruptionReport.toUtf8();
}

QByteArray headerLine(const QString& rawHeaders)
{
    return LedgerFormat::composeHeaderLine(rawHeaders, '|').toUtf8();
}

bool breakEverySignature(const QString& ledger)
{
    for (int index = 0; index < 3; ++index) {
        const bool edited = editLines(ledgerPath(ledger, index), [](QList<QByteArray>& lines) {
            // Starts at 1 to leave the header line as it is.
            for (int i = 1; i < lines.size(); ++i) {
                QByteArray& line = lines[i];
                // Changes the last character whatever it was: a line ending in "3f" ends in "30",
                // one ending in "30" in "31". The length stays the same. The line must not be
                // empty.
                line[line.size() - 1] = line.endsWith('0') ? '1' : '0';
            }
        });
        if (!edited)
            return false;
    }
    return true;
}

QString at(const QString& kind, const QString& file, int line, const QString& severity)
{
    return AccountingToolSupport::findingAt(kind, file, line, severity);
}

bool makeFifo(const QString& path)
{
    // mkfifo() fails on an existing name, so a file at the path has to go first. Having nothing to
    // remove is no error.
    QFile::remove(path);
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool removeTree(const QByteArray& path)
{
    struct stat status = {};
    // lstat() describes a link itself, so even a link to a directory goes to unlink() below and
    // not into the recursion.
    if (::lstat(path.constData(), &status) != 0)
        return false;
    if (!S_ISDIR(status.st_mode))
        return ::unlink(path.constData()) == 0;
    DIR* directory = ::opendir(path.constData());
    if (!directory)
        return false;
    bool removed = true;
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        // Following "." or ".." would recurse without end or climb out of the tree. The recursive
        // call stands before "&& removed", so the remaining entries are still removed after one
        // has failed.
        if (name != "." && name != "..")
            removed = removeTree(path + '/' + name) && removed;
    }
    ::closedir(directory);
    // rmdir() takes only an empty directory, so it comes last; it is tried even if an entry
    // failed, and the result then stays false.
    return ::rmdir(path.constData()) == 0 && removed;
}

Scratch::Scratch(const QString& from)
{
    // from is copied onto the root, so it must be laid out like a LedgerDirectories tree itself.
    // The paths below are set even when the copy failed; check valid before using them.
    valid = dir.isValid() && AccountingToolSupport::copyTree(from, dir.root());
    ledger = dir.ledgerDirectory();
    backup = dir.backupDirectory();
}

Scratch::~Scratch()
{
    // A destructor's body runs before its members are destroyed, so the ledger is removed by its
    // bytes before dir goes.
    removeTree(QFile::encodeName(ledger));
}

} // namespace AccountingAuditSupport
