// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// What every command shares: exit codes, output and option parsing.
namespace CommandLine {

enum ExitCode {
    Clean = 0,    // done, nothing wrong
    Problems = 1, // done, and found or refused something
    Failed = 2,   // could not do it: usage or I/O error
};

// Output is UTF-8, like the ledger lines it shows.
void printOut(const QString& text);
// "accounting <command>: <message>" on one line of standard error.
void printError(const QString& command, const QString& message);

// A QCommandLineParser for one command. parse() handles --help and usage
// errors itself: it returns false with exitCode set when the command has
// nothing more to do.
class CommandParser
{
public:
    CommandParser(const QString& command, const QString& description, const QString& usage);

    QCommandLineParser& parser() { return commandParser; }
    bool parse(const QStringList& arguments, int& exitCode);
    // Each required option not given is a usage error.
    bool requireOptions(const QStringList& names, int& exitCode);
    bool requirePositionalCount(int minimum, int maximum, int& exitCode);
    void usageError(const QString& message, int& exitCode) const;

private:
    QString helpText() const;

    const QString command;
    const QString usage;
    QCommandLineParser commandParser;
};

// The directory must exist and be a directory; otherwise prints why.
bool existingDirectory(const QString& command, const QString& what, const QString& path);

} // namespace CommandLine
