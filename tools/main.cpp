// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"
#include "commands.h"
#include "filenames.h"
#include "helptext.h"
#include "toolversion.h"

#include <QCoreApplication>

#include <functional>

namespace {
// Both names are matched in main() before the table is searched, so an entry of commands() with
// either name would never be run from the command line.
const QString helpCommand = QStringLiteral("help");
const QString versionOption = QStringLiteral("--version");

using Command = std::function<int(const QStringList&)>;

// One entry serves dispatch and help alike: findCommand() matches the name and generalHelp()
// prints it beside the summary. run gets the program name at index 0 and the command's own
// arguments after it, with the command name left out; what it returns becomes the exit code.
struct CommandEntry
{
    QString name;
    QString summary;
    Command run;
};

// In the order the help lists them.
const QList<CommandEntry>& commands()
{
    // Built on the first call and kept until the program exits, so the pointers findCommand()
    // hands out into it stay valid.
    static const QList<CommandEntry> table{
        {QStringLiteral("record"), QStringLiteral("record transactions read from a file or standard input"), runRecord},
        {QStringLiteral("verify"), QStringLiteral("audit every ledger file of a directory, line by line"), runVerify},
        {QStringLiteral("status"),
         QStringLiteral("show the current ledger file, its end, the backup counters, the writer and the error log"),
         runStatus},
        {QStringLiteral("export"), QStringLiteral("write the transactions as CSV or JSON Lines"), runExport},
        {QStringLiteral("demo"),
         QStringLiteral("record sample transactions into a directory, print the ledger and its audit"), runDemo},
        {QStringLiteral("seal"),
         QStringLiteral("commission forward-secure seals: seal init draws the key and writes the verification key"),
         runSeal},
    };
    return table;
}

// The match is exact and case-sensitive, with no abbreviations; nullptr means no such command,
// which both callers must check before using run.
const CommandEntry* findCommand(const QString& name)
{
    for (const CommandEntry& entry : commands()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

QString generalHelp()
{
    HelpText help(HelpText::outputWidth());
    help.usage(QStringLiteral("accounting <command> [options]"));
    help.blankLine();
    help.paragraph(QStringLiteral("Records, audits and inspects the tamper-evident ledgers of libAccounting."));
    help.blankLine();
    QList<QPair<QString, QString>> entries;
    // Taken from the dispatch table, so a command added there shows up here too.
    for (const CommandEntry& entry : commands())
        entries.append({entry.name, entry.summary});
    help.block(QStringLiteral("Commands"), entries);
    help.blankLine();
    help.block(QStringLiteral("Options"),
               {{QStringLiteral("-h, --help"), QStringLiteral("Shows this help.")},
                {versionOption,
                 QStringLiteral("Shows the version and the fingerprint of "
                                "the salt settings.")}});
    help.blankLine();
    help.paragraph(QStringLiteral("Run 'accounting help <command>' (or 'accounting <command> --help') for the "
                                  "options of a command."));
    help.paragraph(QStringLiteral("Exit codes: 0 clean, 1 problems found or input refused, 2 usage or I/O error."));
    return help.text();
}

bool helpRequested(const QString& argument)
{
    return argument == QLatin1String("--help") || argument == QLatin1String("-h");
}

// Takes the whole argument list, unlike the run functions: the program name, "help", then the
// command asked about at index 2.
int runHelp(const QStringList& arguments)
{
    if (arguments.size() < 3) {
        CommandLine::printOut(generalHelp());
        return CommandLine::Clean;
    }
    const CommandEntry* entry = findCommand(arguments.at(2));
    // More than one name is refused even when the first is known: "accounting help verify status"
    // has four arguments, and the message quotes "verify status".
    if (!entry || arguments.size() > 3) {
        CommandLine::printError(
            QString(),
            QStringLiteral("no help for \"%1\" (see accounting --help)").arg(arguments.mid(2).join(QLatin1Char(' '))));
        return CommandLine::Failed;
    }
    // "accounting help verify" hands runVerify the same list as "accounting verify --help", so a
    // command's options are described in one place.
    return entry->run({arguments.at(0), QStringLiteral("--help")});
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("accounting"));

    // The arguments' own bytes: a path that is not UTF-8 names its file
    // (FileNames), where QCoreApplication::arguments() would lose bytes.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << FileNames::decode(QByteArray(argv[i]));
    if (arguments.size() < 2) {
        CommandLine::printError(QString(), QStringLiteral("missing command (see accounting --help)"));
        return CommandLine::Failed;
    }
    const QString& name = arguments.at(1);
    // Only the first argument is looked at here; a --help after a command name is passed on to
    // that command.
    if (helpRequested(name)) {
        CommandLine::printOut(generalHelp());
        return CommandLine::Clean;
    }
    if (name == helpCommand)
        return runHelp(arguments);
    if (name == versionOption) {
        CommandLine::printOut(ToolVersion::text() + QLatin1Char('\n'));
        return CommandLine::Clean;
    }
    const CommandEntry* entry = findCommand(name);
    if (!entry) {
        CommandLine::printError(QString(), QStringLiteral("unknown command \"%1\" (see accounting --help)").arg(name));
        return CommandLine::Failed;
    }
    // For "accounting verify x" the command gets {"accounting", "x"}: mid(2) skips the program and
    // command names, and the program name is put back in front.
    return entry->run(QStringList{arguments.at(0)} + arguments.mid(2));
}
