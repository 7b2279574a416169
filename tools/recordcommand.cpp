// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"
#include "commands.h"
#include "filenames.h"
#include "recording.h"
#include "transactioninput.h"

#include "ledgerdirectoryscan.h"
#include "ledgerreading.h"

#include <backupfile.h>
#include <errorlog.h>
#include <ledgerdirectory.h>
#include <ledgerformat.h>

#include <QCommandLineOption>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using AccountingPrivate::BackupFile;
using AccountingPrivate::ErrorLog;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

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

// SIGINT or SIGTERM: stop reading input, let what was handed over finish,
// say how far it got. Installed without SA_RESTART, so that a read waiting
// on a terminal or a pipe returns at once.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

void stopOnInterrupt()
{
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM})
        ::sigaction(signalNumber, &action, nullptr);
}

// The input, read a line at a time as the requests are handed over: an
// import of any size holds only its window of requests in memory. Each
// refused line is named on standard error and left out. Read with read(2)
// itself: Qt's files retry a read that a signal interrupted, and the stop
// must end a read that waits on a terminal or a pipe.
class InputReader
{
public:
    InputReader(int fd, const QString& name)
        : fd(fd)
        , name(name)
    {
    }

    bool next(TransactionInput& transaction, int& inputLine)
    {
        QByteArray line;
        while (nextLine(line)) {
            ++lineNumber;
            if (blankInputLine(line))
                continue;
            QString reason;
            if (parseInputLine(line, transaction, reason)) {
                inputLine = lineNumber;
                return true;
            }
            ++refused;
            printError(command, QStringLiteral("%1:%2: %3; line not recorded").arg(name).arg(lineNumber).arg(reason));
        }
        return false;
    }

    // The first read happens before the Accounter starts, so that an input
    // that cannot be read at all (a directory, say) leaves the ledger as it
    // was.
    bool readFirst()
    {
        readMore();
        return readError.isEmpty();
    }

    const int fd;
    const QString name;
    int lineNumber = 0;
    int refused = 0;
    QString readError;

private:
    void readMore()
    {
        char buffer[65536];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0)
            pending.append(buffer, int(count));
        else if (count == 0)
            atEnd = true;
        else if (errno != EINTR) {
            readError = QStringLiteral("cannot read %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
            atEnd = true;
        }
    }

    // A last line without its line feed is a line too.
    bool nextLine(QByteArray& line)
    {
        for (;;) {
            const int end = int(pending.indexOf('\n'));
            if (end >= 0) {
                line = pending.left(end);
                pending.remove(0, end + 1);
                return true;
            }
            if (atEnd || stopRequested) {
                line = pending;
                pending.clear();
                return !line.isEmpty() && !stopRequested;
            }
            readMore();
        }
    }

    QByteArray pending;
    bool atEnd = false;
};

// The library opens the backup file, the newest ledger file and the error log
// itself, and would wait forever on a FIFO, or write through a link to
// wherever it leads. Whatever stands under those names must be a regular file
// (or nothing yet) before the Accounter is built.
bool filesUsable(const LedgerSetup& setup)
{
    QStringList paths{BackupFile::path(setup.backupDirectory),
                      QDir(setup.ledgerDirectory).filePath(ErrorLog::fileName)};
    // The library's discovery does not list FIFOs or sockets, but it opens
    // one that stands under the name of the file it starts next.
    LedgerDirectoryScan scan(setup.ledgerDirectory);
    if (scan.scan()) {
        for (const LedgerDirectoryScan::LedgerFile& file : scan.ledgerFiles())
            paths << LedgerDirectory::filePath(setup.ledgerDirectory, file.index);
    }
    for (const QString& path : paths) {
        const LedgerReading::EntryType type = LedgerReading::entryType(path);
        if (type != LedgerReading::EntryType::Missing && type != LedgerReading::EntryType::Regular
            && type != LedgerReading::EntryType::Directory) {
            printError(command,
                       QStringLiteral("%1 is %2, not a regular file: nothing recorded")
                           .arg(path, LedgerReading::describeEntryType(type)));
            return false;
        }
    }
    return true;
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
    return filesUsable(setup);
}

// Every request that was not recorded, named by its input line.
int reportUnrecorded(const RecordingResult& result, const QString& inputName)
{
    int unrecorded = 0;
    for (const RequestOutcome& outcome : result.outcomes) {
        if (outcome.status == Accounter::Recorded)
            continue;
        ++unrecorded;
        printError(command,
                   QStringLiteral("%1:%2: not recorded: %3%4")
                       .arg(inputName)
                       .arg(outcome.inputLine)
                       .arg(statusName(outcome.status),
                            outcome.transactionNumber > 0
                                ? QStringLiteral(" (number %1 used up)").arg(outcome.transactionNumber)
                                : QString()));
    }
    return unrecorded;
}

QString summary(const RecordingResult& result)
{
    int first = 0;
    int last = 0;
    int total = 0;
    for (const RequestOutcome& outcome : result.outcomes) {
        if (outcome.status != Accounter::Recorded)
            continue;
        first = first == 0 ? outcome.transactionNumber : first;
        last = outcome.transactionNumber;
        total = outcome.totalTaxable;
    }
    const int count = result.recorded();
    if (count == 0)
        return QStringLiteral("Recorded no transactions of %1 handed over.\n").arg(result.outcomes.size());
    return QStringLiteral("Recorded %1 of %2 transaction%3 into %4: numbers %5 to %6, total now %7.\n")
        .arg(count)
        .arg(result.outcomes.size())
        .arg(result.outcomes.size() == 1 ? QString() : QStringLiteral("s"))
        .arg(FileNames::printable(result.ledgerFile))
        .arg(first)
        .arg(last)
        .arg(LedgerFormat::renderAmount(total));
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
                       "that cannot be parsed is named on standard error and left out; the others "
                       "are handed to the library as they are read, and each one the library does not "
                       "record is named with its status. Returns when every line handed over has "
                       "finished. On SIGINT or SIGTERM it stops reading, lets what was handed over "
                       "finish, and says how far it got.\n"
                       "Exit codes: 0 all lines recorded, 1 some lines refused, not recorded or not read "
                       "(interrupted), 2 usage or I/O error."),
        QStringLiteral("--ledger-dir DIR --backup-dir DIR --serial SN --separator C --headers TEXT [FILE]"));
    parser.addOption(
        {ledgerDirOption, QStringLiteral("Ledger files and the error log go to <dir>."), QStringLiteral("dir")});
    parser.addOption(
        {backupDirOption, QStringLiteral("The counter backup file goes to <dir>."), QStringLiteral("dir")});
    parser.addOption(
        {serialOption, QStringLiteral("The device serial number, at most 15 characters."), QStringLiteral("sn")});
    parser.addOption({separatorOption, QStringLiteral("The one character between the fields of the raw texts."),
                      QStringLiteral("c")});
    parser.addOption(
        {headersOption, QStringLiteral("The host's column names joined by the separator."), QStringLiteral("text")});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The input; standard input without it."),
                                 QStringLiteral("[FILE]"));
    const QCommandLineParser& options = parser.parser();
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
    const QString inputName = inputPath.isEmpty() ? standardInputName : inputPath;
    const int fd =
        inputPath.isEmpty() ? STDIN_FILENO : ::open(QFile::encodeName(inputPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        printError(command,
                   QStringLiteral("cannot read %1: %2").arg(inputName, QString::fromLocal8Bit(std::strerror(errno))));
        return Failed;
    }

    stopOnInterrupt();
    InputReader reader(fd, inputName);
    if (!reader.readFirst()) {
        printError(command, reader.readError);
        return Failed;
    }
    RecordingResult result;
    recordTransactions(
        setup, [&](TransactionInput& transaction, int& inputLine) { return reader.next(transaction, inputLine); },
        result);
    if (!result.startUpError.isEmpty())
        printError(command,
                   QStringLiteral("%1 (see the error log in %2)").arg(result.startUpError, setup.ledgerDirectory));
    const int unrecorded = reportUnrecorded(result, inputName);
    printOut(summary(result));
    if (stopRequested)
        printError(command,
                   QStringLiteral("interrupted after line %1 of %2: every line handed over before has "
                                  "finished, none after it was read")
                       .arg(reader.lineNumber)
                       .arg(inputName));
    if (fd != STDIN_FILENO)
        ::close(fd);
    if (!reader.readError.isEmpty()) {
        printError(command, reader.readError);
        return Failed;
    }
    return reader.refused == 0 && unrecorded == 0 && !stopRequested ? Clean : Problems;
}
