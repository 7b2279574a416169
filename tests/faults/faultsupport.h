// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>

// Helpers of the fault tests: a mount namespace of their own for the mounts
// that make the kernel refuse for real (TestSupport::ScratchMount), the name
// of each status a worker driven in the test's own thread reported
// (TestSupport::record), and an audit of ledger directories that does not
// trust the library's own view.
namespace FaultSupport {

// Why mounts cannot be made here, or an empty text when they can. Mounting
// needs root (CAP_SYS_ADMIN). The first call moves the calling thread, and
// the processes it starts from then on, into a mount namespace of its own,
// so that no mount outlives the test process; then it mounts and unmounts a
// tiny tmpfs. Call it from the test's main thread before any mount.
QString mountUnavailableReason();

// A status record() returned, by name: for comparisons whose failure says
// which status came.
QString statusName(int status);

// The newest ledger file of a directory, by the library's naming rule.
QString currentLedgerPath(const QString& ledgerDirectory);
// Every ledger file of a directory, oldest first.
QStringList ledgerPaths(const QString& ledgerDirectory);

// Whether a whole ledger file ends as docs/ledger-format.md says the last
// line must before a transaction may overwrite it: its last 57 bytes are an
// integrity line of this build's signer on a line of its own (a line feed
// before them, or the start of the file), then the final line feed. Written
// from that text, not from the library's code.
bool endsWithIntegrityLine(const QByteArray& ledger);
// The transaction number that the final integrity line carries, or -1.
int finalIntegrityNumber(const QByteArray& ledger);
// What of a ledger file the next request must leave as it is: everything but
// a verified integrity line at the end, the one line it may overwrite.
QByteArray bytesThatMustSurvive(const QByteArray& ledger);

// A signed transaction line found in a ledger directory.
struct TransactionLine
{
    QString file;
    int lineNumber = 0; // 1-based
    int transactionNumber = 0;
    qint64 taxableAmount = 0;
    qint64 totalTaxable = 0;
    QString hostFields; // joined with ";", as stored
    QByteArray bytes;
};
// Every transaction line of every ledger file, oldest file first, that the
// ledger holds as its audit takes it (TestSupport::heldTransactionLine()):
// genuine, with or without its line feed, alone or before the rest of the
// integrity line it was written over.
QList<TransactionLine> signedTransactionLines(const QString& ledgerDirectory);
// The host fields of a raw text split at '|', as a transaction line stores
// them (joined with ";").
QString storedHostFields(const QString& rawText);
// How many signed transaction lines store the host fields of this raw text.
int occurrences(const QList<TransactionLine>& lines, const QString& rawText);

// The host fields ledgerwriter stores for request index of a run with this
// tag ("TAG N<i>;<i mod 5>").
QString writerHostFields(const QString& tag, int index);

// One status line of ledgerwriter: "ack <i> [<number>]" or
// "failed <i> <status> [<number>]"; number is -1 where the line has none.
struct WriterOutcome
{
    int index = 0;
    QString status; // an enum key, "Recorded" for an ack
    int transactionNumber = -1;
};
// The complete lines of a ledgerwriter's output, "ready" skipped; a line cut
// short by a kill or stop (no line feed) is not one. Anything else is named in
// problems.
QList<WriterOutcome> parseWriterOutput(const QByteArray& output, QStringList& problems);

// What a request was answered, for the check of the ledger against it.
struct SaleOutcome
{
    QString hostFields;         // as stored: joined with ";"
    QString status;             // an enum key
    int transactionNumber = -1; // as reported; -1 when not known
    QString origin;             // for the messages: which run and request
};
// Where a status contradicts what the ledger holds, one text each, or an
// empty list. The statuses say what the ledger holds: Recorded exactly when
// the sale's line is in it whole (once, and with the number it was reported
// with), WriteFailed and every status that records nothing exactly when no
// whole line of it is there; OutcomeUnknown allows either, but not twice.
// Each sale's host fields must be its own.
QStringList statusContradictions(const QList<SaleOutcome>& sales, const QString& ledgerDirectory);

// Whether the ledger's total is what its lines add up to: the sum of the
// amounts of its whole transaction lines is the total of the last of them,
// and the backup file holds that line's counters. A sale whose line is not
// in the ledger then adds nothing. Returns what disagrees, or an empty text.
QString totalDisagreement(const QString& ledgerDirectory, const QString& backupPath);

// Where the numbers of a ledger directory fall back, oldest file first, or
// an empty text: each signed transaction line must carry a number above the
// line before, and a valid integrity line (which repeats the counters when a
// file is started or repaired) one no lower; and no number may stand in two
// transaction lines, torn ones included (a torn line whose number field is
// whole still used its number). A number used twice or out of order shows
// here.
QString countersRegression(const QString& ledgerDirectory);

// The counters in a backup file, read by hand (big-endian) from the layout
// in docs/ledger-format.md, or false when it does not hold a valid 16-byte
// record.
bool readBackup(const QString& path, int& transactionNumber, int& totalTaxable);

// What `accounting verify --json` said: its exit code (0 no errors or
// warnings, 1 errors or warnings, 2 usage or I/O error), its output and the
// report parsed, with every finding in it.
struct VerifyResult
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
    QJsonDocument report;
};
// Whether the `accounting` tool of this build is there to run.
bool verifierAvailable();
VerifyResult runVerify(const QString& ledgerDirectory, const QString& backupDirectory = QString());
// The same audit, the tool's own LedgerVerifier, run in this process: for
// the checks made hundreds of times, where starting the tool each time
// would cost more than the rest of the test (under emulation, seconds).
VerifyResult verifyInProcess(const QString& ledgerDirectory, const QString& backupDirectory = QString());
// The findings of a verify report that no fault explains, each as
// "file:line: kind: message". A fault may leave: damage the library found and
// reported, that is damaged lines followed by its report line, even when the
// report's first attempt was torn too (whatever severity verify gives the
// report); numbers that failed requests used up
// (a numbering gap, also in the integrity line of a file started after it,
// and the running-total break their amounts leave: that no number was used
// twice is the caller's own check, countersRegression); a ledger file a crash
// left empty; the end of a file the library moved on from (a new header),
// as a crash or a full disk left it, a header cut short included. With
// openTailAllowed, the newest file may also end so,
// as a crash leaves it before the next start-up repairs it. removedFiles
// names ledger files the test itself took away (a missing-file finding, which
// names a range, is explained when every file of it is named there).
QStringList unexplainedFindings(const VerifyResult& result, const QString& ledgerDirectory,
                                bool openTailAllowed = false, const QStringList& removedFiles = {});

// The findings of a verify report that say the counters do not follow the
// ledger's lines: a numbering or running-total break, an integrity line with
// other counters than the line before it. Each as "file:line: kind: message".
QStringList counterFindings(const VerifyResult& result);
// A heading and the first few of the things found under it, one a line,
// with how many more there are: QtTest cuts a long failure message short.
QString summarized(const QString& heading, const QStringList& found);

// The errors and warnings of a verify report, what it exits 1 for, each as
// "file:line: severity: kind: message".
QStringList errorsAndWarnings(const VerifyResult& result);

} // namespace FaultSupport
