// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"
#include "commands.h"
#include "ledgerverifier.h"
#include "linechunks.h"
#include "progressline.h"
#include "sealverifier.h"

#include <sealrecord.h>

#include <QCommandLineOption>
#include <QJsonDocument>

#include <limits>
#include <utility>

using namespace CommandLine;

namespace {
// Implements the verify command, which audits one or more ledger directories and turns the results
// into printed reports and one exit code. The entry point at the end parses and checks all the
// arguments first, then audits the directories one at a time in the order given. For each of them
// the ledger verifier runs first and the seal verifier second, and the seal findings are merged
// into the ledger verifier, which then produces the report and the exit code. One output object is
// shared by the whole run, because the separator before a report depends on what was printed
// earlier.
const QString command = QStringLiteral("verify");
const QString backupDirOption = QStringLiteral("backup-dir");
const QString jsonOption = QStringLiteral("json");
const QString serialOption = QStringLiteral("serial");
const QString strictOption = QStringLiteral("strict");
const QString maxFindingsOption = QStringLiteral("max-findings");
const QString verificationKeyOption = QStringLiteral("verification-key");
const QString checkpointOption = QStringLiteral("checkpoint");
const QString quietOption = QStringLiteral("quiet");
const QString progressOption = QStringLiteral("progress");
const QString jobsOption = QStringLiteral("jobs");

// How the reports of one run are printed: one ledger as before (the text
// report, or one indented JSON document), several one after the other (the
// text reports with a blank line between, or one JSON document per line).
struct Output
{
    bool json = false;
    bool quiet = false;
    bool several = false;
    // True until a report with some content has been printed. It is the only state carried from
    // one ledger directory to the next, which is why the same object has to be passed to every
    // call.
    bool first = true;

    // With several ledgers each document must fit on one line, and the indented form would spread
    // it over many.
    QJsonDocument::JsonFormat format() const { return several ? QJsonDocument::Compact : QJsonDocument::Indented; }
    void print(const QByteArray& bytes)
    {
        // The blank line goes before a report, not after it, so the output never ends with a stray
        // one. Empty reports are skipped: if three ledgers give "A", nothing and "C", the output
        // is A, one blank line, C.
        if (!json && several && !first && !bytes.isEmpty())
            printOut(QByteArray("\n"));
        // Updated only after the separator test above has used it. An empty report leaves it as it
        // was, so the first report with content gets no blank line before it.
        first = first && bytes.isEmpty();
        printOut(json && several ? bytes + '\n' : bytes);
    }
};

// With --json, a run that could not be done still prints a document, so that
// a script always has one to read.
int failed(const QString& ledgerDirectory, const QString& message, Output& output)
{
    // The message is printed as an error in both modes; the JSON document comes in addition to it.
    // In text mode nothing goes through the output object, so a failed ledger does not count as a
    // printed report when the next separator is decided.
    printError(command, message);
    if (output.json)
        output.print(LedgerVerifier::jsonError(ledgerDirectory, message, output.format()));
    return Failed;
}

// Audits one ledger directory and prints exactly one outcome: its report, or the failure. The
// options are taken by value because the progress callback set below refers to a local object of
// this call and must not remain in the caller's copy, which is used again for the next ledger.
int verifyOne(const QString& ledgerDirectory, LedgerVerifier::Options options, const SealVerifier::Options& sealOptions,
              ProgressLine::Mode progressMode, Output& output)
{
    QString problem = directoryProblem(QStringLiteral("ledger directory"), ledgerDirectory);
    // The backup directory is looked at only when one was given and the ledger directory is fine,
    // so at most one problem is reported.
    if (problem.isEmpty() && !options.backupDirectory.isEmpty())
        problem = directoryProblem(QStringLiteral("backup directory"), options.backupDirectory);
    if (!problem.isEmpty())
        return failed(ledgerDirectory, problem, output);

    // Declared before the verifier so that it is destroyed after it: the callback below holds a
    // reference to it.
    ProgressLine progress(command, progressMode);
    options.progress = [&progress](const QString& file, qint64 done, qint64 total) {
        progress.update(file, done, total);
    };
    LedgerVerifier verifier(ledgerDirectory, options);
    const bool ran = verifier.run();
    // Called before the result is looked at, so that the progress display is ended on both paths
    // before an error or a report is printed.
    progress.finish();
    if (!ran)
        return failed(ledgerDirectory, verifier.errorString(), output);
    // Runs only once the ledger audit has completed. If the seals cannot be checked, the whole
    // ledger counts as failed, and the findings already collected are not printed.
    SealVerifier seals(ledgerDirectory, sealOptions);
    if (!seals.run())
        return failed(ledgerDirectory, seals.errorString(), output);
    // The merge has to come before the report and the exit code are asked for, since both are
    // taken from the ledger verifier alone.
    for (const Finding& finding : seals.findings())
        verifier.addFinding(finding);
    verifier.addSection(QStringLiteral("seals"), seals.json(), seals.text());
    if (output.json)
        output.print(verifier.jsonReport(output.format()));
    else
        output.print(verifier.textReport(output.quiet).toUtf8());
    return verifier.exitCode();
}
} // namespace

// Returns the exit code of the command. Every usage check is made before the first directory is
// audited, so a mistake in the arguments for the last ledger stops the run before a report for the
// first one is printed.
int runVerify(const QStringList& arguments)
{
    CommandParser parser(
        command,
        QStringLiteral(
            "Audits every ledger file in each LEDGER_DIR, in index order, a line at a time, and reports each finding "
            "with "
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
            "Copies made in text mode (a byte order mark, CR LF line endings) are named, and audited as the copy in "
            "binary mode would read. The ledger directory's error log, when there, is read too: a finding it "
            "explains quotes the logged failure. What could not be checked (without --backup-dir, the ledger's end "
            "against the backup file) is said.\n"
            "Several ledger directories are audited one after the other, each on its own; --backup-dir is then "
            "given once for each, in the same order, or not at all, and the exit code is the highest of theirs.\n"
            "Reads only: nothing in the directories is changed. Memory does not grow with the ledger.\n"
            "Exit codes: 0 no errors or warnings, 1 errors or warnings found (notices too with --strict), 2 usage "
            "or I/O error."),
        QStringLiteral("[options] LEDGER_DIR..."));
    parser.addOption({backupDirOption,
                      QStringLiteral("Also check the backup file in <dir> (once for each LEDGER_DIR, in order)."),
                      QStringLiteral("dir")});
    parser.addOption({jsonOption,
                      QStringLiteral("Print the report as one JSON document (docs/report-json.md); with "
                                     "several LEDGER_DIRs, one document per line.")});
    parser.addOption({serialOption,
                      QStringLiteral("The device's serial number: every line must show it (default: the first one a "
                                     "genuine line shows)."),
                      QStringLiteral("sn")});
    parser.addOption({strictOption, QStringLiteral("Count notices as problems too.")});
    parser.addOption({maxFindingsOption,
                      QStringLiteral("Show at most <n> findings (default %1; 0: all); the rest are counted.")
                          .arg(LedgerVerifier::defaultMaxFindings),
                      QStringLiteral("n")});
    parser.addOption({verificationKeyOption,
                      QStringLiteral("Authenticate the ledger's seals with the verification key in <file> (written "
                                     "by accounting seal init; docs/seals.md); one for each LEDGER_DIR."),
                      QStringLiteral("file")});
    parser.addOption({checkpointOption,
                      QStringLiteral("Prove that the ledger still holds the seal of this tag (\"42-0123456789abcdef\", "
                                     "as a till prints it); one for each LEDGER_DIR."),
                      QStringLiteral("tag")});
    parser.addOption({quietOption,
                      QStringLiteral("Print the findings only, no summary and no progress (with "
                                     "--json: no progress).")});
    parser.addOption({progressOption,
                      QStringLiteral("Show the progress on standard error even when it is not a "
                                     "terminal.")});
    parser.addOption({jobsOption,
                      QStringLiteral("Read and check the lines on <n> threads (default 0: one for each core, at most "
                                     "11); the report is the same for any <n>."),
                      QStringLiteral("n")});
    parser.addPositionalArgument(QStringLiteral("LEDGER_DIR"),
                                 QStringLiteral("A directory holding accounting.csv, accounting1.csv, ..."));
    int exitCode = Clean;
    // One directory is required, and the largest int as upper limit means there is no practical
    // maximum. When either call returns false, the run ends with the exit code that call was given
    // to set.
    if (!parser.parse(arguments, exitCode)
        || !parser.requirePositionalCount(1, std::numeric_limits<int>::max(), exitCode))
        return exitCode;
    LedgerVerifier::Options options;
    if (!parser.integerOption(maxFindingsOption, LedgerVerifier::defaultMaxFindings, options.maxFindings, exitCode))
        return exitCode;
    qint64 jobs = 0;
    if (!parser.integerOption(jobsOption, 0, jobs, exitCode))
        return exitCode;
    // Limited while still 64 bits wide, and only then narrowed. Converted first, 5000000000 would
    // wrap to 705032704 in a 32-bit int; this way it becomes the maximum number of threads. The
    // default 0 passes through unchanged.
    options.jobs = int(qMin<qint64>(jobs, LineChunks::maximumThreads));

    const QCommandLineParser& values = parser.parser();
    const QStringList ledgerDirectories = values.positionalArguments();
    const QStringList backupDirectories = values.values(backupDirOption);
    // Directories are paired by position, so the counts must be equal. With two ledgers and one
    // backup directory there would be no telling which ledger it belongs to.
    if (!backupDirectories.isEmpty() && backupDirectories.size() != ledgerDirectories.size()) {
        parser.usageError(QStringLiteral("%1 --backup-dir for %2 LEDGER_DIRs: give one for each, or none")
                              .arg(backupDirectories.size())
                              .arg(ledgerDirectories.size()),
                          exitCode);
        return exitCode;
    }
    // The serial number and the strict setting are given once and apply to every ledger of the
    // run, unlike the options paired by position.
    options.serialNumber = values.value(serialOption);
    options.strict = values.isSet(strictOption);
    // A key and a checkpoint belong to one device: given once for each
    // LEDGER_DIR, in the same order, as --backup-dir is, or not at all.
    const QStringList keyFiles = values.values(verificationKeyOption);
    const QStringList checkpoints = values.values(checkpointOption);
    for (const auto& [option, given] :
         {std::make_pair(verificationKeyOption, keyFiles), std::make_pair(checkpointOption, checkpoints)}) {
        if (!given.isEmpty() && given.size() != ledgerDirectories.size()) {
            parser.usageError(QStringLiteral("%1 --%2 for %3 LEDGER_DIRs: give one for each, or none")
                                  .arg(given.size())
                                  .arg(option)
                                  .arg(ledgerDirectories.size()),
                              exitCode);
            return exitCode;
        }
    }
    // Only the form of the tag is tested here: the parsed epoch and digits are dropped, and the
    // seal verifier is later handed the tag as text.
    for (const QString& tag : checkpoints) {
        qint64 epoch = 0;
        QString digits;
        if (!AccountingPrivate::SealRecord::parseTag(tag, epoch, digits)) {
            // Both strings go into a single arg call, which replaces the markers in one pass. In
            // chained calls, a "%1" or "%2" typed in the tag could itself be taken for a marker.
            parser.usageError(QStringLiteral("--%1 \"%2\" is not a seal's tag (an epoch, \"-\" and 16 hex digits)")
                                  .arg(checkpointOption, tag),
                              exitCode);
            return exitCode;
        }
    }
    Output output;
    output.json = values.isSet(jsonOption);
    output.quiet = values.isSet(quietOption);
    output.several = ledgerDirectories.size() > 1;
    // The order of the tests matters: --quiet wins when --progress is given as well.
    const ProgressLine::Mode progressMode = output.quiet ? ProgressLine::Mode::Never
        : values.isSet(progressOption)                   ? ProgressLine::Mode::Always
                                                         : ProgressLine::Mode::Terminal;
    // Taking the maximum relies on the exit codes rising with severity. A failed ledger does not
    // stop the loop: results of 0, 2 and 1 audit all three ledgers and return 2.
    int worst = Clean;
    for (qsizetype i = 0; i < ledgerDirectories.size(); ++i) {
        // For an index past the end, value() returns an empty string where at() would be an error.
        // An option that was not given thus yields an empty entry for every ledger, and the backup
        // directory check is then skipped.
        options.backupDirectory = backupDirectories.value(i);
        // Filled by position with three strings, so their order has to follow the order of the
        // fields; two swapped entries would not be caught by their type.
        const SealVerifier::Options sealOptions{keyFiles.value(i), checkpoints.value(i), options.backupDirectory};
        worst = qMax(worst, verifyOne(ledgerDirectories.at(i), options, sealOptions, progressMode, output));
    }
    return worst;
}
