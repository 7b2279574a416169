// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Reads the iotrace shim's trace of a ledgerscenario run (scenario.h) and
// gives the tests what they reason about: the file events in order, the
// scenario's stages and requests around them, and the transaction lines the
// library acknowledged.
namespace IoTrace {

struct Event
{
    enum class Kind { Create, Open, Write, Sync, Truncate, Rename, Unlink, Mark };

    Kind kind = Kind::Mark;
    qint64 result = 0;
    QString error;         // "0", "EIO", "ENOSPC", ...
    bool injected = false; // the shim made this call fail (or fall short)
    bool external = false; // a write made behind the library's back
    qint64 offset = -1;
    qint64 count = -1;
    QByteArray bytes;  // what the file received
    QString path;      // relative to the traced root: "ledger/accounting.csv"
    QStringList words; // a mark's words after "mark"
    int step = -1;     // index into Trace::steps, -1 before the first
    int batch = -1;    // index into Trace::batches while its requests are open

    bool succeeded() const { return result >= 0 && error == QLatin1String("0"); }
    QString describe() const;
};

struct Step
{
    QString name;
    QString headers;
};

struct Request
{
    int number = 0; // as the scenario counts them, from 1
    QString rawText;
    int amount = 0;
    QString status;       // enum key, empty while unanswered
    int firstEvent = -1;  // its "request" mark
    int statusEvent = -1; // its "status" mark
    int step = -1;
    int batch = -1; // index into Trace::batches
};

// The requests handed to the worker in one call: their request marks follow
// one another, and every file event from the first of them up to the first
// status mark belongs to all of them, since the worker answers a batch only
// once it is written. A request on its own is a batch of one.
struct Batch
{
    QList<int> requests; // indices into Trace::requests, in order
};

// A transaction line whose request came back Recorded: its write and sync
// had returned, so it must survive anything that happens afterwards.
struct AcknowledgedLine
{
    QString path;
    qint64 offset = 0;
    QByteArray bytes; // with its line feed
    int transactionNumber = 0;
    int acknowledgedAt = -1; // event index of the status mark
    int writtenAt = -1;      // event index of the write that holds it, with the rest of its batch
};

struct Trace
{
    QList<Event> events;
    QList<Step> steps;
    QList<Request> requests;
    QList<Batch> batches;
    bool complete = false; // the scenario reached its "done" mark

    // Every transaction line of a Recorded request, found by its text and
    // amount among the complete lines of the ledger writes its batch made
    // before the request's status mark (one write may hold a whole batch);
    // problems lists any Recorded request whose line cannot be found there.
    QList<AcknowledgedLine> acknowledgedLines(QStringList* problems) const;
    // The status each request should have reported, from what its writes
    // left in the ledger: EmptyTransaction for an empty text; Recorded when
    // its whole line reached the file and the sync after it succeeded;
    // OutcomeUnknown when that sync failed; WriteFailed when no whole line of
    // it reached the file.
    QStringList statusesFromTheLedger() const;
    QString describeEvent(int index) const;
};

// root: the directory the traced ledger and backup directories are in; the
// paths of the events are made relative to it.
bool readTrace(const QString& tracePath, const QString& root, Trace& trace, QString* error);

bool isLedgerFile(const QString& relativePath);
QString directoryOf(const QString& relativePath);

// The content of each file as it stood after every write so far, all of
// them applied as far as they went. Also says, for each write, which stored
// bytes it changed.
class ReplayedFiles
{
public:
    void apply(const Event& event);
    const QMap<QString, QByteArray>& contents() const { return files; }

    // Describes the first stored byte of a ledger file that the write
    // changes, or is empty when it changes none. Replaceable, and so not
    // stored, are the verified integrity line and line feed that end a file
    // (a transaction line takes their place) and whatever of them the
    // transaction line left over (the next integrity line covers it).
    QString overwrittenStoredBytes(const Event& write) const;

private:
    struct Range
    {
        qint64 start = 0;
        qint64 end = 0;
    };
    void updateReplaceable(const Event& write);

    QMap<QString, QByteArray> files;
    QMap<QString, Range> replaceable;
};

QByteArray withWrite(QByteArray content, qint64 offset, const QByteArray& bytes);

} // namespace IoTrace
