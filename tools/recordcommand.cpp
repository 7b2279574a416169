#include "commandline.h"
#include "commands.h"
#include "recording.h"
#include "transactioninput.h"

#include <ledgerformat.h>

#include <QCommandLineOption>
#include <QFile>

#include <cstdio>

using namespace CommandLine;

namespace {
const QString command = QStringLiteral("record");
const QString ledgerDirOption = QStringLiteral("ledger-dir");
const QString backupDirOption = QStringLiteral("backup-dir");
const QString serialOption = QStringLiteral("serial");
const QString separatorOption = QStringLiteral("separator");
const QString headersOption = QStringLiteral("headers");
const QString standardInputName = QStringLiteral("stdin");

// The library takes the host's separator as one byte standing for the
// Latin-1 character of that code.
bool parseSeparator(const QString& text, char& separator)
{
    if (text.size() != 1 || text.at(0).unicode() > 0xff)
        return false;
    separator = text.at(0).toLatin1();
    return true;
}

// The whole input is read before the Accounter starts, so that an unreadable
// input leaves the ledger untouched.
bool readInput(const QString& path, QByteArray& bytes, QString& error)
{
    QFile file(path);
    const bool opened = path.isEmpty() ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    if (opened)
        bytes = file.readAll();
    if (!opened || file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read %1: %2").arg(path.isEmpty() ? standardInputName : path, file.errorString());
        return false;
    }
    return true;
}

QList<QByteArray> inputLines(const QByteArray& bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (bytes.isEmpty() || bytes.endsWith('\n'))
        lines.removeLast();
    return lines;
}

// Accepted lines are returned; each refused one is named on standard error.
QList<TransactionInput> acceptedTransactions(const QList<QByteArray>& lines, const QString& inputName, int& refused)
{
    QList<TransactionInput> accepted;
    refused = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (blankInputLine(lines.at(i)))
            continue;
        TransactionInput input;
        QString reason;
        if (parseInputLine(lines.at(i), input, reason)) {
            accepted.append(input);
            continue;
        }
        ++refused;
        printError(command, QStringLiteral("%1:%2: %3; line not recorded").arg(inputName).arg(i + 1).arg(reason));
    }
    return accepted;
}

bool readSetup(const QCommandLineParser& parser, LedgerSetup& setup)
{
    setup.ledgerDirectory = parser.value(ledgerDirOption);
    setup.backupDirectory = parser.value(backupDirOption);
    setup.serialNumber = parser.value(serialOption);
    setup.rawHeaders = parser.value(headersOption);
    if (!existingDirectory(command, QStringLiteral("ledger directory"), setup.ledgerDirectory)
        || !existingDirectory(command, QStringLiteral("backup directory"), setup.backupDirectory))
        return false;
    if (!parseSeparator(parser.value(separatorOption), setup.separator)) {
        printError(command,
                   QStringLiteral("separator \"%1\" is not one Latin-1 character").arg(parser.value(separatorOption)));
        return false;
    }
    QString reason;
    if (!serialNumberUsable(setup.serialNumber, reason)) {
        printError(command, reason);
        return false;
    }
    return true;
}

QString summary(const RecordingResult& result, int count)
{
    if (count == 0)
        return QStringLiteral("Recorded no transactions; %1 ends at transaction %2, total %3.\n")
            .arg(result.ledgerFile)
            .arg(result.lastTransactionNumber)
            .arg(LedgerFormat::renderAmount(result.totalTaxable));
    return QStringLiteral("Recorded %1 transaction%2 into %3: numbers %4 to %5, total now %6.\n")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"))
        .arg(result.ledgerFile)
        .arg(result.firstTransactionNumber)
        .arg(result.lastTransactionNumber)
        .arg(LedgerFormat::renderAmount(result.totalTaxable));
}
} // namespace

int runRecord(const QStringList& arguments)
{
    CommandParser parser(
        command,
        QStringLiteral("Records one transaction per line of FILE, or of standard input without FILE. "
                       "Each line is the raw transaction text (fields joined by the separator), a tab, "
                       "and the taxable amount: integer hundredths (250) or a decimal with \".\" or "
                       "\",\" (2.50, 2,50), negative for a refund. Blank lines are skipped. A line "
                       "that cannot be recorded is named on standard error and left out; the others "
                       "are recorded. Returns when every accepted line is on disk.\n"
                       "Exit codes: 0 all lines recorded, 1 some lines refused, 2 usage or I/O error."),
        QStringLiteral("--ledger-dir DIR --backup-dir DIR --serial SN --separator C --headers TEXT [FILE]"));
    QCommandLineParser& options = parser.parser();
    options.addOption(
        {ledgerDirOption, QStringLiteral("Ledger files and the error log go to <dir>."), QStringLiteral("dir")});
    options.addOption(
        {backupDirOption, QStringLiteral("The counter backup file goes to <dir>."), QStringLiteral("dir")});
    options.addOption(
        {serialOption, QStringLiteral("The device serial number, at most 15 characters."), QStringLiteral("sn")});
    options.addOption({separatorOption, QStringLiteral("The one character between the fields of the raw texts."),
                       QStringLiteral("c")});
    options.addOption(
        {headersOption, QStringLiteral("The host's column names joined by the separator."), QStringLiteral("text")});
    options.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The input; standard input without it."),
                                  QStringLiteral("[FILE]"));
    int exitCode = Clean;
    if (!parser.parse(arguments, exitCode)
        || !parser.requireOptions({ledgerDirOption, backupDirOption, serialOption, separatorOption, headersOption},
                                  exitCode)
        || !parser.requirePositionalCount(0, 1, exitCode))
        return exitCode;

    LedgerSetup setup;
    if (!readSetup(options, setup))
        return Failed;
    const QString inputPath = options.positionalArguments().value(0);
    QByteArray input;
    QString error;
    if (!readInput(inputPath, input, error)) {
        printError(command, error);
        return Failed;
    }
    int refused = 0;
    const QList<TransactionInput> transactions =
        acceptedTransactions(inputLines(input), inputPath.isEmpty() ? standardInputName : inputPath, refused);
    RecordingResult result;
    if (!recordTransactions(setup, transactions, result, error)) {
        printError(command, error);
        return Failed;
    }
    printOut(summary(result, int(transactions.size())));
    return refused == 0 ? Clean : Problems;
}
