// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"
#include "commands.h"
#include "ledgerreading.h"

#include <filesmanager.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QCommandLineOption>

using namespace CommandLine;

namespace {
const QString command = QStringLiteral("status");
const QString ledgerDirOption = QStringLiteral("ledger-dir");
const QString backupDirOption = QStringLiteral("backup-dir");

QString row(const QString& label, const QString& value)
{
    return QStringLiteral("%1 %2\n").arg(label + QLatin1Char(':'), -17).arg(value);
}

QString countersText(int transactionNumber, int totalTaxable)
{
    return QStringLiteral("transaction %1, total %2")
        .arg(transactionNumber)
        .arg(LedgerFormat::renderAmount(totalTaxable));
}

// The current ledger file and the check the library makes on its last line
// before the next transaction. Returns false when that check fails.
bool describeLedger(const QString& ledgerDirectory, QString& text, QString& lastLineText, bool& ok, QString& error)
{
    ok = true;
    const int index = FilesManager::lastCSVOnDisk(ledgerDirectory);
    if (index < 0) {
        text += row(QStringLiteral("Ledger file"), QStringLiteral("none yet (the first start creates accounting.csv)"));
        return true;
    }
    const QString path = LedgerReading::ledgerFilePath(ledgerDirectory, index);
    LedgerReading::LedgerFileContent content;
    if (!LedgerReading::readLedgerFile(path, content, error))
        return false;
    text += row(QStringLiteral("Ledger file"), path);
    text += row(QStringLiteral("Header"), content.lines.value(0));
    SignatureStrategy1 signer;
    ok = LedgerFormat::lastLinePasses(signer, content.end, content.endStartsFile);
    const QString lastLine = LedgerFormat::lastLineOfTail(content.end);
    lastLineText = row(QStringLiteral("Last line"),
                       ok ? QStringLiteral("passes the check: ") + lastLine
                          : QStringLiteral("fails the check (the next transaction reports it and writes a fresh "
                                           "integrity line): \"%1\"")
                                .arg(lastLine));
    return true;
}

bool describeBackup(const QString& backupDirectory, QString& text, bool& ok, QString& error)
{
    const QString path = FilesManager::backupFilePath(backupDirectory);
    LedgerReading::BackupReading backup;
    if (!LedgerReading::readBackupFile(path, backup, error))
        return false;
    text += row(QStringLiteral("Backup file"), path);
    ok = !backup.exists || backup.content == BackupRecord::Content::Valid;
    text += row(QStringLiteral("Backup counters"),
                !backup.exists ? QStringLiteral("none yet (the first start writes 0 and 0)")
                    : ok       ? countersText(backup.transactionNumber, backup.totalTaxable)
                               : QStringLiteral("unusable: %1 (the next start counts from 0)")
                               .arg(LedgerReading::describeBackupContent(backup.content)));
    return true;
}
} // namespace

int runStatus(const QStringList& arguments)
{
    CommandParser parser(command,
                         QStringLiteral("Shows the current ledger file and its header, the counters in the backup file "
                                        "and whether the ledger's last line passes the check the library makes before "
                                        "each transaction. Reads only: nothing is changed.\n"
                                        "Exit codes: 0 all is well, 1 the last line fails its check or the backup file "
                                        "is unusable, 2 usage or I/O error."),
                         QStringLiteral("--ledger-dir DIR --backup-dir DIR"));
    parser.parser().addOption({ledgerDirOption, QStringLiteral("The ledger directory."), QStringLiteral("dir")});
    parser.parser().addOption({backupDirOption, QStringLiteral("The backup directory."), QStringLiteral("dir")});
    int exitCode = Clean;
    if (!parser.parse(arguments, exitCode) || !parser.requireOptions({ledgerDirOption, backupDirOption}, exitCode)
        || !parser.requirePositionalCount(0, 0, exitCode))
        return exitCode;

    const QString ledgerDirectory = parser.parser().value(ledgerDirOption);
    const QString backupDirectory = parser.parser().value(backupDirOption);
    if (!existingDirectory(command, QStringLiteral("ledger directory"), ledgerDirectory)
        || !existingDirectory(command, QStringLiteral("backup directory"), backupDirectory))
        return Failed;

    QString text;
    QString lastLineText;
    QString error;
    bool lastLineOk = true;
    bool backupOk = true;
    if (!describeLedger(ledgerDirectory, text, lastLineText, lastLineOk, error)
        || !describeBackup(backupDirectory, text, backupOk, error)) {
        printError(command, error);
        return Failed;
    }
    printOut(text + lastLineText);
    return lastLineOk && backupOk ? Clean : Problems;
}
