// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"
#include "commands.h"
#include "ledgerverifier.h"

#include <QCommandLineOption>

using namespace CommandLine;

namespace {
const QString command = QStringLiteral("verify");
const QString backupDirOption = QStringLiteral("backup-dir");
const QString jsonOption = QStringLiteral("json");
} // namespace

int runVerify(const QStringList& arguments)
{
    CommandParser parser(
        command,
        QStringLiteral("Audits every ledger file in LEDGER_DIR, in index order, and reports each problem "
                       "with its file and line: failed signatures, breaks in the transaction numbering "
                       "(across files), running totals that do not add up, integrity lines that fail "
                       "or disagree with the counters before them, the library's \"Last integrity line "
                       "corrupted\" reports, files that do not end with a valid integrity line and, "
                       "with --backup-dir, backup counters that differ from the end of the ledger.\n"
                       "Reads only: nothing in the directories is changed.\n"
                       "Exit codes: 0 clean, 1 problems found, 2 usage or I/O error."),
        QStringLiteral("[options] LEDGER_DIR"));
    parser.parser().addOption(
        {backupDirOption, QStringLiteral("Also check the backup file in <dir>."), QStringLiteral("dir")});
    parser.parser().addOption({jsonOption, QStringLiteral("Print the report as one JSON document.")});
    parser.parser().addPositionalArgument(QStringLiteral("LEDGER_DIR"),
                                          QStringLiteral("The directory holding accounting.csv, accounting1.csv, ..."));
    int exitCode = Clean;
    if (!parser.parse(arguments, exitCode) || !parser.requirePositionalCount(1, 1, exitCode))
        return exitCode;

    const QString ledgerDirectory = parser.parser().positionalArguments().at(0);
    const QString backupDirectory = parser.parser().value(backupDirOption);
    if (!existingDirectory(command, QStringLiteral("ledger directory"), ledgerDirectory)
        || (parser.parser().isSet(backupDirOption)
            && !existingDirectory(command, QStringLiteral("backup directory"), backupDirectory)))
        return Failed;

    LedgerVerifier verifier(ledgerDirectory, backupDirectory);
    if (!verifier.run()) {
        printError(command, verifier.errorString());
        return Failed;
    }
    printOut(parser.parser().isSet(jsonOption) ? QString::fromUtf8(verifier.jsonReport()) : verifier.textReport());
    return verifier.clean() ? Clean : Problems;
}
