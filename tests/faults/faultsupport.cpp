// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// The fault tests judge what the library left on disk, so the parts of
// them that say what must survive and how a file must end do not use the
// library's rules for it. The check of a ledger's tail (endsWithIntegrityLine,
// with finalIntegrityNumber and bytesThatMustSurvive on top of it) and the
// reading of the backup record (readBackup) are written from
// docs/ledger-format.md, not from the library's code, on purpose: an oracle
// built on LedgerFormat or BackupRecord would share their mistakes. Only the
// signature itself comes from the signer. Everything else here reads lines
// with LedgerFormat, as the library does.

#include "faultsupport.h"

#include "ledgercounters.h"

#include "scratchmount.h"
#include "testsupport.h"

#include "ledgerverifier.h"

#include <accounterworker.h>
#include <ledgerdirectory.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFormat;

namespace FaultSupport {

namespace {
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

SignatureStrategy1& signer()
{
    // One signer, made at the first call and shared by all checks in this file.
    static SignatureStrategy1 strategy;
    return strategy;
}

// From docs/ledger-format.md, "The integrity line": 56 bytes of ASCII, the
// first 48 of them signed; and "Recovery": the check reads the last 57 bytes.
constexpr int integrityLineBytes = 56;
// The remaining 56 - 48 = 8 bytes are the signature, which is the last field of the line.
constexpr int signedBytes = 48;
constexpr int integrityLineWithFeed = integrityLineBytes + 1;

// The test's mounts go into a mount namespace of its own, which the kernel
// takes down with the process: a test that crashes or is killed before its
// clean-up leaves nothing mounted behind. Made private first, so that no
// mount made here shows in the namespace it came from.
bool enterPrivateMountNamespace(QString& error)
{
    // Moves the calling thread only; threads and processes it starts afterwards inherit the new
    // namespace, so this must come before they are started.
    if (::unshare(CLONE_NEWNS) != 0) {
        error = QStringLiteral("unshare(CLONE_NEWNS): %1").arg(systemError());
        return false;
    }
    // MS_REC takes in every mount below the root. On a system whose mounts are shared, a mount
    // made here would otherwise spread back to the namespace left behind.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = QStringLiteral("mount --make-rprivate /: %1").arg(systemError());
        return false;
    }
    return true;
}

// Tries a real mount instead of inferring from privileges, as a container may give root and still
// refuse mounts. It leaves the process in its new mount namespace, where the tests then make their
// own.
QString probeMounting()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root: the faults are made with real mounts (tmpfs, read-only bind)");
    QString error;
    if (!enterPrivateMountNamespace(error))
        return QStringLiteral("cannot make a mount namespace here (%1): the faults need real mounts").arg(error);
    QTemporaryDir probe;
    if (!probe.isValid())
        return QStringLiteral("no temporary directory for the mount probe: %1").arg(probe.errorString());
    // Declared after the temporary directory, so it is destroyed before the directory it is
    // mounted on.
    TestSupport::ScratchMount mount(probe.path());
    if (!mount.mountTmpfs(4096))
        return QStringLiteral("cannot mount a tmpfs here (%1): the faults need real mounts").arg(mount.errorString());
    return QString();
}
} // namespace

QString mountUnavailableReason()
{
    // Static, so that the namespace is entered once per process and later calls return the first
    // answer. A test must call this before it mounts anything.
    static const QString reason = probeMounting();
    return reason;
}

QString statusName(int status)
{
    switch (status) {
    case AccounterWorker::Recorded:
        return QStringLiteral("Recorded");
    case AccounterWorker::EmptyTransaction:
        return QStringLiteral("EmptyTransaction");
    case AccounterWorker::WriteFailed:
        return QStringLiteral("WriteFailed");
    case AccounterWorker::Rejected:
        return QStringLiteral("Rejected");
    case AccounterWorker::LedgerUnavailable:
        return QStringLiteral("LedgerUnavailable");
    case AccounterWorker::OutcomeUnknown:
        return QStringLiteral("OutcomeUnknown");
    }
    // Takes any int that is none of the six statuses, so that a failure message shows the bare
    // number.
    return QStringLiteral("no single status (%1)").arg(status);
}

QString currentLedgerPath(const QString& ledgerDirectory)
{
    const int index = LedgerDirectory::lastIndexOnDisk(ledgerDirectory);
    // A negative index means that the directory holds no ledger file, for which the path is empty.
    return index < 0 ? QString() : LedgerDirectory::filePath(ledgerDirectory, index);
}

QStringList ledgerPaths(const QString& ledgerDirectory)
{
    QStringList paths;
    for (int index : LedgerDirectory::indexesOnDisk(ledgerDirectory)) {
        const QString path = LedgerDirectory::filePath(ledgerDirectory, index);
        // Only paths that exist are handed on, so that readers of the list need not tell a missing
        // file from an empty one.
        if (QFile::exists(path))
            paths << path;
    }
    return paths;
}

namespace {
bool asciiWithoutLineFeed(const QByteArray& bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(),
                       [](char byte) { return static_cast<unsigned char>(byte) < 0x80 && byte != '\n'; });
}

QString latin1(const QByteArray& bytes)
{
    // Latin-1 maps each byte to one character, so lengths and offsets counted in bytes still hold
    // in the text that is signed.
    return QString::fromLatin1(bytes.constData(), int(bytes.size()));
}
} // namespace

// The four conditions of "Recovery", one by one.
bool endsWithIntegrityLine(const QByteArray& ledger)
{
    // 1. 56 bytes of ASCII, then the line feed that ends the file.
    if (ledger.size() < integrityLineWithFeed || !ledger.endsWith('\n'))
        return false;
    // Takes the last 57 bytes and drops the line feed, which leaves the 56 bytes that the other
    // conditions look at.
    const QByteArray line = ledger.right(integrityLineWithFeed).left(integrityLineBytes);
    if (!asciiWithoutLineFeed(line))
        return false;
    // 2. A line of its own: a line feed before those 57 bytes, or none at all.
    if (ledger.size() > integrityLineWithFeed && ledger.at(ledger.size() - integrityLineWithFeed - 1) != '\n')
        return false;
    // 3. First field INTEGRITY, second field A.
    if (!line.startsWith("INTEGRITY;A;"))
        return false;
    // 4. The last field is the signature of the first 48 bytes.
    return line.at(signedBytes - 1) == ';'
        && signer().sign(latin1(line.left(signedBytes))) == latin1(line.mid(signedBytes));
}

int finalIntegrityNumber(const QByteArray& ledger)
{
    // Refuses a torn or wrongly signed tail first, so a number is read only from a line whose
    // signature holds.
    if (!endsWithIntegrityLine(ledger))
        return -1;
    const QList<QByteArray> fields = ledger.right(integrityLineWithFeed).split(';');
    bool ok = false;
    // The number is the fourth field and may be padded, hence trimmed(). The line feed still in
    // the slice belongs to the last field and does not matter here.
    const int number = fields.value(3).trimmed().toInt(&ok);
    return ok ? number : -1;
}

QByteArray bytesThatMustSurvive(const QByteArray& ledger)
{
    // Only a whole integrity line at the end may be replaced by later writing. A ledger of 157
    // bytes that ends with one must keep its first 100; one with a torn tail must keep all its
    // bytes.
    return endsWithIntegrityLine(ledger) ? ledger.chopped(integrityLineWithFeed) : ledger;
}

// Collects lines in the order of ledgerPaths() and, within a file, from top to bottom;
// totalDisagreement() relies on this when it takes the last one as the newest.
QList<TransactionLine> signedTransactionLines(const QString& ledgerDirectory)
{
    QList<TransactionLine> found;
    for (const QString& path : ledgerPaths(ledgerDirectory)) {
        const QList<QByteArray> lines = TestSupport::readFile(path).split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            const QString text =
                TestSupport::heldTransactionLine(signer(), LedgerFormat::decodeStoredLine(lines.at(i)));
            LedgerFormat::TransactionFields fields;
            // Headers, integrity lines, reports and torn lines drop out here without a message;
            // other checks judge them.
            if (text.isEmpty() || !LedgerFormat::parseTransactionLine(text, fields))
                continue;
            bool ok = false;
            const int number = fields.transactionNumber.toInt(&ok);
            if (!ok)
                continue;
            // Line numbers count from 1, as the findings of verify do.
            found.append({path, i + 1, number, fields.taxableAmount.toLongLong(), fields.totalTaxable.toLongLong(),
                          fields.hostFields, text.toUtf8()});
        }
    }
    return found;
}

QString storedHostFields(const QString& rawText)
{
    // Works on a copy, since replace() changes its object. The raw text "tea|2" is stored as
    // "tea;2".
    return QString(rawText).replace(QLatin1Char('|'), QLatin1Char(';'));
}

int occurrences(const QList<TransactionLine>& lines, const QString& rawText)
{
    const QString fields = storedHostFields(rawText);
    int count = 0;
    // Compares the host fields as a whole, so "A N1;1" is not counted as part of "A N11;1".
    for (const TransactionLine& line : lines)
        count += line.hostFields == fields ? 1 : 0;
    return count;
}

QString writerHostFields(const QString& tag, int index)
{
    // The index makes the text unique within a tag, and the last field runs from 0 to 4: tag "w"
    // and index 7 give "w N7;2".
    return QStringLiteral("%1 N%2;%3").arg(tag).arg(index).arg(index % 5);
}

// Reads lines of the forms "ack INDEX [NUMBER]" and "failed INDEX STATUS [NUMBER]". The index ties
// an outcome to the sale, and the number may be absent.
QList<WriterOutcome> parseWriterOutput(const QByteArray& output, QStringList& problems)
{
    QList<WriterOutcome> outcomes;
    QList<QByteArray> lines = output.split('\n');
    // What follows the last line feed is never a complete line: "ack 1 5", a line feed and "ack 2"
    // from a killed writer give only the first outcome, as the second might have gone on.
    lines.removeLast(); // empty, or cut short
    for (const QByteArray& line : lines) {
        if (line == "ready")
            continue;
        const QList<QByteArray> words = line.split(' ');
        const bool acknowledged = words.first() == "ack" && (words.size() == 2 || words.size() == 3);
        const bool failed = words.first() == "failed" && (words.size() == 3 || words.size() == 4);
        // Starts false so that a line of neither form ends up among the problems; numberOk starts
        // true because a missing number is allowed.
        bool indexOk = false;
        bool numberOk = true;
        WriterOutcome outcome;
        if (acknowledged || failed) {
            outcome.index = words.at(1).toInt(&indexOk);
            outcome.status = acknowledged ? QStringLiteral("Recorded") : QString::fromLatin1(words.at(2));
            // The status word of a failed line shifts the number by one: "ack 3 17" has it in
            // field 2, "failed 3 WriteFailed 17" in field 3.
            const int numberField = acknowledged ? 2 : 3;
            if (words.size() > numberField)
                outcome.transactionNumber = words.at(numberField).toInt(&numberOk);
        }
        if (!indexOk || !numberOk) {
            problems << QStringLiteral("the writer printed \"%1\"").arg(QString::fromUtf8(line));
            continue;
        }
        outcomes << outcome;
    }
    return outcomes;
}

QStringList statusContradictions(const QList<SaleOutcome>& sales, const QString& ledgerDirectory)
{
    // Grouped once by host fields, the only key that ties a sale to its line, so that the ledger
    // is not read again for each sale.
    QHash<QString, QList<TransactionLine>> wholeLines;
    for (const TransactionLine& line : signedTransactionLines(ledgerDirectory))
        wholeLines[line.hostFields] << line;
    QStringList contradictions;
    QHash<QString, QString> origins;
    for (const SaleOutcome& sale : sales) {
        // Two sales with the same host fields could not be told apart in the ledger. The second is
        // reported and not judged, since its line count would include the first one's.
        if (origins.contains(sale.hostFields)) {
            contradictions << QStringLiteral("%1 and %2 stored the same host fields \"%3\"")
                                  .arg(origins.value(sale.hostFields), sale.origin, sale.hostFields);
            continue;
        }
        origins.insert(sale.hostFields, sale.origin);
        const QList<TransactionLine> lines = wholeLines.value(sale.hostFields);
        // Called only for a message; it lists where the matching lines stand.
        const auto places = [&lines] {
            QStringList where;
            for (const TransactionLine& line : lines)
                where << QStringLiteral("%1:%2").arg(QFileInfo(line.file).fileName()).arg(line.lineNumber);
            return where.join(QStringLiteral(", "));
        };
        // The rules by status: Recorded asks for exactly one whole line, OutcomeUnknown allows
        // none or one, and any other status allows none. The number is compared only when the sale
        // carries one above zero, and by then the count is known to be one.
        const bool recorded = sale.status == QLatin1String("Recorded");
        const bool unknown = sale.status == QLatin1String("OutcomeUnknown");
        if (recorded && lines.size() != 1) {
            contradictions << QStringLiteral("%1 was Recorded, but the ledger holds %2 whole lines of it%3")
                                  .arg(sale.origin)
                                  .arg(lines.size())
                                  .arg(lines.isEmpty() ? QString()
                                                       : QStringLiteral(" (") + places() + QLatin1Char(')'));
        } else if (recorded && sale.transactionNumber > 0
                   && lines.first().transactionNumber != sale.transactionNumber) {
            contradictions << QStringLiteral("%1 was Recorded as number %2, but its line at %3 has number %4")
                                  .arg(sale.origin)
                                  .arg(sale.transactionNumber)
                                  .arg(places())
                                  .arg(lines.first().transactionNumber);
        } else if (unknown && lines.size() > 1) {
            // One line would be fine here, as the sale may or may not have reached the disk; two
            // mean that it was written twice.
            contradictions << QStringLiteral("%1 (OutcomeUnknown) stands in the ledger %2 times: %3")
                                  .arg(sale.origin)
                                  .arg(lines.size())
                                  .arg(places());
        } else if (!recorded && !unknown && !lines.isEmpty()) {
            // A status that denies the sale would lead the host to send it again, so a whole line
            // contradicts it.
            contradictions << QStringLiteral("%1 reported %2, but the ledger holds it whole at %3")
                                  .arg(sale.origin, sale.status, places());
        }
    }
    return contradictions;
}

QString totalDisagreement(const QString& ledgerDirectory, const QString& backupPath)
{
    qint64 sum = 0;
    // Points into the list below, which must stay unchanged for as long as the pointer is used.
    const TransactionLine* last = nullptr;
    const QList<TransactionLine> lines = signedTransactionLines(ledgerDirectory);
    for (const TransactionLine& line : lines) {
        sum += line.taxableAmount;
        last = &line;
    }
    // Without a signed line there is no total to compare, and the backup file is not looked at.
    if (!last)
        return QString();
    const QString place = QStringLiteral("%1:%2").arg(QFileInfo(last->file).fileName()).arg(last->lineNumber);
    // Amounts of 100 and 250 must leave 350 on the last line. Only that line is compared, so a
    // wrong total further up shows here only if it carries through to the end.
    if (last->totalTaxable != sum)
        return QStringLiteral("the amounts of the ledger's lines add up to %1, but its last line, %2, shows %3")
            .arg(sum)
            .arg(place)
            .arg(last->totalTaxable);
    int backupNumber = 0;
    int backupTotal = 0;
    if (!readBackup(backupPath, backupNumber, backupTotal))
        return QStringLiteral("%1 holds no valid record").arg(backupPath);
    // Number and total must both match: a backup one sale behind the ledger differs in its number
    // even when that sale's amount was zero.
    if (backupNumber != last->transactionNumber || backupTotal != last->totalTaxable)
        return QStringLiteral("the backup file holds %1/%2, the ledger's last line, %3, %4/%5")
            .arg(backupNumber)
            .arg(backupTotal)
            .arg(place)
            .arg(last->transactionNumber)
            .arg(last->totalTaxable);
    return QString();
}

namespace {
// The number field of a transaction line, torn or not, when it is whole:
// protocol, serial and number, each followed by its ";".
int wholeNumberField(const QByteArray& line)
{
    const QList<QByteArray> fields = line.split(';');
    // Four fields mean that three separators were written. A line torn after "12" may have been
    // going to say 123, so the number counts only once its own separator follows.
    if (fields.size() < 4 || fields.at(0) != signer().version().toUtf8())
        return -1;
    bool ok = false;
    const int number = fields.at(2).toInt(&ok);
    return ok ? number : -1;
}
} // namespace

QString countersRegression(const QString& ledgerDirectory)
{
    // Below every valid number, so that a ledger may begin at 0.
    int last = -1;
    QString lastPlace;
    // Holds the numbers of torn lines too: once a number has reached the disk, a second line with
    // it is a repeat even if the first was never finished.
    QHash<int, QString> numberPlaces;
    for (const QString& path : ledgerPaths(ledgerDirectory)) {
        const QList<QByteArray> lines = TestSupport::readFile(path).split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            const QString text = LedgerFormat::decodeStoredLine(lines.at(i));
            const QString place = QStringLiteral("%1:%2").arg(path).arg(i + 1);
            // Read from the raw bytes, without asking for a signature, which a torn line cannot
            // have.
            const int written = wholeNumberField(lines.at(i));
            if (written >= 0) {
                if (numberPlaces.contains(written))
                    return QStringLiteral("number %1 stands at %2 and again at %3")
                        .arg(written)
                        .arg(numberPlaces.value(written), place);
                numberPlaces.insert(written, place);
            }
            LedgerFormat::TransactionFields fields;
            LedgerFormat::IntegrityFields shown;
            if (LedgerFormat::integrityLineValid(signer(), text) && LedgerFormat::parseIntegrityLine(text, shown)) {
                // Past 9,999,999 the line shows the last seven digits: they
                // are read within the last number's ten millions.
                constexpr int shownWrap = 10000000;
                // With 12,345,678 as the last number the line shows 2,345,678; 12,345,678 /
                // 10,000,000 gives 1, and 10,000,000 + 2,345,678 is the full number again. qMax()
                // covers the start, where last is still -1.
                const int number = int(qint64(qMax(last, 0) / shownWrap) * shownWrap + shown.transactionNumber);
                // Equal is allowed, because an integrity line repeats the number of the last
                // transaction and does not take a new one.
                if (number < last)
                    return QStringLiteral("the integrity line at %1 shows %2 after number %3 at %4")
                        .arg(place)
                        .arg(number)
                        .arg(last)
                        .arg(lastPlace);
                last = number;
                lastPlace = place;
            } else if (LedgerFormat::parseTransactionLine(text, fields) && fields.protocol == signer().version()
                       && LedgerFormat::lineSignatureValid(signer(), text)) {
                const int number = fields.transactionNumber.toInt();
                // A transaction must be above everything before it, integrity lines included. Gaps
                // pass, since a number may have been used up by a line that was torn.
                if (number <= last)
                    return QStringLiteral("transaction %1 at %2 after number %3 at %4")
                        .arg(number)
                        .arg(place)
                        .arg(last)
                        .arg(lastPlace);
                last = number;
                // Kept along with the number for the message of a later regression, which may be
                // in another file.
                lastPlace = place;
            }
        }
    }
    return QString();
}

bool readBackup(const QString& path, int& transactionNumber, int& totalTaxable)
{
    const QByteArray bytes = TestSupport::readFile(path);
    // The record is four 32-bit integers, 16 bytes; bytes beyond those are ignored.
    if (bytes.size() < 16)
        return false;
    const auto integer = [&bytes](int offset) {
        // The file is big-endian whatever the machine: the bytes 00 00 01 2C are 300.
        return qFromBigEndian<qint32>(bytes.constData() + offset);
    };
    // Both leading integers must match before anything is handed out, so the caller's variables
    // stay untouched when this returns false.
    if (integer(0) != 0x00A1B2C3 || integer(4) != 100)
        return false;
    transactionNumber = integer(8);
    totalTaxable = integer(12);
    return true;
}

bool verifierAvailable()
{
    // The path is a string literal set by the build, so this asks whether the tool has been built
    // at that place.
    return QFile::exists(QStringLiteral(ACCOUNTING_TOOL_PATH));
}

VerifyResult runVerify(const QString& ledgerDirectory, const QString& backupDirectory)
{
    VerifyResult result;
    // Every finding, however many: the checks below judge each one.
    QStringList arguments{QStringLiteral("verify"), QStringLiteral("--json"), QStringLiteral("--max-findings"),
                          QStringLiteral("0")};
    if (!backupDirectory.isEmpty())
        arguments << QStringLiteral("--backup-dir") << backupDirectory;
    // The arguments go to the tool as a list without a shell, so a directory with spaces in its
    // name needs no quoting.
    arguments << ledgerDirectory;
    QProcess tool;
    tool.start(QStringLiteral(ACCOUNTING_TOOL_PATH), arguments);
    // A tool that hangs is left to CTest's timeout for the test.
    if (!tool.waitForFinished(-1)) {
        // With no time limit, this is where a tool that could not be started ends up.
        result.errors = "accounting verify did not run: " + tool.errorString().toUtf8();
        return result;
    }
    // A crashed tool has no exit status of its own; -1 keeps it apart from the codes the tool
    // returns.
    result.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    result.output = tool.readAllStandardOutput();
    result.errors = tool.readAllStandardError();
    // Output that is not JSON gives a null document, which unexplainedFindings() turns into a
    // message with the raw output.
    result.report = QJsonDocument::fromJson(result.output);
    return result;
}

// Fills the same result as runVerify() but without starting a process, so the functions that judge
// findings take either.
VerifyResult verifyInProcess(const QString& ledgerDirectory, const QString& backupDirectory)
{
    VerifyResult result;
    LedgerVerifier::Options options;
    options.backupDirectory = backupDirectory;
    // Zero lifts the limit, as the option "--max-findings 0" does in runVerify().
    options.maxFindings = 0;
    LedgerVerifier verifier(ledgerDirectory, options);
    if (!verifier.run()) {
        // Set here because a run that failed has no report from which an exit code could follow.
        result.exitCode = 2;
        result.errors = verifier.errorString().toUtf8();
        return result;
    }
    result.exitCode = verifier.exitCode();
    result.output = verifier.jsonReport();
    result.report = QJsonDocument::fromJson(result.output);
    return result;
}

namespace {
// Made on first use: the library's constants are this program's own
// statics, not yet there while other statics are made.
const QByteArray& corruptionReport()
{
    static const QByteArray report = LedgerFormat::corruptionReport.toUtf8();
    return report;
}

// A line the library wrote whole: a header first, then signed transaction
// lines, integrity lines and reports.
bool intactLine(const QList<QByteArray>& lines, int index)
{
    const QByteArray& line = lines.at(index);
    if (line == corruptionReport())
        return true;
    const QString text = LedgerFormat::decodeStoredLine(line);
    // The header counts only as the first line of a file; the same text further down is damage.
    if (index == 0 && text.startsWith(QLatin1String("PROTOCOL;SERIAL;TRANSACTION NUMBER;")))
        return true;
    // The tag decides which check applies, so a line that begins like an integrity line but has a
    // bad signature is damage and is not tried as a transaction.
    if (text.startsWith(LedgerFormat::integrityTag + LedgerFormat::fieldSeparator))
        return LedgerFormat::integrityLineValid(signer(), text);
    LedgerFormat::TransactionFields fields;
    // The fields, the protocol version and the signature must all hold, so a torn or altered line
    // fails at least one of them.
    return LedgerFormat::parseTransactionLine(text, fields) && fields.protocol == signer().version()
        && LedgerFormat::lineSignatureValid(signer(), text);
}

// Whether the line (1-based) is damaged and only damaged lines stand between
// it and a report of the library below it, or, for an open tail, the end of
// the file, where the next start-up will put the report.
bool reportedDamage(const QList<QByteArray>& lines, int lineNumber, bool openTail)
{
    int index = lineNumber - 1;
    // A number outside the file, or one that names an intact line, is no damage that a report
    // could explain.
    if (index < 0 || index >= lines.size() || intactLine(lines, index))
        return false;
    while (index < lines.size() && !intactLine(lines, index))
        ++index;
    return index < lines.size() ? lines.at(index) == corruptionReport() : openTail;
}

// A missing-file finding names a range of indexes; each must be a file the
// test took away.
bool allRemoved(const QJsonObject& finding, const QStringList& removedFiles)
{
    const QJsonObject range = finding.value(QStringLiteral("expected")).toObject();
    const int first = range.value(QStringLiteral("firstIndex")).toInt(-1);
    // The defaults of -1 and -2 make a finding without a range fail the test below.
    const int last = range.value(QStringLiteral("lastIndex")).toInt(-2);
    // A range longer than the list cannot be covered: indexes 2 to 4 need three removed files.
    // This also bounds the loop that follows.
    if (first < 0 || last < first || last - first >= removedFiles.size())
        return false;
    for (int index = first; index <= last; ++index) {
        if (!removedFiles.contains(LedgerDirectory::fileName(index)))
            return false;
    }
    return true;
}

QList<QByteArray> linesOf(const QString& path)
{
    QList<QByteArray> lines = TestSupport::readFile(path).split('\n');
    // A line feed at the end leaves an empty last element, which is not a line. A torn last line
    // has no feed after it and stays, so reportedDamage() can see it.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
} // namespace

QStringList unexplainedFindings(const VerifyResult& result, const QString& ledgerDirectory, bool openTailAllowed,
                                const QStringList& removedFiles)
{
    if (!result.report.isObject())
        return {QStringLiteral("verify gave no JSON report (exit %1): %2%3")
                    .arg(result.exitCode)
                    .arg(QString::fromUtf8(result.output), QString::fromUtf8(result.errors))};
    // Only the newest file may still be written, so a damaged end is judged differently there than
    // in the older files.
    const QString newestFile = QFileInfo(currentLedgerPath(ledgerDirectory)).fileName();
    QStringList unexplained;
    const QJsonArray findings = result.report.object().value(QStringLiteral("findings")).toArray();
    for (const auto& value : findings) {
        // The chain below drops each finding that the test's own faults account for; what passes
        // every condition is returned.
        const QJsonObject finding = value.toObject();
        const QString kind = finding.value(QStringLiteral("kind")).toString();
        const QString file = finding.value(QStringLiteral("file")).toString();
        const int line = finding.value(QStringLiteral("line")).toInt();
        const QString path = ledgerDirectory + QLatin1Char('/') + file;
        // These four kinds are not judged here; all but the corruption reports are what
        // counterFindings() returns.
        if (kind == QLatin1String("corruption-report") || kind == QLatin1String("numbering")
            || kind == QLatin1String("running-total") || kind == QLatin1String("integrity-counters"))
            continue;
        // A file the library moved on from is never written again, so the
        // tail a crash left there stays as it was, for verify to report.
        const bool openTail = file != newestFile || openTailAllowed;
        if (kind == QLatin1String("missing-file") && allRemoved(finding, removedFiles))
            continue;
        // An empty file has no line that could end it, so its finding is expected even in the
        // newest file.
        if (kind == QLatin1String("file-end") && (QFileInfo(path).size() == 0 || openTail))
            continue;
        // A file whose start was cut short, its header never written whole,
        // and which the library then moved on from.
        if (kind == QLatin1String("header") && openTail && !TestSupport::readFile(path).contains('\n'))
            continue;
        // A bad file end was judged above, and a backup finding has no damaged ledger line to look
        // for, so backup findings are always returned.
        if (kind != QLatin1String("file-end") && kind != QLatin1String("backup")
            && reportedDamage(linesOf(path), line, openTail))
            continue;
        unexplained << QStringLiteral("%1:%2: %3: %4")
                           .arg(file)
                           .arg(line)
                           .arg(kind, finding.value(QStringLiteral("message")).toString());
    }
    return unexplained;
}

// Returns what unexplainedFindings() passes over, for tests in which the counters must hold as
// well. A result without a report gives an empty list too, so a test needs the other function to
// notice that.
QStringList counterFindings(const VerifyResult& result)
{
    QStringList found;
    const QJsonArray findings = result.report.object().value(QStringLiteral("findings")).toArray();
    for (const auto& value : findings) {
        const QJsonObject finding = value.toObject();
        const QString kind = finding.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("numbering") || kind == QLatin1String("running-total")
            || kind == QLatin1String("integrity-counters"))
            found << QStringLiteral("%1:%2: %3: %4")
                         .arg(finding.value(QStringLiteral("file")).toString())
                         .arg(finding.value(QStringLiteral("line")).toInt())
                         .arg(kind, finding.value(QStringLiteral("message")).toString());
    }
    return found;
}

QString summarized(const QString& heading, const QStringList& found)
{
    // Six entries print as four and "and 2 more"; four or fewer print in full without that line.
    constexpr int shown = 4;
    QString text = heading + QLatin1Char(':');
    for (int i = 0; i < qMin(shown, int(found.size())); ++i)
        text += QStringLiteral("\n    ") + found.at(i);
    if (found.size() > shown)
        text += QStringLiteral("\n    and %1 more").arg(found.size() - shown);
    return text;
}

QStringList errorsAndWarnings(const VerifyResult& result)
{
    QStringList found;
    const QJsonArray findings = result.report.object().value(QStringLiteral("findings")).toArray();
    for (const auto& value : findings) {
        const QJsonObject finding = value.toObject();
        const QString severity = finding.value(QStringLiteral("severity")).toString();
        // Whatever is not exactly "notice" is returned, a finding without a severity included, so
        // a severity added later shows up instead of being passed over.
        if (severity != QLatin1String("notice"))
            found << QStringLiteral("%1:%2: %3: %4: %5")
                         .arg(finding.value(QStringLiteral("file")).toString())
                         .arg(finding.value(QStringLiteral("line")).toInt())
                         .arg(severity, finding.value(QStringLiteral("kind")).toString(),
                              finding.value(QStringLiteral("message")).toString());
    }
    return found;
}

} // namespace FaultSupport
