// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"
#include "commands.h"

#include <accounter.h>

#include <QCoreApplication>

#include <functional>
#include <map>

namespace {
const QString generalHelp =
    QStringLiteral("Usage: accounting <command> [options]\n"
                   "\n"
                   "Records, audits and inspects the tamper-evident ledgers of libAccounting.\n"
                   "\n"
                   "Commands:\n"
                   "  record   record transactions read from a file or standard input\n"
                   "  verify   audit every ledger file of a directory, line by line\n"
                   "  status   show the current ledger file, the backup counters and the last-line check\n"
                   "  demo     record sample transactions into a directory, print the ledger and its audit\n"
                   "\n"
                   "Run 'accounting <command> --help' for the options of a command.\n"
                   "Exit codes: 0 clean, 1 problems found or input refused, 2 usage or I/O error.\n");

using Command = std::function<int(const QStringList&)>;

const std::map<QString, Command>& commands()
{
    static const std::map<QString, Command> table{
        {QStringLiteral("record"), runRecord},
        {QStringLiteral("verify"), runVerify},
        {QStringLiteral("status"), runStatus},
        {QStringLiteral("demo"), runDemo},
    };
    return table;
}

bool helpRequested(const QString& argument)
{
    return argument == QLatin1String("--help") || argument == QLatin1String("-h") || argument == QLatin1String("help");
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("accounting"));

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        CommandLine::printError(QString(), QStringLiteral("missing command (see accounting --help)"));
        return CommandLine::Failed;
    }
    const QString& name = arguments.at(1);
    if (helpRequested(name)) {
        CommandLine::printOut(generalHelp);
        return CommandLine::Clean;
    }
    if (name == QLatin1String("--version")) {
        CommandLine::printOut(Accounter::libVersion() + QLatin1Char('\n'));
        return CommandLine::Clean;
    }
    const auto command = commands().find(name);
    if (command == commands().end()) {
        CommandLine::printError(QString(), QStringLiteral("unknown command \"%1\" (see accounting --help)").arg(name));
        return CommandLine::Failed;
    }
    return command->second(QStringList{arguments.at(0)} + arguments.mid(2));
}
