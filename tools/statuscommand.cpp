// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"
#include "commands.h"
#include "filenames.h"
#include "ledgerdirectoryscan.h"
#include "ledgerfilereader.h"
#include "ledgerreading.h"
#include "toolversion.h"

#include <backupfile.h>
#include <errorlog.h>
#include <interruptedwrite.h>
#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <ledgerlock.h>
#include <signaturestrategy1.h>

#include <QCommandLineOption>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

using AccountingPrivate::BackupFile;
using AccountingPrivate::ErrorLog;
using AccountingPrivate::InterruptedWrite;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;
using AccountingPrivate::LedgerLock;

using namespace CommandLine;

namespace {
const QString command = QStringLiteral("status");
const QString ledgerDirOption = QStringLiteral("ledger-dir");
const QString backupDirOption = QStringLiteral("backup-dir");
const QString jsonOption = QStringLiteral("json");
constexpr int schemaVersion = 1;
// 1: totalNearCap.
constexpr int schemaMinorVersion = 1;
// The header and the tail are all status reads of a ledger file.
constexpr int headerReadLimit = 64 * 1024;
// Bounds how far back the last genuine line is searched for; the text report names this size when
// none is found.
constexpr int tailWindow = 64 * 1024;
// The entries shown come from this many bytes at the log's end, so long entries can make them
// fewer than errorLogEntriesShown.
constexpr int errorLogWindow = 4096;
constexpr int errorLogEntriesShown = 5;
constexpr int shownLineLimit = 200;
// Integrity lines show a number past seven digits by its last seven.
constexpr qint64 shownNumberModulus = 10000000;

QString row(const QString& label, const QString& value)
{
    // The label with its colon is padded to 17 characters, so values line up: "Backup counters:"
    // has 16 and gets one space of padding besides the separator. The value is put in last, so a
    // percent sign in it is not taken for a place marker.
    return QStringLiteral("%1 %2\n").arg(label + QLatin1Char(':'), -17).arg(FileNames::printable(value));
}

QString countersText(qint64 transactionNumber, qint64 totalTaxable)
{
    // renderAmount() takes an int, so a total outside the ledger's integer range is shown as plain
    // digits instead of being cut by the cast.
    return QStringLiteral("transaction %1, total %2")
        .arg(transactionNumber)
        .arg(LedgerFormat::fitsLedgerInteger(totalTaxable) ? LedgerFormat::renderAmount(int(totalTaxable))
                                                           : QString::number(totalTaxable));
}

QString shownLine(const QString& line)
{
    QString shown = line;
    // NUL characters become the two visible characters \0 before the length is measured, so the
    // limit applies to what is printed. A line of 201 characters is shown as its first 200 and
    // "...".
    shown.replace(QChar(0), QStringLiteral("\\0"));
    return shown.size() <= shownLineLimit ? shown : shown.left(shownLineLimit) + QStringLiteral("...");
}

// A ledger position as read from one line. Unless known is set, the other members say nothing.
// With numberShownByLastDigits set, transactionNumber is just the remainder modulo
// shownNumberModulus and must be compared through sameNumber().
struct Counters
{
    qint64 transactionNumber = 0;
    qint64 totalTaxable = 0;
    bool known = false;
    bool numberShownByLastDigits = false;
};

// What status learns from the newest ledger file's header and tail.
struct LedgerState
{
    QString path; // empty: no ledger file yet
    // Can be set while path is empty, when an index was found but no file has the name that
    // belongs to it.
    int index = -1;
    qint64 bytes = 0;
    QString header;
    QString lastLine;
    // True until a file is read, so that a directory without a ledger file does not count as a
    // failed check.
    bool lastLinePasses = true;
    Counters end;
    QString serialNumber;
    // A transaction cut short at the end used up the next number.
    InterruptedWrite::Reading tornLast;
};

// The lines of the tail window, the first one dropped unless the window
// starts the file (it may be the end of a longer line).
QList<QString> tailLines(const QByteArray& window, bool startsFile, bool& endsWithLineFeed)
{
    endsWithLineFeed = window.endsWith('\n');
    // Splitting "a\nb\n" gives "a", "b" and an empty piece that is no line, which is dropped. In
    // "a\nb" the last piece is an unfinished line and stays, so that it can be examined as one cut
    // short.
    QList<QByteArray> pieces = window.split('\n');
    if (endsWithLineFeed)
        pieces.removeLast();
    // A lone piece is kept even if its start is missing, so that there is still a last line to
    // show.
    if (!startsFile && pieces.size() > 1)
        pieces.removeFirst();
    QList<QString> lines;
    for (const QByteArray& piece : pieces)
        lines << LedgerFormat::decodeStoredLine(piece);
    return lines;
}

// The counters of the last genuine line that carries them; an integrity
// line's number is made whole from the transaction line above it.
Counters endOfTail(SignatureStrategy& signer, const QList<QString>& lines, QString& serialNumber, int& position)
{
    Counters end;
    // Searches from the end backwards and leaves in position the place of the line that was used,
    // or -1 when there is none; the caller works out from it how many lines follow.
    for (position = int(lines.size()) - 1; position >= 0; --position) {
        const QString& line = lines.at(position);
        LedgerFormat::TransactionFields fields;
        LedgerFormat::IntegrityFields shown;
        if (LedgerFormat::integrityLineValid(signer, line) && LedgerFormat::parseIntegrityLine(line, shown)) {
            // Taken as shown at first, with the number marked as possibly shortened. If the line
            // above does not confirm it, this is what is returned.
            end = {shown.transactionNumber, shown.totalTaxable, true, true};
            serialNumber = shown.serialNumber;
            qint64 number = 0;
            qint64 total = 0;
            // The line above must be a signed transaction line that ends in the same digits and
            // carries the same total. For a shown 2345678 and a transaction 12345678, the
            // remainder modulo 10000000 is 2345678, so the number becomes 12345678 and the mark is
            // cleared.
            if (position > 0 && LedgerFormat::parseTransactionLine(lines.at(position - 1), fields)
                && LedgerFormat::lineSignatureValid(signer, lines.at(position - 1))
                && LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number)
                && LedgerFormat::parseCanonicalInteger(fields.totalTaxable, total)
                && number % shownNumberModulus == shown.transactionNumber && total == shown.totalTaxable) {
                end.transactionNumber = number;
                end.numberShownByLastDigits = false;
            }
            return end;
        }
        qint64 number = 0;
        qint64 total = 0;
        // A transaction line carries its number in full. One of another protocol version, or with
        // a number that is not in canonical form, is passed over and the search goes on upwards.
        if (LedgerFormat::parseTransactionLine(line, fields) && fields.protocol == signer.version()
            && LedgerFormat::lineSignatureValid(signer, line)
            && LedgerFormat::parseCanonicalInteger(fields.transactionNumber, number)
            && LedgerFormat::parseCanonicalInteger(fields.totalTaxable, total)) {
            serialNumber = fields.serialNumber;
            return {number, total, true, false};
        }
    }
    return end;
}

// The newest ledger file under its own name. The library's discovery may
// also count a name spelt otherwise (verify reports those) and does not list
// FIFOs or sockets, which status names rather than skips.
bool readLedgerState(const QString& ledgerDirectory, LedgerState& state, QString& error)
{
    state.index = LedgerDirectory::lastIndexOnDisk(ledgerDirectory);
    LedgerDirectoryScan scan(ledgerDirectory);
    if (!scan.scan()) {
        error = scan.errorString();
        return false;
    }
    // Takes the higher of the two indexes, so a newest file that just one of the two searches sees
    // still counts.
    if (!scan.ledgerFiles().isEmpty() && scan.ledgerFiles().last().index >= state.index)
        state.index = scan.ledgerFiles().last().index;
    // Not an error: path stays empty, which the rest of the command takes as "no ledger file yet".
    if (state.index < 0)
        return true;
    const QString path = LedgerDirectory::filePath(ledgerDirectory, state.index);
    // The index may come from a name spelt otherwise, with nothing under the file's own name. The
    // index is kept, so that the report can name the file after it.
    if (LedgerReading::entryType(path) == LedgerReading::EntryType::Missing)
        return true;
    LedgerFileReader reader;
    QByteArray header;
    QByteArray window;
    bool startsFile = false;
    if (!reader.open(path) || !reader.readFirstLine(headerReadLimit, header)
        || !reader.readEnd(tailWindow, window, startsFile)) {
        error = reader.errorString();
        return false;
    }
    // Filled in only after all reads have succeeded, so a path that is not empty stands for a file
    // that was read.
    state.path = path;
    state.bytes = reader.size();
    state.header = LedgerFormat::decodeStoredLine(header);
    SignatureStrategy1 signer;
    // The check gets at most tailReadSize bytes from the end, and is told whether they are the
    // whole file: that holds only if the window starts the file and is no larger than that.
    state.lastLinePasses = LedgerFormat::lastLinePasses(signer, window.right(LedgerFormat::tailReadSize),
                                                        window.size() <= LedgerFormat::tailReadSize && startsFile);
    bool endsWithLineFeed = true;
    const QList<QString> lines = tailLines(window, startsFile, endsWithLineFeed);
    state.lastLine = lines.isEmpty() ? QString() : lines.last();
    int position = -1;
    state.end = endOfTail(signer, lines, state.serialNumber, position);
    // Only a single line after the last genuine one is examined as a write cut short: with 10
    // lines, the genuine one must be at 8 and the remnant at 9. The test of known is needed, as a
    // file of one line without counters gives position -1, which equals 1 - 2.
    if (state.end.known && position == int(lines.size()) - 2) {
        InterruptedWrite::Place place;
        // Tells the reader which counters the interrupted line would have followed on from.
        place.serialNumber = state.serialNumber;
        place.countersKnown = true;
        place.transactionNumber = state.end.transactionNumber;
        place.totalTaxable = state.end.totalTaxable;
        state.tornLast = InterruptedWrite::read(signer, state.lastLine, place);
    }
    return true;
}

bool sameNumber(const Counters& end, qint64 number)
{
    // A shortened number is compared by its last seven digits: a backup number of 12345678 matches
    // an end shown as 2345678. A full one must be equal.
    return end.numberShownByLastDigits ? number % shownNumberModulus == end.transactionNumber
                                       : number == end.transactionNumber;
}

// Whether the backup counters are the ones the next transaction follows on
// from: those of the ledger's end, or one number more when the end is a
// transaction line cut short, whose number was used up.
bool backupAgrees(const LedgerState& ledger, const LedgerReading::BackupReading& backup)
{
    // Without counters at the end, the backup agrees only if there is no ledger file at all and no
    // transaction has been counted. A file in which no genuine line was found gives false.
    if (!ledger.end.known)
        return ledger.path.isEmpty() && (!backup.exists || backup.transactionNumber == 0);
    if (!LedgerReading::backupUsable(backup))
        return false;
    if (sameNumber(ledger.end, backup.transactionNumber) && backup.totalTaxable == ledger.end.totalTaxable)
        return true;
    // With the end at 41 and a cut-short line for 42, a backup at 42 agrees as well. The total is
    // compared only if enough of the line was written to show it.
    const InterruptedWrite::Reading& torn = ledger.tornLast;
    return torn.remnant == InterruptedWrite::Remnant::TransactionStart && backup.transactionNumber == torn.number
        && (!torn.totalShown || backup.totalTaxable == torn.total);
}

QStringList lastErrorLogEntries(const QString& path, bool& exists, QString& error)
{
    // A missing log is reported through exists and leaves error empty, so the command goes on
    // without it.
    exists = LedgerReading::entryType(path) != LedgerReading::EntryType::Missing;
    if (!exists)
        return {};
    const int fd = LedgerReading::openRegularFile(path, error);
    if (fd == -1)
        return {};
    const off_t size = ::lseek(fd, 0, SEEK_END);
    QByteArray window;
    // Of a log of 10000 bytes, reading starts at 5904; one shorter than the window is read from 0.
    // If lseek() failed, the size is negative, and the test below turns that into a read error.
    const qint64 start = qMax<qint64>(0, qint64(size) - errorLogWindow);
    const bool read = size >= 0 && LedgerReading::readAt(fd, start, qint64(size) - start, window);
    ::close(fd);
    if (!read) {
        error = QStringLiteral("cannot read %1").arg(path);
        return {};
    }
    QList<QByteArray> pieces = window.split('\n');
    if (window.endsWith('\n'))
        pieces.removeLast();
    // When the window does not start the log, its first piece may be the rest of a longer entry
    // and is dropped.
    if (start > 0 && !pieces.isEmpty())
        pieces.removeFirst();
    QStringList entries;
    // Of 12 entries those from place 7 to 11 are taken, oldest first; with 5 or fewer the start is
    // 0 and all are.
    for (qsizetype i = qMax<qsizetype>(0, pieces.size() - errorLogEntriesShown); i < pieces.size(); ++i)
        entries << QString::fromLocal8Bit(pieces.at(i));
    return entries;
}

QJsonValue holderJson(pid_t holder)
{
    // A negative holder becomes null; 0 stays a number, so the two can be told apart in the JSON.
    return holder < 0 ? QJsonValue() : QJsonValue(double(holder));
}

QString holderText(pid_t ledgerHolder, pid_t backupHolder)
{
    // When both directories are held, the text names only the ledger's holder; the JSON report
    // gives both.
    if (ledgerHolder > 0)
        return QStringLiteral("process %1 holds the ledger directory").arg(ledgerHolder);
    if (backupHolder > 0)
        return QStringLiteral("process %1 holds the backup directory").arg(backupHolder);
    return QStringLiteral("none holds the ledger");
}

// All that one run gathers. runStatus() fills it in step by step, and both reports only read it,
// so text and JSON tell of the same reading of the files.
struct Status
{
    LedgerState ledger;
    QString backupPath;
    LedgerReading::BackupReading backup;
    bool backupAgrees = true;
    pid_t ledgerHolder = 0;
    pid_t backupHolder = 0;
    QString errorLogPath;
    bool errorLogExists = false;
    QStringList errorLogEntries;
    QStringList problems;
    // The running total, from the ledger's end or else the backup file, when
    // it has passed 90% of the cap: set, it is shown, as no problem.
    qint64 totalNearCap = -1;
};

// The cap itself refuses sales; 90% of it gives an operator time to start a
// new ledger (docs/ledger-format.md, "The cap on the running total").
void checkTotalCap(Status& status)
{
    // The ledger's own end comes first; the backup's total stands in only when the ledger has no
    // known counters. With neither usable, totalNearCap stays -1 and no notice is shown.
    const bool fromLedger = status.ledger.end.known;
    if (!fromLedger && !LedgerReading::backupUsable(status.backup))
        return;
    const qint64 total = fromLedger ? status.ledger.end.totalTaxable : status.backup.totalTaxable;
    if (LedgerFormat::totalNearCap(total))
        status.totalNearCap = total;
}

QString totalCapRow(const Status& status)
{
    // An empty string rather than an empty row, so that textReport() can append the result
    // unconditionally.
    if (status.totalNearCap < 0)
        return QString();
    return row(QStringLiteral("Total"),
               QStringLiteral("%1 has passed 90% of %2, the largest total a ledger can carry: once a sale would "
                              "take it past that, every sale is refused; start a new ledger in time")
                   .arg(LedgerFormat::fitsLedgerInteger(status.totalNearCap)
                            ? LedgerFormat::renderAmount(int(status.totalNearCap))
                            : QString::number(status.totalNearCap),
                        LedgerFormat::renderAmount(int(LedgerFormat::largestTotal))));
}

QString ledgerRows(const Status& status, const QString& ledgerDirectory)
{
    const LedgerState& ledger = status.ledger;
    if (ledger.path.isEmpty()) {
        // With no index found the first file is named, otherwise the one after it: index 3 without
        // a file of its own gives the name for 4.
        const QString next =
            ledger.index < 0 ? QStringLiteral("accounting.csv") : LedgerDirectory::fileName(ledger.index + 1);
        return row(QStringLiteral("Ledger file"),
                   QStringLiteral("none in %1 (the next start creates %2)").arg(ledgerDirectory, next));
    }
    QString text = row(QStringLiteral("Ledger file"), ledger.path);
    text += row(QStringLiteral("Header"), shownLine(ledger.header));
    // A line that fails is quoted and shortened, as it may be anything; one that passes is given
    // in full.
    text += row(QStringLiteral("Last line"),
                ledger.lastLinePasses
                    ? QStringLiteral("passes the check: ") + ledger.lastLine
                    : QStringLiteral("fails the check (the next transaction reports it and writes a fresh "
                                     "integrity line): \"%1\"")
                          .arg(shownLine(ledger.lastLine)));
    text += row(QStringLiteral("Ledger end"),
                ledger.end.known
                    ? countersText(ledger.end.transactionNumber, ledger.end.totalTaxable)
                    : QStringLiteral("no genuine line with counters in the file's last %1 bytes").arg(tailWindow));
    return text;
}

QString backupRows(const Status& status)
{
    const LedgerReading::BackupReading& backup = status.backup;
    QString counters;
    // Existence is asked first, so that a missing file is described as not written yet and not as
    // unusable.
    if (!backup.exists)
        counters = QStringLiteral("none yet (the first start writes 0 and 0)");
    else if (!LedgerReading::backupUsable(backup))
        counters = QStringLiteral("unusable: %1 (%2)")
                       .arg(LedgerReading::describeBackupContent(backup), LedgerReading::describeBackupStart(backup));
    else
        counters = countersText(backup.transactionNumber, backup.totalTaxable);
    // Only usable counters get a remark on agreement; for a missing or unusable file the row
    // already says what is the matter.
    if (LedgerReading::backupUsable(backup))
        counters += status.backupAgrees ? QStringLiteral(" (agrees with the ledger's end)")
                                        : QStringLiteral(" (differs from the ledger's end)");
    return row(QStringLiteral("Backup file"), status.backupPath) + row(QStringLiteral("Backup counters"), counters);
}

QString textReport(const Status& status, const QString& ledgerDirectory)
{
    QString text = ledgerRows(status, ledgerDirectory) + backupRows(status) + totalCapRow(status);
    text += row(QStringLiteral("Writer"), holderText(status.ledgerHolder, status.backupHolder));
    // Three cases: no log, a log from which no entries were taken, and a log whose entries follow
    // below, indented.
    text += row(QStringLiteral("Error log"),
                !status.errorLogExists                 ? QStringLiteral("none (%1)").arg(status.errorLogPath)
                    : status.errorLogEntries.isEmpty() ? QStringLiteral("%1: empty").arg(status.errorLogPath)
                                                       : QStringLiteral("%1, last entries:").arg(status.errorLogPath));
    for (const QString& entry : status.errorLogEntries)
        text += QStringLiteral("  ") + FileNames::printable(entry) + QLatin1Char('\n');
    for (const QString& problem : status.problems)
        text += QStringLiteral("Problem: ") + problem + QLatin1Char('\n');
    return text;
}

QJsonValue countersJson(const Counters& counters)
{
    // Null rather than zeros, as 0 and 0 would read as the counters of a ledger that has just
    // begun.
    if (!counters.known)
        return QJsonValue();
    return QJsonObject{{QStringLiteral("transactionNumber"), double(counters.transactionNumber)},
                       {QStringLiteral("totalTaxable"), double(counters.totalTaxable)},
                       {QStringLiteral("numberShownByLastDigits"), counters.numberShownByLastDigits}};
}

QByteArray jsonReport(const Status& status, const QString& ledgerDirectory, const QString& backupDirectory,
                      int exitCode)
{
    const LedgerState& ledger = status.ledger;
    // Null when there is no ledger file. Header and last line go in whole here, while the text
    // report shortens the header and a failing line.
    const QJsonValue ledgerFile = ledger.path.isEmpty()
        ? QJsonValue()
        : QJsonValue(QJsonObject{{QStringLiteral("file"), ledger.path},
                                 {QStringLiteral("index"), ledger.index},
                                 {QStringLiteral("bytes"), double(ledger.bytes)},
                                 {QStringLiteral("header"), ledger.header},
                                 {QStringLiteral("lastLine"), ledger.lastLine},
                                 {QStringLiteral("lastLinePasses"), ledger.lastLinePasses}});
    QJsonObject backup = LedgerReading::backupJson(status.backupPath, status.backup);
    backup.insert(QStringLiteral("agreesWithLedgerEnd"), status.backupAgrees);
    const QJsonObject report{
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("schemaMinorVersion"), schemaMinorVersion},
        {QStringLiteral("tool"), ToolVersion::json()},
        {QStringLiteral("command"), command},
        {QStringLiteral("ledgerDirectory"), ledgerDirectory},
        {QStringLiteral("backupDirectory"), backupDirectory},
        {QStringLiteral("ledgerFile"), ledgerFile},
        {QStringLiteral("ledgerEnd"), countersJson(ledger.end)},
        {QStringLiteral("backup"), backup},
        {QStringLiteral("writer"),
         QJsonObject{{QStringLiteral("ledgerDirectory"), holderJson(status.ledgerHolder)},
                     {QStringLiteral("backupDirectory"), holderJson(status.backupHolder)}}},
        {QStringLiteral("errorLog"),
         QJsonObject{{QStringLiteral("file"), status.errorLogPath},
                     {QStringLiteral("exists"), status.errorLogExists},
                     {QStringLiteral("lastEntries"), QJsonArray::fromStringList(status.errorLogEntries)}}},
        {QStringLiteral("totalNearCap"), status.totalNearCap >= 0},
        {QStringLiteral("problems"), QJsonArray::fromStringList(status.problems)},
        {QStringLiteral("exitCode"), exitCode}};
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}

QByteArray jsonError(const QString& ledgerDirectory, const QString& message)
{
    // Carries the same leading keys as the full report, then "error" in place of the findings, so
    // a reader of the JSON can tell the two apart by that key.
    const QJsonObject report{{QStringLiteral("schemaVersion"), schemaVersion},
                             {QStringLiteral("schemaMinorVersion"), schemaMinorVersion},
                             {QStringLiteral("tool"), ToolVersion::json()},
                             {QStringLiteral("command"), command},
                             {QStringLiteral("ledgerDirectory"), ledgerDirectory},
                             {QStringLiteral("error"), message},
                             {QStringLiteral("exitCode"), int(Failed)}};
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}

int failed(const QString& ledgerDirectory, const QString& message, bool json)
{
    // The message is printed in either mode; with JSON asked for, a document is printed as well,
    // so that a program reading the output gets one even on failure.
    printError(command, message);
    if (json)
        printOut(jsonError(ledgerDirectory, message));
    return Failed;
}

void collectProblems(Status& status)
{
    if (!status.ledger.lastLinePasses)
        status.problems << QStringLiteral("the last line fails the check the library makes before each transaction");
    // An unusable backup file is reported once: its counters cannot agree, and a second problem
    // saying so would add nothing. A missing file does not come in here but in the branch below,
    // if the ledger already has transactions.
    if (status.backup.exists && !LedgerReading::backupUsable(status.backup))
        status.problems << QStringLiteral("the backup file is unusable");
    else if (!status.backupAgrees)
        status.problems << QStringLiteral("the backup counters are not those of the ledger's end");
}
} // namespace

int runStatus(const QStringList& arguments)
{
    CommandParser parser(
        command,
        QStringLiteral("Shows the current ledger file and its header, whether its last line passes the check the "
                       "library makes before each transaction, the counters at the ledger's end and in the backup "
                       "file, whether a writer holds the ledger, and the last entries of the error log. Reads the "
                       "header and the tail of the ledger file only, and changes nothing.\n"
                       "Exit codes: 0 all is well, 1 the last line fails its check, the backup file is unusable or "
                       "its counters are not those of the ledger's end, 2 usage or I/O error."),
        QStringLiteral("--ledger-dir DIR --backup-dir DIR"));
    parser.addOption({ledgerDirOption, QStringLiteral("The ledger directory."), QStringLiteral("dir")});
    parser.addOption({backupDirOption, QStringLiteral("The backup directory."), QStringLiteral("dir")});
    parser.addOption({jsonOption, QStringLiteral("Print the status as one JSON document (docs/report-json.md).")});
    // The parser sets the exit code whenever one of its steps returns false, and it is passed on
    // unchanged.
    int exitCode = Clean;
    if (!parser.parse(arguments, exitCode) || !parser.requireOptions({ledgerDirOption, backupDirOption}, exitCode)
        || !parser.requirePositionalCount(0, 0, exitCode))
        return exitCode;

    const bool json = parser.parser().isSet(jsonOption);
    const QString ledgerDirectory = parser.parser().value(ledgerDirOption);
    const QString backupDirectory = parser.parser().value(backupDirOption);
    // The backup directory is looked at only if the ledger directory is in order, so one problem
    // is reported at a time.
    QString problem = directoryProblem(QStringLiteral("ledger directory"), ledgerDirectory);
    if (problem.isEmpty())
        problem = directoryProblem(QStringLiteral("backup directory"), backupDirectory);
    if (!problem.isEmpty())
        return failed(ledgerDirectory, problem, json);

    Status status;
    QString error;
    status.backupPath = BackupFile::path(backupDirectory);
    status.errorLogPath = QDir(ledgerDirectory).filePath(ErrorLog::fileName);
    if (!readLedgerState(ledgerDirectory, status.ledger, error)
        || !LedgerReading::readBackupFile(status.backupPath, status.backup, error))
        return failed(ledgerDirectory, error, json);
    status.errorLogEntries = lastErrorLogEntries(status.errorLogPath, status.errorLogExists, error);
    // The list of entries is empty for a missing, an empty and an unreadable log alike; error is
    // what tells the last of these apart.
    if (!error.isEmpty())
        return failed(ledgerDirectory, error, json);
    // Needs both the ledger and the backup read, and must come before collectProblems(), which
    // turns the result into a problem.
    status.backupAgrees = backupAgrees(status.ledger, status.backup);
    status.ledgerHolder = LedgerLock::holderOf(ledgerDirectory);
    status.backupHolder = LedgerLock::holderOf(backupDirectory);
    collectProblems(status);
    checkTotalCap(status);
    // Settled before the output, as the JSON report contains it. A total near the cap is not among
    // the problems and leaves the exit code as it is.
    exitCode = status.problems.isEmpty() ? Clean : Problems;
    printOut(json ? jsonReport(status, ledgerDirectory, backupDirectory, exitCode)
                  : textReport(status, ledgerDirectory).toUtf8());
    return exitCode;
}
