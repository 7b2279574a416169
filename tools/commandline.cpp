// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"

#include <QFileInfo>

#include <cstdio>

namespace CommandLine {

namespace {
void writeTo(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// A message is one line whatever it quotes, so that a caller can rely on
// one error giving one line.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}
} // namespace

void printOut(const QString& text)
{
    writeTo(stdout, text);
}

void printError(const QString& command, const QString& message)
{
    const QString prefix = command.isEmpty() ? QStringLiteral("accounting") : QStringLiteral("accounting ") + command;
    writeTo(stderr, prefix + QStringLiteral(": ") + oneLine(message) + QLatin1Char('\n'));
}

CommandParser::CommandParser(const QString& command, const QString& description, const QString& usage)
    : command(command)
    , usage(usage)
{
    commandParser.setApplicationDescription(description);
    commandParser.addHelpOption();
    commandParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

// QCommandLineParser names the program only; the usage line names the
// command and its arguments as the user types them.
QString CommandParser::helpText() const
{
    QString text = commandParser.helpText();
    const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
    text.replace(0, firstLineEnd, QStringLiteral("Usage: accounting %1 %2").arg(command, usage));
    return text;
}

bool CommandParser::parse(const QStringList& arguments, int& exitCode)
{
    if (!commandParser.parse(arguments)) {
        usageError(commandParser.errorText(), exitCode);
        return false;
    }
    // Qt adds --help-all next to --help; with Qt Core alone both show the same.
    if (commandParser.isSet(QStringLiteral("help"))
        || commandParser.optionNames().contains(QStringLiteral("help-all"))) {
        printOut(helpText());
        exitCode = Clean;
        return false;
    }
    return true;
}

bool CommandParser::requireOptions(const QStringList& names, int& exitCode)
{
    for (const QString& name : names) {
        if (!commandParser.isSet(name)) {
            usageError(QStringLiteral("missing option --%1").arg(name), exitCode);
            return false;
        }
    }
    return true;
}

bool CommandParser::requirePositionalCount(int minimum, int maximum, int& exitCode)
{
    const qsizetype count = commandParser.positionalArguments().size();
    if (count < minimum) {
        usageError(QStringLiteral("missing argument"), exitCode);
        return false;
    }
    if (count > maximum) {
        usageError(QStringLiteral("unexpected argument \"%1\"").arg(commandParser.positionalArguments().at(maximum)),
                   exitCode);
        return false;
    }
    return true;
}

void CommandParser::usageError(const QString& message, int& exitCode) const
{
    printError(command, message + QStringLiteral(" (see accounting %1 --help)").arg(command));
    exitCode = Failed;
}

bool existingDirectory(const QString& command, const QString& what, const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        printError(command, QStringLiteral("%1 %2 does not exist").arg(what, path));
        return false;
    }
    if (!info.isDir()) {
        printError(command, QStringLiteral("%1 %2 is not a directory").arg(what, path));
        return false;
    }
    return true;
}

} // namespace CommandLine
