// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"
#include "commands.h"
#include "ledgerfilereader.h"
#include "ledgerverifier.h"
#include "recording.h"

#include <ledgerdirectory.h>
#include <ledgerformat.h>

#include <QDir>
#include <QQueue>

using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

using namespace CommandLine;

namespace {
// Records a fixed set of sample sales into a demo directory, reads the resulting ledger file back
// for display, and audits it. One LedgerSetup carries the directories through all steps. The order
// matters: the directories must exist before recording, and recording yields the path of the file
// to list. A step that fails prints its error and ends the run with Failed; otherwise the audit's
// own exit code is returned.
const QString command = QStringLiteral("demo");
const QString defaultDirectory = QStringLiteral("accounting-demo");
// Enough to show how a ledger reads without scrolling off the screen.
constexpr int shownTailLines = 14;

// A morning at a café and bakery till. One item name holds ";", the ledger's
// own separator, and one line is a refund: a reader must cope with both.
LedgerSetup demoSetup(const QString& directory)
{
    LedgerSetup setup;
    setup.ledgerDirectory = QDir(directory).filePath(QStringLiteral("ledger"));
    setup.backupDirectory = QDir(directory).filePath(QStringLiteral("backup"));
    setup.serialNumber = QStringLiteral("CAFE-TILL-0042");
    // The same character parts the headers below and the texts in demoTransactions(), four fields
    // each. A change to the separator or to the number of fields has to be made in all of them.
    setup.separator = '|';
    setup.rawHeaders = QStringLiteral("Item|Quantity|Unit price|VAT rate");
    return setup;
}

QList<TransactionInput> demoTransactions()
{
    // The number beside each text is quantity times unit price in hundredths: 2 times 2,40 is 480,
    // and the refund's -1 times 1,60 is -160. The two are written separately, so they must be kept
    // in step by hand.
    return {
        {QStringLiteral("Espresso|2|2,40|10%"), 480},
        {QStringLiteral("Croissant|3|1,60|5,5%"), 480},
        {QStringLiteral("Café crème|1|3,20|10%"), 320},
        {QStringLiteral("Sourdough loaf|1|4,90|5,5%"), 490},
        {QStringLiteral("Lunch menu (soup; roll)|1|9,50|10%"), 950},
        {QStringLiteral("Refund: Croissant|-1|1,60|5,5%"), -160},
    };
}

bool prepareDirectories(const LedgerSetup& setup)
{
    for (const QString& directory : {setup.ledgerDirectory, setup.backupDirectory}) {
        // mkpath() creates missing parents too and succeeds when the directory is already there,
        // which lets a second run on the same directory through.
        if (!QDir().mkpath(directory)) {
            printError(command, QStringLiteral("cannot create directory %1").arg(directory));
            return false;
        }
    }
    return true;
}

// The header and the last lines, read a line at a time.
QString ledgerListing(const QString& path, QString& error)
{
    // An empty return means failure, with the reason in error. A listing that succeeds is never
    // empty, since it starts with "Ledger file"; runDemo() relies on this.
    LedgerFileReader reader;
    if (!reader.open(path)) {
        error = reader.errorString();
        return QString();
    }
    QString header;
    QQueue<QString> last;
    qint64 count = 0;
    QByteArray line;
    bool cut = false;
    while (reader.nextLine(line, cut)) {
        const QString text = LedgerFormat::decodeStoredLine(line);
        // The first line is the header: it is counted but kept out of the queue, so it shows even
        // when the lines after it are shortened.
        if (count++ == 0) {
            header = text;
            continue;
        }
        last.enqueue(text);
        // Dropping the oldest line here keeps at most shownTailLines in memory, however long the
        // ledger is.
        if (last.size() > shownTailLines)
            last.dequeue();
    }
    // The loop ends both at the end of the file and on a read error; only this check tells them
    // apart.
    if (reader.failed()) {
        error = reader.errorString();
        return QString();
    }
    // Both texts go into one arg() call, so a "%2" inside the path is not taken for a placeholder.
    QString text = QStringLiteral("Ledger file %1:\n  %2\n").arg(path, header);
    // The 1 is the header. A file of 20 lines has 19 after it, of which 14 are kept, so 5 are
    // reported as earlier. An empty file gives -1 and no such note.
    const qint64 earlier = count - 1 - last.size();
    if (earlier > 0)
        text += QStringLiteral("  ... (%1 earlier lines)\n").arg(earlier);
    for (const QString& shown : last)
        text += QStringLiteral("  ") + shown + QLatin1Char('\n');
    return text;
}
} // namespace

int runDemo(const QStringList& arguments)
{
    CommandParser parser(
        command,
        QStringLiteral("Records a handful of sample transactions of a café till into DIR/ledger (backup "
                       "counters in DIR/backup), then prints the ledger and its audit by verify. Run "
                       "again on the same DIR, it continues that ledger as a till does after a "
                       "restart.\nExit codes: 0 the audit is clean, 1 it found problems, 2 I/O error."),
        QStringLiteral("[DIR]"));
    parser.addPositionalArgument(QStringLiteral("DIR"),
                                 QStringLiteral("Where the demo ledger goes (default: ./accounting-demo)."),
                                 QStringLiteral("[DIR]"));
    int exitCode = Clean;
    // The count is checked only once parsing has succeeded. A request for help also leaves here,
    // with Clean.
    if (!parser.parse(arguments, exitCode) || !parser.requirePositionalCount(0, 1, exitCode))
        return exitCode;

    const QString directory = parser.parser().positionalArguments().value(0, defaultDirectory);
    const LedgerSetup setup = demoSetup(directory);
    if (!prepareDirectories(setup))
        return Failed;
    // This has to be asked before recording, which itself leaves a ledger in the directory.
    const bool continuing = LedgerDirectory::lastIndexOnDisk(setup.ledgerDirectory) >= 0;
    const QList<TransactionInput> transactions = demoTransactions();
    printOut(QStringLiteral("Recording %1 sample transactions of till %2 into %3\n")
                 .arg(transactions.size())
                 .arg(setup.serialNumber, setup.ledgerDirectory));
    if (continuing)
        printOut(QStringLiteral("%1 already holds a ledger from an earlier run: this run continues it, as a till "
                                "does after a restart.\n")
                     .arg(setup.ledgerDirectory));

    RecordingResult result;
    recordTransactions(setup, transactions, result);
    // Anything short of all the transactions ends the run, so the listing and the audit below
    // describe a complete recording. The first() and last() further down also need a list of
    // outcomes that is not empty.
    if (result.recorded() != transactions.size()) {
        printError(command,
                   QStringLiteral("%1 of %2 sample transactions were not recorded%3 (see the error log in %4)")
                       .arg(transactions.size() - result.recorded())
                       .arg(transactions.size())
                       .arg(result.startUpError.isEmpty() ? QString() : QStringLiteral(": ") + result.startUpError,
                            setup.ledgerDirectory));
        return Failed;
    }
    QString error;
    const QString listing = ledgerListing(result.ledgerFile, error);
    if (listing.isEmpty()) {
        printError(command, error);
        return Failed;
    }
    printOut(QStringLiteral("Recorded transactions %1 to %2.\n\n")
                 .arg(result.outcomes.first().transactionNumber)
                 .arg(result.outcomes.last().transactionNumber)
             + listing);

    LedgerVerifier verifier(setup.ledgerDirectory, setup.backupDirectory);
    // A false result means the audit could not be carried out. Problems it finds in the ledger
    // come back through exitCode() instead.
    if (!verifier.run()) {
        printError(command, verifier.errorString());
        return Failed;
    }
    printOut(QStringLiteral("\nAudit (accounting verify --backup-dir %1 %2):\n")
                 .arg(setup.backupDirectory, setup.ledgerDirectory)
             + verifier.textReport());
    return verifier.exitCode();
}
