// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "iotracereader.h"

#include "ledgeraudit.h"
#include "scenario.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QRegularExpression>
#include <QSet>

namespace IoTrace {

namespace {
// A file event line holds kind, result, error, injected flag, offset, count and hex bytes,
// separated by single spaces; everything from index 7 on is the path.
constexpr int eventFields = 7; // before the path

// A dash means no bytes. QByteArray::fromHex skips characters that are not hex digits, so bad hex
// shortens the result instead of failing.
QByteArray fromHexOrDash(const QByteArray& field)
{
    return field == "-" ? QByteArray() : QByteArray::fromHex(field);
}

// The -1 for a dash matches the defaults of Event::offset and Event::count. Text that is not a
// number becomes 0, because the conversion's outcome is not checked.
qint64 numberOrDash(const QByteArray& field)
{
    return field == "-" ? -1 : field.toLongLong();
}

// The slash is part of the prefix so that root "/tmp/a" does not claim "/tmp/ab/x". A path outside
// the root is returned unchanged.
QString relativeTo(const QString& root, const QString& path)
{
    return path.startsWith(root + QLatin1Char('/')) ? path.mid(root.size() + 1) : path;
}

bool parseEventKind(const QByteArray& word, Event::Kind& kind)
{
    // Both sync calls map to one kind, so later code need not tell them apart. "mark" has no
    // entry, since marks are parsed elsewhere.
    static const QMap<QByteArray, Event::Kind> kinds = {
        {"create", Event::Kind::Create}, {"open", Event::Kind::Open},      {"write", Event::Kind::Write},
        {"fsync", Event::Kind::Sync},    {"fdatasync", Event::Kind::Sync}, {"truncate", Event::Kind::Truncate},
        {"rename", Event::Kind::Rename}, {"unlink", Event::Kind::Unlink},
    };
    const auto found = kinds.constFind(word);
    if (found == kinds.constEnd())
        return false;
    kind = *found;
    return true;
}

bool parseFileEvent(const QByteArray& line, const QString& root, Event& event)
{
    const QList<QByteArray> fields = line.split(' ');
    // At least eight fields are needed, the last being the start of the path. On failure the event
    // is left as it was.
    if (fields.size() <= eventFields || !parseEventKind(fields.at(0), event.kind))
        return false;
    event.result = fields.at(1).toLongLong();
    event.error = QString::fromLatin1(fields.at(2));
    event.injected = fields.at(3) == "1";
    event.offset = numberOrDash(fields.at(4));
    event.count = numberOrDash(fields.at(5));
    event.bytes = fromHexOrDash(fields.at(6));
    // A path with spaces was split as well; joining the remaining fields with a space restores it,
    // runs of spaces included.
    event.path = relativeTo(root, QString::fromUtf8(fields.mid(eventFields).join(' ')));
    return true;
}

// "mark external-write OFFSET HEX PATH" becomes a write that is durable at
// once; the other marks stay marks.
void parseMark(const QByteArray& line, const QString& root, Event& event)
{
    // The kind is not set here for an ordinary mark, because a new Event already is a Mark.
    const QString text = QString::fromUtf8(line.mid(int(qstrlen("mark "))));
    event.words = text.split(QLatin1Char(' '));
    // Four words are the minimum, and the path may spread over more if it contains spaces. With
    // fewer the event stays a Mark.
    if (event.words.size() >= 4 && event.words.at(0) == QLatin1String("external-write")) {
        event.kind = Event::Kind::Write;
        event.external = true;
        event.offset = event.words.at(1).toLongLong();
        event.bytes = fromHexOrDash(event.words.at(2).toLatin1());
        // Count and result come from the decoded bytes, so "410a" gives 2 for both. Together with
        // error "0" this makes succeeded() true, and replay treats it like a completed write.
        event.count = event.bytes.size();
        event.result = event.count;
        event.error = QStringLiteral("0");
        event.path = relativeTo(root, event.words.mid(3).join(QLatin1Char(' ')));
    }
}

// Keeps steps, requests and statuses up to date as the marks go by, and
// tags every event with the step and the batch whose requests are open.
// Request marks with no status mark between them make one batch; its first
// status mark closes it for the events that follow, and each status mark
// answers the request of its number.
class Timeline
{
public:
    explicit Timeline(Trace& trace)
        : trace(trace)
    {
    }

    // The index must be the position the event is about to take in Trace::events. The mark is
    // followed before the tags are set, so a step mark belongs to its own step and a request mark
    // to its own batch, while the status mark that closes a batch is already outside it.
    void place(Event& event, int index)
    {
        if (event.kind == Event::Kind::Mark && !event.words.isEmpty())
            follow(event.words, index);
        event.step = int(trace.steps.size()) - 1;
        event.batch = openBatch;
    }

private:
    void follow(const QStringList& words, int index)
    {
        const QString& what = words.at(0);
        if (what == QLatin1String("step") && words.size() >= 3) {
            trace.steps << Step{words.at(1), QString::fromUtf8(fromHexOrDash(words.at(2).toLatin1()))};
        } else if (what == QLatin1String("request") && words.size() >= 4) {
            Request request;
            request.number = words.at(1).toInt();
            request.amount = words.at(2).toInt();
            request.rawText = QString::fromUtf8(fromHexOrDash(words.at(3).toLatin1()));
            request.firstEvent = index;
            request.step = int(trace.steps.size()) - 1;
            // For the marks request 1, request 2, status 1, status 2, request 3, the first two
            // requests share batch 0 and the third opens batch 1.
            if (openBatch < 0) {
                trace.batches << Batch();
                openBatch = int(trace.batches.size()) - 1;
            }
            request.batch = openBatch;
            // The size is taken before the request is appended, so it is the index the request
            // gets below. Here and in the batch, indices are kept because appending may move the
            // list's elements.
            unanswered.insert(request.number, int(trace.requests.size()));
            trace.batches[openBatch].requests << int(trace.requests.size());
            trace.requests << request;
        } else if (what == QLatin1String("status") && words.size() >= 3) {
            const int number = words.at(1).toInt();
            // A status for a number with no open request yields -1 and is not stored, though it
            // still closes the batch.
            const int answered = unanswered.value(number, -1);
            unanswered.remove(number);
            if (answered >= 0) {
                trace.requests[answered].status = words.at(2);
                trace.requests[answered].statusEvent = index;
            }
            openBatch = -1;
        } else if (what == QLatin1String("done")) {
            trace.complete = true;
        }
    }

    Trace& trace;
    int openBatch = -1;
    QHash<int, int> unanswered; // request number -> index into Trace::requests
};
} // namespace

QString Event::describe() const
{
    switch (kind) {
    case Kind::Create:
        return QStringLiteral("create %1").arg(path);
    case Kind::Open:
        return QStringLiteral("open %1").arg(path);
    case Kind::Write:
        // Path and suffix go in through one arg call, so a percent sequence in the path is not
        // taken for a placeholder.
        return QStringLiteral("%1write of %2 bytes at offset %3 to %4%5")
            .arg(external ? QStringLiteral("external ") : QString())
            .arg(count)
            .arg(offset)
            .arg(path, injected ? QStringLiteral(" (injected: %1, %2)").arg(result).arg(error) : QString());
    case Kind::Sync:
        return QStringLiteral("fsync of %1%2")
            .arg(path, injected ? QStringLiteral(" (injected: %1)").arg(error) : QString());
    case Kind::Truncate:
        // For a truncate the offset field is printed as the new size.
        return QStringLiteral("truncate %1 to %2").arg(path).arg(offset);
    case Kind::Rename:
        return QStringLiteral("rename %1").arg(path);
    case Kind::Unlink:
        return QStringLiteral("unlink %1").arg(path);
    case Kind::Mark:
        return QStringLiteral("mark %1").arg(words.join(QLatin1Char(' ')));
    }
    return QString();
}

QString Trace::describeEvent(int index) const
{
    // An index equal to the number of events is allowed and means the end of the trace; a negative
    // one is not handled.
    if (index >= events.size())
        return QStringLiteral("after the last event");
    const Event& event = events.at(index);
    QString where = event.step >= 0 ? QStringLiteral("step %1").arg(steps.at(event.step).name)
                                    : QStringLiteral("before the first step");
    if (event.batch >= 0) {
        const QList<int>& batch = batches.at(event.batch).requests;
        // A batch is never empty, since Timeline adds the first request in the same call that
        // creates it. Requests 3, 4 and 5 read as "requests 3 to 5 in one batch".
        const int first = requests.at(batch.first()).number;
        where += batch.size() == 1
            ? QStringLiteral(", request %1").arg(first)
            : QStringLiteral(", requests %1 to %2 in one batch").arg(first).arg(requests.at(batch.last()).number);
    }
    return QStringLiteral("event %1 (%2; %3)").arg(index).arg(event.describe(), where);
}

// Returns true for any trace whose lines all parse, even if the run stopped early; Trace::complete
// tells that apart. The error pointer is written without a check, so it must not be null.
bool readTrace(const QString& tracePath, const QString& root, Trace& trace, QString* error)
{
    QFile file(tracePath);
    // A failed open leaves the caller's trace untouched, whereas a bad line further down leaves
    // the events read before it.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(tracePath, file.errorString());
        return false;
    }
    // The canonical path has symbolic links resolved, and the event paths are compared with that
    // form. It is empty if the root does not exist.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    trace = Trace();
    Timeline timeline(trace);
    int lineNumber = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Empty lines are counted before they are skipped, so the number in an error message
        // matches the file.
        ++lineNumber;
        if (line.isEmpty())
            continue;
        Event event;
        if (line.startsWith("mark ")) {
            parseMark(line, canonicalRoot, event);
        } else if (!parseFileEvent(line, canonicalRoot, event)) {
            *error = QStringLiteral("%1:%2: not a trace line: %3")
                         .arg(tracePath)
                         .arg(lineNumber)
                         .arg(QString::fromUtf8(line));
            return false;
        }
        // Placing comes before appending, so the current size is the index of this event.
        timeline.place(event, int(trace.events.size()));
        trace.events << event;
    }
    return true;
}

namespace {
// The last ledger write before the status mark that holds a complete line of
// the request's text and amount not taken yet. A line may follow a line feed
// that closes a torn tail, or other lines of the same batch.
bool findLineOf(const Trace& trace, const Request& request, int from, const QSet<QPair<QString, qint64>>& taken,
                AcknowledgedLine& found)
{
    // The audit's host fields are compared in semicolon form, so the scenario's separator is
    // converted in a copy of the request text.
    const QString hostFields = QString(request.rawText).replace(QLatin1Char(Scenario::separator), QLatin1Char(';'));
    // Writes are searched from the latest back, but the lines inside one write from front to back.
    // Two equal requests in one write therefore get its first and second matching line, as the
    // taken set rules out the first.
    for (int i = request.statusEvent - 1; i >= from; --i) {
        const Event& event = trace.events.at(i);
        if (event.kind != Event::Kind::Write || !isLedgerFile(event.path) || event.result <= 0)
            continue;
        for (const LedgerAudit::TransactionLine& line : LedgerAudit::transactionLines(event.bytes)) {
            // A write that stopped right after the line's text, before its
            // line feed, leaves the line whole for the ledger as well.
            auto end = event.bytes.indexOf('\n', int(line.offset));
            if (end < 0)
                end = event.bytes.size() - 1;
            // The line's offset counts from the start of the write: a line at 20 in a write at 100
            // lies at 120 in the file.
            const qint64 offset = event.offset + line.offset;
            if (line.hostFields != hostFields || line.amount != request.amount || taken.contains({event.path, offset}))
                continue;
            found.path = event.path;
            found.offset = offset;
            // The end index is inclusive, hence the plus one: a line at 20 whose line feed is at
            // 59 gives 40 bytes.
            found.bytes = event.bytes.mid(int(line.offset), int(end - line.offset + 1));
            found.transactionNumber = line.number;
            found.acknowledgedAt = request.statusEvent;
            found.writtenAt = i;
            return true;
        }
    }
    return false;
}
} // namespace

namespace {
// Whether a write behind the library's back changed the line after it was
// acknowledged: the scenario's edit of what it takes for the last line lands
// on the transaction line when no integrity line followed it. That damage is
// the edit's, for verify to find, not the library's.
bool editedLater(const Trace& trace, const AcknowledgedLine& line)
{
    for (int i = line.acknowledgedAt + 1; i < trace.events.size(); ++i) {
        // Both ranges are half-open. For a line at 100 to 150, an external write of 2 bytes at 149
        // overlaps it, and one at 150 does not.
        const Event& event = trace.events.at(i);
        if (event.external && event.path == line.path && event.offset < line.offset + line.bytes.size()
            && event.offset + event.count > line.offset)
            return true;
    }
    return false;
}
} // namespace

QList<AcknowledgedLine> Trace::acknowledgedLines(QStringList* problems) const
{
    QList<AcknowledgedLine> lines;
    QSet<QPair<QString, qint64>> taken; // the lines already given to a request of the batch
    int batch = -1;
    for (const Request& request : requests) {
        // Requests of a batch are adjacent, so a changed index means a new batch. The set can be
        // emptied because the search never goes back past the batch's first request mark.
        if (request.batch != batch) {
            batch = request.batch;
            taken.clear();
        }
        if (request.status != QLatin1String("Recorded") || request.rawText.isEmpty())
            continue;
        const int from = requests.at(batches.at(request.batch).requests.first()).firstEvent;
        AcknowledgedLine line;
        if (findLineOf(*this, request, from, taken, line)) {
            // The line is marked as taken even if it was edited later, so that an equal request
            // cannot claim it. An edited line is left out without being reported as a problem.
            taken.insert({line.path, line.offset});
            if (!editedLater(*this, line))
                lines << line;
        } else if (problems) {
            *problems << QStringLiteral("request %1 was Recorded but no transaction line of it is in the trace")
                             .arg(request.number);
        }
    }
    return lines;
}

// Gives one entry per request, in the order of Trace::requests, so the two lists can be compared
// by index. The reported status is not consulted.
QStringList Trace::statusesFromTheLedger() const
{
    QStringList statuses;
    QSet<QPair<QString, qint64>> taken;
    int batch = -1;
    for (const Request& request : requests) {
        if (request.batch != batch) {
            batch = request.batch;
            taken.clear();
        }
        if (request.rawText.isEmpty()) {
            statuses << QStringLiteral("EmptyTransaction");
            continue;
        }
        const int from = requests.at(batches.at(request.batch).requests.first()).firstEvent;
        AcknowledgedLine line;
        // An unanswered request has no end for the search and counts as WriteFailed. The test
        // comes first, so no search is made for it.
        if (request.statusEvent < 0 || !findLineOf(*this, request, from, taken, line)) {
            statuses << QStringLiteral("WriteFailed");
            continue;
        }
        taken.insert({line.path, line.offset});
        // This also stands when no sync of the file lies between the write and the status mark.
        QString status = QStringLiteral("OutcomeUnknown");
        for (int i = line.writtenAt + 1; i < request.statusEvent; ++i) {
            const Event& event = events.at(i);
            // Only the first sync of the same file decides. With the write at 12, a failed sync at
            // 13, a good one at 14 and the status at 16, the result stays OutcomeUnknown.
            if (event.kind == Event::Kind::Sync && event.path == line.path) {
                status = event.succeeded() ? QStringLiteral("Recorded") : QStringLiteral("OutcomeUnknown");
                break;
            }
        }
        statuses << status;
    }
    return statuses;
}

// The file must lie directly in "ledger": "ledger/Accounting-2.CSV" matches,
// "ledger/old/accounting.csv" does not. Case is ignored in the file name but not in the directory.
bool isLedgerFile(const QString& relativePath)
{
    static const QRegularExpression ledgerName(QStringLiteral("^accounting[^/]*\\.csv$"),
                                               QRegularExpression::CaseInsensitiveOption);
    return directoryOf(relativePath) == QLatin1String("ledger")
        && ledgerName.match(QFileInfo(relativePath).fileName()).hasMatch();
}

// Gives "ledger" for "ledger/accounting.csv" and an empty string for a name without a slash.
QString directoryOf(const QString& relativePath)
{
    const auto slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash);
}

QByteArray withWrite(QByteArray content, qint64 offset, const QByteArray& bytes)
{
    // A write past the end leaves a gap of zero bytes, as in a sparse file. Writing 2 bytes at
    // offset 5 into 3 bytes grows the content to 7, with bytes 3 and 4 zero.
    if (content.size() < offset + bytes.size())
        content.append(QByteArray(int(offset + bytes.size() - content.size()), '\0'));
    content.replace(int(offset), bytes.size(), bytes);
    return content;
}

// Events must be applied in trace order. Syncs, truncates, renames, unlinks and marks change
// nothing here.
void ReplayedFiles::apply(const Event& event)
{
    switch (event.kind) {
    case Event::Kind::Create:
    case Event::Kind::Open:
        // Opening a known file keeps its replayed content; a path seen for the first time starts
        // empty.
        if (event.succeeded() && !files.contains(event.path))
            files.insert(event.path, QByteArray());
        break;
    case Event::Kind::Write:
        if (event.result > 0) {
            // The content is updated first, because updateReplaceable examines the file as it
            // stands after the write.
            files[event.path] = withWrite(files.value(event.path), event.offset, event.bytes);
            updateReplaceable(event);
        }
        break;
    default:
        break;
    }
}

void ReplayedFiles::updateReplaceable(const Event& write)
{
    const QByteArray& content = files.value(write.path);
    const qint64 finalLine = LedgerAudit::integrityLineSize + 1;
    // A file without an entry yields the range 0 to 0, in which no byte is replaceable.
    const Range old = replaceable.value(write.path);
    const qint64 writeEnd = write.offset + write.bytes.size();
    Range range;
    // Suppose the integrity line with its line feed takes 40 bytes and ends a file of 140: the
    // range is 100 to 140. A transaction line of 30 bytes at 100 then leaves 130 to 140. A write
    // that reaches the old end, or an external one, without a final integrity line leaves nothing
    // replaceable.
    if (LedgerAudit::endsWithIntegrityLine(content))
        range = Range{content.size() - finalLine, content.size()};
    else if (!write.external && write.offset < old.end && writeEnd < old.end)
        range = Range{qMax(old.start, writeEnd), old.end};
    replaceable.insert(write.path, range);
}

// Call this before apply for the same write, since it compares the new bytes with the content held
// so far.
QString ReplayedFiles::overwrittenStoredBytes(const Event& write) const
{
    if (write.kind != Event::Kind::Write || write.external || write.result <= 0 || !isLedgerFile(write.path))
        return QString();
    const QByteArray old = files.value(write.path);
    const Range range = replaceable.value(write.path);
    // Bytes beyond the old end are appended, not overwritten, so the comparison stops there.
    const qint64 end = qMin<qint64>(old.size(), write.offset + write.bytes.size());
    for (qint64 at = write.offset; at < end; ++at) {
        const bool changed = old.at(int(at)) != write.bytes.at(int(at - write.offset));
        // Rewriting a byte with the same value is no change. With 100 to 140 replaceable, a write
        // at 95 that alters its first byte is reported at byte 95.
        if (changed && (at < range.start || at >= range.end))
            return QStringLiteral("%1 changes stored byte %2 of %3 bytes (replaceable: %4 to %5)")
                .arg(write.describe())
                .arg(at)
                .arg(old.size())
                .arg(range.start)
                .arg(range.end);
    }
    return QString();
}

} // namespace IoTrace
