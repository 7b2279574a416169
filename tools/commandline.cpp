// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"

#include "filenames.h"
#include "helptext.h"

#include <cstdio>

#include <sys/stat.h>

namespace CommandLine {

namespace {
// Prints the tool's text as UTF-8 and turns a command's arguments into options, positional
// arguments or an exit code. A command registers its options and arguments first, then calls
// parse(), and only then the checks and readers that rest on the parsed result. Registration feeds
// both Qt's parser and the entries that helpText() lays out. A parser call that returns false has
// already printed what was due and set the exit code, so the command only has to return it.
const QString helpOptionName = QStringLiteral("help");
const QString helpAllOptionName = QStringLiteral("help-all");

void writeTo(FILE* stream, const QByteArray& bytes)
{
    // The size is passed along, so a zero byte inside the text does not end the output early. The
    // flush after each write keeps standard output and standard error in the order of the calls
    // when both go to one place.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// A message is one line whatever it quotes, so that a caller can rely on
// one error giving one line.
QString oneLine(QString text)
{
    // The text is taken by value, so the caller's message stays as it was.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// "-h, --help", "--backup-dir <dir>": the option as the user types it.
QString optionTerm(const QCommandLineOption& option)
{
    QStringList names;
    // Qt keeps the names without dashes: "h" and "help" give "-h, --help".
    for (const QString& name : option.names())
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString term = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        term += QStringLiteral(" <%1>").arg(option.valueName());
    return term;
}
} // namespace

void printOut(const QString& text)
{
    writeTo(stdout, text.toUtf8());
}

void printOut(const QByteArray& bytes)
{
    writeTo(stdout, bytes);
}

void printError(const QString& command, const QString& message)
{
    // Without a command the line starts "accounting: ", with "demo" it starts "accounting demo: ".
    const QString prefix = command.isEmpty() ? QStringLiteral("accounting") : QStringLiteral("accounting ") + command;
    writeTo(stderr,
            (prefix + QStringLiteral(": ") + FileNames::printable(oneLine(message)) + QLatin1Char('\n')).toUtf8());
}

CommandParser::CommandParser(const QString& command, const QString& description, const QString& usage)
    : command(command)
    , usage(usage)
    , description(description)
{
    // Qt's own help options stay accepted; the help lists one of them.
    commandParser.addHelpOption();
    // A word after a single dash is read as one long option: "-help" means "--help", not the short
    // options h, e, l and p.
    commandParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The help option is added inside Qt and never passes through addOption(), so its help entry
    // is made by hand.
    optionEntries.append({QStringLiteral("-h, --help"), QStringLiteral("Shows this help.")});
}

void CommandParser::addOption(const QCommandLineOption& option)
{
    // Both calls are needed: an option added straight to parser() would be accepted but missing
    // from the help. Entries are listed in the order they were added.
    commandParser.addOption(option);
    optionEntries.append({optionTerm(option), option.description()});
}

void CommandParser::addPositionalArgument(const QString& name, const QString& description, const QString& syntax)
{
    // The syntax reaches Qt's parser only; the usage line of helpText() comes from the text given
    // to the constructor.
    commandParser.addPositionalArgument(name, description, syntax);
    argumentEntries.append({name, description});
}

QString CommandParser::helpText() const
{
    HelpText help(HelpText::outputWidth());
    help.usage(QStringLiteral("accounting %1 %2").arg(command, usage));
    // Empty parts are skipped, so two line feeds in a row do not make an empty paragraph.
    for (const QString& paragraph : description.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        help.paragraph(paragraph);
    help.blankLine();
    help.block(QStringLiteral("Options"), optionEntries);
    if (!argumentEntries.isEmpty()) {
        help.blankLine();
        help.block(QStringLiteral("Arguments"), argumentEntries);
    }
    return help.text();
}

bool CommandParser::parse(const QStringList& arguments, int& exitCode)
{
    // Unlike Qt's process(), parse() neither prints nor ends the program, so an unknown option or
    // a missing value comes back here and leaves as one error line. The first argument is taken as
    // the program name and skipped.
    if (!commandParser.parse(arguments)) {
        usageError(commandParser.errorText(), exitCode);
        return false;
    }
    // Qt adds --help-all next to --help; with Qt Core alone both show the same.
    if (commandParser.isSet(helpOptionName) || commandParser.optionNames().contains(helpAllOptionName)) {
        // Help returns false like an error but with Clean. As parse() comes before the other
        // checks, asking for help does not fail over a missing option or argument.
        printOut(helpText());
        exitCode = Clean;
        return false;
    }
    return true;
}

bool CommandParser::requireOptions(const QStringList& names, int& exitCode)
{
    // Stops at the first option that is missing, so several missing ones still give one error
    // line.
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
        // Positions count from 0, so at(maximum) is the first argument too many: with a maximum of
        // 1 and the arguments "a b c", it names "b".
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

bool CommandParser::integerOption(const QString& name, qint64 defaultValue, qint64& value, int& exitCode) const
{
    // The default is stored first and is not itself checked for range. After a false return the
    // value holds whatever the conversion left, so it may be used only when the result is true.
    value = defaultValue;
    if (!commandParser.isSet(name))
        return true;
    const QString text = commandParser.value(name);
    bool ok = false;
    value = text.toLongLong(&ok, 10);
    // Turning the number back into text accepts just its plain form: "007" reads as 7, which
    // prints as "7" and is refused, and so is "+5". A number beyond 64 bits clears ok.
    if (ok && value >= 0 && QString::number(value) == text)
        return true;
    usageError(QStringLiteral("--%1 \"%2\" is not a whole number of 0 or more").arg(name, text), exitCode);
    return false;
}

// The path's own bytes (FileNames): a directory whose name is not UTF-8
// is found as it is.
QString directoryProblem(const QString& what, const QString& path)
{
    // stat() follows symbolic links, so a link to a directory passes as a directory.
    struct stat info = {};
    if (::stat(FileNames::encode(path).constData(), &info) != 0)
        return QStringLiteral("%1 %2 does not exist").arg(what, FileNames::shown(path));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 %2 is not a directory").arg(what, FileNames::shown(path));
    return QString();
}

bool existingDirectory(const QString& command, const QString& what, const QString& path)
{
    // No exit code is set here, unlike in the parser's checks: the caller chooses it.
    const QString problem = directoryProblem(what, path);
    if (!problem.isEmpty())
        printError(command, problem);
    return problem.isEmpty();
}

} // namespace CommandLine
