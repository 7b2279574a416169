// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"
#include "commands.h"
#include "ledgerexporter.h"
#include "progressline.h"

#include <QCommandLineOption>

#include <cstdio>

using namespace CommandLine;

namespace {
// Checks the export options, then streams the ledger's records to standard output through
// LedgerExporter. runExport() fills the exporter's options with the number range, the format and
// two callbacks, one for record bytes and one for progress. Usage and directory errors are settled
// before the exporter starts, so they leave standard output empty. The exit code is settled only
// after the final flush.
const QString command = QStringLiteral("export");
const QString formatOption = QStringLiteral("format");
const QString fromOption = QStringLiteral("from");
const QString toOption = QStringLiteral("to");
const QString csvFormat = QStringLiteral("csv");
const QString jsonLinesFormat = QStringLiteral("jsonl");

// Standard output through stdio's buffer: one write per record would cost a
// system call each.
void writeOut(const QByteArray& bytes)
{
    // Unlike printOut() this does not flush, so runExport() has to do so once at the end. The
    // result of fwrite() is not looked at here; stdio remembers a failure until the ferror()
    // check.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}
} // namespace

int runExport(const QStringList& arguments)
{
    CommandParser parser(
        command,
        QStringLiteral("Writes the transactions of every ledger file in LEDGER_DIR to standard output, one record per "
                       "transaction line, in file and line order: as RFC 4180 CSV (one header row, fields quoted where "
                       "needed, lines ended by CR LF) or as JSON Lines. Each record holds the file, the line, the "
                       "transaction number, the serial number, the host fields under the names of the file's header, "
                       "the amount and the total in hundredths, and whether the line's signature holds. A line whose "
                       "host fields do not match the header's columns (a \";\" inside a field) keeps them as found, "
                       "in unmatchedFields, and is flagged with fieldsMatchHeader false.\n"
                       "Reads only, a line at a time. Export is no audit: run verify for that.\n"
                       "Exit codes: 0 every record exported, all signatures hold and all fields match, 1 some records "
                       "flagged, 2 usage or I/O error."),
        QStringLiteral("[options] LEDGER_DIR"));
    parser.addOption({formatOption, QStringLiteral("csv (default) or jsonl."), QStringLiteral("format")});
    parser.addOption({fromOption, QStringLiteral("Only transactions numbered <n> or higher."), QStringLiteral("n")});
    parser.addOption({toOption, QStringLiteral("Only transactions numbered <n> or lower."), QStringLiteral("n")});
    parser.addPositionalArgument(QStringLiteral("LEDGER_DIR"),
                                 QStringLiteral("The directory holding accounting.csv, accounting1.csv, ..."));
    int exitCode = Clean;
    if (!parser.parse(arguments, exitCode) || !parser.requirePositionalCount(1, 1, exitCode))
        return exitCode;
    LedgerExporter::Options options;
    qint64 to = 0;
    // Without --to the value is -1, standing for no upper limit. It cannot clash with user input,
    // as integerOption() refuses negative numbers.
    if (!parser.integerOption(fromOption, 0, options.from, exitCode)
        || !parser.integerOption(toOption, -1, to, exitCode))
        return exitCode;
    options.to = parser.parser().isSet(toOption) ? to : -1;
    const QString format = parser.parser().value(formatOption);
    // An option not given has an empty value, which passes here and becomes CSV below. The
    // comparison is case-sensitive, so "CSV" is refused.
    if (!format.isEmpty() && format != csvFormat && format != jsonLinesFormat) {
        parser.usageError(QStringLiteral("--format \"%1\" is neither csv nor jsonl").arg(format), exitCode);
        return exitCode;
    }
    options.format = format == jsonLinesFormat ? LedgerExporter::Format::JsonLines : LedgerExporter::Format::Csv;
    const QString ledgerDirectory = parser.parser().positionalArguments().at(0);
    if (!existingDirectory(command, QStringLiteral("ledger directory"), ledgerDirectory))
        return Failed;

    ProgressLine progress(command);
    options.write = writeOut;
    // The callback holds a reference to progress, which must outlive the exporter; being declared
    // earlier, it is destroyed later.
    options.progress = [&progress](const QString& file, qint64 done, qint64 total) {
        progress.update(file, done, total);
    };
    LedgerExporter exporter(ledgerDirectory, options);
    const bool exported = exporter.run();
    // Flushed even when the export failed, so the records already produced come out before the
    // error message. It must also precede ferror(), since a full disk may show only when the last
    // buffer is written.
    std::fflush(stdout);
    progress.finish();
    if (!exported) {
        printError(command, exporter.errorString());
        return Failed;
    }
    if (std::ferror(stdout)) {
        printError(command, QStringLiteral("cannot write to standard output"));
        return Failed;
    }
    // A flagged record is still exported; a single one is enough to turn the exit code from 0 to
    // 1.
    return exporter.flagged() == 0 ? Clean : Problems;
}
