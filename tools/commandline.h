// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QPair>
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
void printOut(const QByteArray& bytes);
// "accounting <command>: <message>" on one line of standard error.
void printError(const QString& command, const QString& message);

// A QCommandLineParser for one command. parse() handles --help and usage
// errors itself: it returns false with exitCode set when the command has
// nothing more to do. The help is composed here rather than by Qt, so that
// it wraps to the terminal like the tool's other help.
class CommandParser
{
public:
    // description: paragraphs separated by line feeds.
    CommandParser(const QString& command, const QString& description, const QString& usage);

    QCommandLineParser& parser() { return commandParser; }
    void addOption(const QCommandLineOption& option);
    void addPositionalArgument(const QString& name, const QString& description, const QString& syntax = QString());
    bool parse(const QStringList& arguments, int& exitCode);
    // Each required option not given is a usage error.
    bool requireOptions(const QStringList& names, int& exitCode);
    bool requirePositionalCount(int minimum, int maximum, int& exitCode);
    void usageError(const QString& message, int& exitCode) const;
    // A non-negative integer option, or its default when not given.
    bool integerOption(const QString& name, qint64 defaultValue, qint64& value, int& exitCode) const;

    QString helpText() const;

private:
    const QString command;
    const QString usage;
    const QString description;
    QList<QPair<QString, QString>> optionEntries;
    QList<QPair<QString, QString>> argumentEntries;
    QCommandLineParser commandParser;
};

// Why path cannot be used as a directory, or an empty text when it can.
QString directoryProblem(const QString& what, const QString& path);
// The directory must exist and be a directory; otherwise prints why.
bool existingDirectory(const QString& command, const QString& what, const QString& path);

} // namespace CommandLine
