// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"
#include "commands.h"
#include "filenames.h"
#include "ledgerexporter.h"
#include "ledgerverifier.h"
#include "progressline.h"
#include "sqliteexport.h"

#include <QCommandLineOption>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace CommandLine;

namespace {
// Runs the export command: turns the arguments into exporter options, then takes one of two paths.
// CSV and JSON Lines go through a callback into a stdio stream, which is flushed and checked once
// the exporter is done. SQLite takes exportDatabase(), where an audit runs first and the exporter
// then feeds the database as its sink. Both paths share one progress line, print their own errors
// and turn the exporter's flagged count into the exit code.
const QString command = QStringLiteral("export");
const QString formatOption = QStringLiteral("format");
const QString outputOption = QStringLiteral("output");
const QString fromOption = QStringLiteral("from");
const QString toOption = QStringLiteral("to");
const QString quietOption = QStringLiteral("quiet");
const QString progressOption = QStringLiteral("progress");
const QString keepFormulasOption = QStringLiteral("keep-formulas");
const QString csvFormat = QStringLiteral("csv");
const QString jsonLinesFormat = QStringLiteral("jsonl");
const QString sqliteFormat = QStringLiteral("sqlite");

// Through stdio's buffer: one write per record would cost a system call each.
FILE* output = stdout;

// A short write is not reported here: the stream keeps its error flag, which runExport() reads
// with ferror() after the run.
void writeOut(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), output);
}

// The database holds the audit's findings beside the transactions: the
// directory is audited first, all of it, findings without a limit.
int exportDatabase(const QString& ledgerDirectory, const QString& path, LedgerExporter::Options options,
                   ProgressLine& progress)
{
    LedgerVerifier::Options auditOptions;
    auditOptions.maxFindings = 0;
    auditOptions.progress = options.progress;
    LedgerVerifier verifier(ledgerDirectory, auditOptions);
    SqliteExport database(path);
    // The audit comes before open(), so when it cannot run no database is opened. Each failing
    // path ends the progress line before it prints, which keeps the message off that line.
    if (!verifier.run()) {
        progress.finish();
        printError(command, verifier.errorString());
        return Failed;
    }
    // The findings go in before any transaction. The || stops at the first failure, so addAudit()
    // only runs on an open database.
    if (!database.open() || !database.addAudit(verifier, ledgerDirectory, options.from, options.to)) {
        progress.finish();
        printError(command, database.errorString());
        return Failed;
    }
    // options is this function's own copy, so the caller's format stays as it was. The sink is a
    // plain pointer to a local: database is declared before exporter and therefore outlives it.
    options.format = LedgerExporter::Format::Sink;
    options.sink = &database;
    LedgerExporter exporter(ledgerDirectory, options);
    // finish() runs only after a complete export; a failed run() skips it.
    const bool exported = exporter.run() && database.finish();
    progress.finish();
    if (!exported) {
        // An empty exporter error means that the database was what failed, for instance in
        // finish() after a run() that succeeded.
        printError(command, exporter.errorString().isEmpty() ? database.errorString() : exporter.errorString());
        return Failed;
    }
    // Only flagged records count here: audit findings are stored but do not change the exit code.
    return exporter.flagged() == 0 ? Clean : Problems;
}
} // namespace

// Checks the options, and that the ledger directory exists, before fopen() truncates an output
// file, so a mistyped option leaves an existing file untouched. exitCode is handed to each parser
// call and returned as it stands when one of them refuses.
int runExport(const QStringList& arguments)
{
    CommandParser parser(
        command,
        QStringLiteral(
            "Writes the transactions of every ledger file in LEDGER_DIR to standard output (or to "
            "--output), one record per transaction line, in file and line order: as RFC 4180 CSV (one "
            "header row, fields quoted where needed, lines ended by CR LF), as JSON Lines, or as an "
            "SQLite database (--format sqlite, --output required) whose numbers, amounts and totals are "
            "INTEGER columns, with tables of the files and of the audit's findings beside the "
            "transactions. Each record holds the file, the line, the transaction number, the serial "
            "number, the host fields under the names of the file's header (a name repeated, or one of "
            "the export's own, is followed by (2), (3), ... to tell it apart), the amount and the total in hundredths, "
            "and whether the line's signature holds. A line whose host fields do not match the header's "
            "columns (a \";\" inside a field) keeps them as found, in unmatchedFields, and is flagged "
            "with fieldsMatchHeader false; a host text split in as many fields as the header names, but "
            "not where the header meant, cannot be told.\n"
            "With --from or --to, the files and lines outside the range are not read: the start is "
            "found by a binary search on the transaction numbers, which rise through a sound ledger "
            "(verify tells), and the export stops at the first number past --to. A file entered by the "
            "search has its lines not counted: its records show no line, only their offset (JSON Lines, "
            "SQLite).\n"
            "Reads only, a line at a time. Export is no audit: run verify for that (an SQLite export "
            "holds its findings).\n"
            "Exit codes: 0 every record exported, all signatures hold and all fields match, 1 some records "
            "flagged, 2 usage or I/O error."),
        QStringLiteral("[options] LEDGER_DIR"));
    parser.addOption({formatOption, QStringLiteral("csv (default), jsonl or sqlite."), QStringLiteral("format")});
    parser.addOption({outputOption,
                      QStringLiteral("Write to <file> instead of standard output; an SQLite database is put in place "
                                     "whole once written."),
                      QStringLiteral("file")});
    parser.addOption({fromOption, QStringLiteral("Only transactions numbered <n> or higher."), QStringLiteral("n")});
    parser.addOption({toOption, QStringLiteral("Only transactions numbered <n> or lower."), QStringLiteral("n")});
    parser.addOption({keepFormulasOption,
                      QStringLiteral("CSV: write host texts that begin with =, +, -, @, a tab or a carriage return as "
                                     "they are. By default each gets a leading apostrophe, so that a spreadsheet "
                                     "shows it as text instead of running it as a formula.")});
    parser.addOption({quietOption, QStringLiteral("No progress.")});
    parser.addOption(
        {progressOption, QStringLiteral("Show the progress on standard error even when it is not a terminal.")});
    parser.addPositionalArgument(QStringLiteral("LEDGER_DIR"),
                                 QStringLiteral("The directory holding accounting.csv, accounting1.csv, ..."));
    int exitCode = Clean;
    if (!parser.parse(arguments, exitCode) || !parser.requirePositionalCount(1, 1, exitCode))
        return exitCode;
    LedgerExporter::Options options;
    qint64 to = 0;
    if (!parser.integerOption(fromOption, 0, options.from, exitCode)
        || !parser.integerOption(toOption, -1, to, exitCode))
        return exitCode;
    const QCommandLineParser& values = parser.parser();
    // -1 means no upper end. With --from 100 alone the exporter gets from 100 and to -1, whatever
    // integerOption() left in the local.
    options.to = values.isSet(toOption) ? to : -1;
    const QString format = values.value(formatOption);
    // An empty format passes and ends up as CSV below.
    if (!format.isEmpty() && format != csvFormat && format != jsonLinesFormat && format != sqliteFormat) {
        parser.usageError(QStringLiteral("--format \"%1\" is neither csv, jsonl nor sqlite").arg(format), exitCode);
        return exitCode;
    }
    const QString outputPath = values.value(outputOption);
    if (format == sqliteFormat && outputPath.isEmpty()) {
        parser.usageError(QStringLiteral("--format sqlite needs --output <file>"), exitCode);
        return exitCode;
    }
    // sqlite also lands on Csv here; exportDatabase() replaces it with Sink.
    options.format = format == jsonLinesFormat ? LedgerExporter::Format::JsonLines : LedgerExporter::Format::Csv;
    options.keepFormulas = values.isSet(keepFormulasOption);
    const QString ledgerDirectory = values.positionalArguments().at(0);
    if (!existingDirectory(command, QStringLiteral("ledger directory"), ledgerDirectory))
        return Failed;

    // --quiet wins when both options are given.
    ProgressLine progress(command,
                          values.isSet(quietOption)          ? ProgressLine::Mode::Never
                              : values.isSet(progressOption) ? ProgressLine::Mode::Always
                                                             : ProgressLine::Mode::Terminal);
    // Captures progress by reference, so the callback may only be called while this function runs.
    options.progress = [&progress](const QString& file, qint64 done, qint64 total) {
        progress.update(file, done, total);
    };
    if (format == sqliteFormat)
        return exportDatabase(ledgerDirectory, outputPath, options, progress);
    if (!outputPath.isEmpty()) {
        // encode() gives the file system the name's own bytes, including those that are not UTF-8.
        // Binary mode keeps the line ends as the exporter wrote them.
        output = std::fopen(FileNames::encode(outputPath).constData(), "wb");
        if (!output) {
            printError(command,
                       QStringLiteral("cannot write %1: %2")
                           .arg(FileNames::shown(outputPath), QString::fromLocal8Bit(std::strerror(errno))));
            return Failed;
        }
    }
    options.write = writeOut;
    LedgerExporter exporter(ledgerDirectory, options);
    const bool exported = exporter.run();
    // Records may still sit in stdio's buffer, so a full disk can show up only at this flush;
    // ferror() adds the writes that failed earlier. Both must come before fclose(), after which
    // the stream cannot be used.
    const bool written = std::fflush(output) == 0 && !std::ferror(output);
    if (output != stdout)
        std::fclose(output);
    progress.finish();
    // An export error takes precedence: when the write failed too, only this one is printed.
    if (!exported) {
        printError(command, exporter.errorString());
        return Failed;
    }
    if (!written) {
        printError(command,
                   outputPath.isEmpty() ? QStringLiteral("cannot write to standard output")
                                        : QStringLiteral("cannot write %1").arg(FileNames::shown(outputPath)));
        return Failed;
    }
    return exporter.flagged() == 0 ? Clean : Problems;
}
