// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"
#include "commands.h"
#include "ledgerverifier.h"
#include "progressline.h"
#include "sealverifier.h"

#include <sealrecord.h>

#include <QCommandLineOption>

using namespace CommandLine;

namespace {
const QString command = QStringLiteral("verify");
const QString backupDirOption = QStringLiteral("backup-dir");
const QString jsonOption = QStringLiteral("json");
const QString serialOption = QStringLiteral("serial");
const QString strictOption = QStringLiteral("strict");
const QString maxFindingsOption = QStringLiteral("max-findings");
const QString verificationKeyOption = QStringLiteral("verification-key");
const QString checkpointOption = QStringLiteral("checkpoint");

// With --json, a run that could not be done still prints a document, so that
// a script always has one to read.
int failed(const QString& ledgerDirectory, const QString& message, bool json)
{
    printError(command, message);
    if (json)
        printOut(LedgerVerifier::jsonError(ledgerDirectory, message));
    return Failed;
}
} // namespace

int runVerify(const QStringList& arguments)
{
    CommandParser parser(
        command,
        QStringLiteral(
            "Audits every ledger file in LEDGER_DIR, in index order, a line at a time, and reports each finding with "
            "its file, line, kind and severity: failed signatures, serial numbers other than the ledger's, breaks in "
            "the transaction numbering (across files), running totals that do not add up, integrity lines that fail "
            "or disagree with the counters before them, the library's \"Last integrity line corrupted\" reports, "
            "files that do not end with a valid integrity line, ledger files missing or named otherwise than the "
            "library names them and, with --backup-dir, backup counters that differ from the end of the ledger.\n"
            "A sealed ledger's seals (accounting.seals) are checked too: their order, and their hash chain against "
            "the ledger's bytes; with --verification-key each seal is authenticated, and --checkpoint proves that "
            "a seal whose tag was printed outside the device is still there.\n"
            "Severities: error (tampering or loss), warning (to look into), notice (what the library leaves after "
            "a power cut or a failed write, nothing acknowledged lost).\n"
            "Reads only: nothing in the directories is changed. Memory does not grow with the ledger.\n"
            "Exit codes: 0 no errors or warnings, 1 errors or warnings found (notices too with --strict), 2 usage "
            "or I/O error."),
        QStringLiteral("[options] LEDGER_DIR"));
    parser.addOption({backupDirOption, QStringLiteral("Also check the backup file in <dir>."), QStringLiteral("dir")});
    parser.addOption({jsonOption, QStringLiteral("Print the report as one JSON document (docs/report-json.md).")});
    parser.addOption({serialOption,
                      QStringLiteral("The device's serial number: every line must show it (default: the first one "
                                     "the ledger shows)."),
                      QStringLiteral("sn")});
    parser.addOption({strictOption, QStringLiteral("Count notices as problems too.")});
    parser.addOption({maxFindingsOption,
                      QStringLiteral("Show at most <n> findings (default %1; 0: all); the rest are counted.")
                          .arg(LedgerVerifier::defaultMaxFindings),
                      QStringLiteral("n")});
    parser.addOption({verificationKeyOption,
                      QStringLiteral("Authenticate the ledger's seals with the verification key in <file> (written "
                                     "by accounting seal init; docs/seals.md)."),
                      QStringLiteral("file")});
    parser.addOption({checkpointOption,
                      QStringLiteral("Prove that the ledger still holds the seal of this tag (\"42-0123456789abcdef\", "
                                     "as a till prints it)."),
                      QStringLiteral("tag")});
    parser.addPositionalArgument(QStringLiteral("LEDGER_DIR"),
                                 QStringLiteral("The directory holding accounting.csv, accounting1.csv, ..."));
    int exitCode = Clean;
    if (!parser.parse(arguments, exitCode) || !parser.requirePositionalCount(1, 1, exitCode))
        return exitCode;
    LedgerVerifier::Options options;
    if (!parser.integerOption(maxFindingsOption, LedgerVerifier::defaultMaxFindings, options.maxFindings, exitCode))
        return exitCode;

    const QCommandLineParser& values = parser.parser();
    const bool json = values.isSet(jsonOption);
    const QString ledgerDirectory = values.positionalArguments().at(0);
    options.backupDirectory = values.value(backupDirOption);
    options.serialNumber = values.value(serialOption);
    options.strict = values.isSet(strictOption);
    SealVerifier::Options sealOptions{values.value(verificationKeyOption), values.value(checkpointOption),
                                      options.backupDirectory};
    qint64 checkpointEpoch = 0;
    QString checkpointDigits;
    if (values.isSet(checkpointOption)
        && !AccountingPrivate::SealRecord::parseTag(sealOptions.checkpoint, checkpointEpoch, checkpointDigits)) {
        parser.usageError(QStringLiteral("--%1 \"%2\" is not a seal's tag (an epoch, \"-\" and 16 hex digits)")
                              .arg(checkpointOption, sealOptions.checkpoint),
                          exitCode);
        return exitCode;
    }
    QString problem = directoryProblem(QStringLiteral("ledger directory"), ledgerDirectory);
    if (problem.isEmpty() && values.isSet(backupDirOption))
        problem = directoryProblem(QStringLiteral("backup directory"), options.backupDirectory);
    if (!problem.isEmpty())
        return failed(ledgerDirectory, problem, json);

    ProgressLine progress(command);
    options.progress = [&progress](const QString& file, qint64 done, qint64 total) {
        progress.update(file, done, total);
    };
    LedgerVerifier verifier(ledgerDirectory, options);
    const bool ran = verifier.run();
    progress.finish();
    if (!ran)
        return failed(ledgerDirectory, verifier.errorString(), json);
    SealVerifier seals(ledgerDirectory, sealOptions);
    if (!seals.run())
        return failed(ledgerDirectory, seals.errorString(), json);
    for (const Finding& finding : seals.findings())
        verifier.addFinding(finding);
    verifier.addSection(QStringLiteral("seals"), seals.json(), seals.text());
    if (json)
        printOut(verifier.jsonReport());
    else
        printOut(verifier.textReport());
    return verifier.exitCode();
}
