// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Every on-disk state a power loss can leave during the life of a ledger,
// and the recovery from each.
//
// The scenario (ledgerscenario) runs once under the iotrace shim. From its
// trace, at every point between two file events, the states a crash there
// can leave are rebuilt: every write whose sync had returned is on disk; the
// write in flight is missing, complete, or torn after each of its bytes, and
// where it made the file grow, its bytes from any point on may read back as
// zeros; a file created since its directory was last synced may have lost
// its name. Each distinct state runs once. On a copy of each state a
// new worker records one more transaction; then the ledger must hold every
// line acknowledged before the crash, byte for byte in its place, no
// transaction number twice, and end with a valid integrity line after the new
// transaction, and whatever damage the crash left must be reported in the
// ledger or by `accounting verify`, never accepted silently.

#include "childprocess.h"
#include "iotracereader.h"
#include "ledgeraudit.h"
#include "logtexts.h"
#include "parallelruns.h"
#include "recoveryrun.h"
#include "scenario.h"
#include "scratch.h"
#include "testsupport.h"
#include "tracedscenario.h"

#include <ledgerformat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <optional>
#include <vector>

using AccountingPrivate::LedgerFormat;

using IoTrace::AcknowledgedLine;
using IoTrace::Event;
using IoTrace::Trace;

namespace {

const QByteArray corruptionReport = LogTexts::corruptionReport.toUtf8() + '\n';
constexpr int failuresShownInFull = 25;

struct CrashState
{
    QString description;
    QMap<QString, QByteArray> files; // "ledger/accounting.csv" -> content
    QString headers;
    QSet<QString> tamperedFiles; // edited behind the library's back
    QList<AcknowledgedLine> acknowledged;
};

struct RecoveryResult
{
    QStringList failures;
    bool damaged = false;
};

// Walks the trace event by event, keeping the content every write has given
// each file so far and what a crash could still undo, and collects the
// distinct states each crash point can leave.
class CrashStateBuilder
{
public:
    CrashStateBuilder(const Trace& trace, const QList<AcknowledgedLine>& acknowledged)
        : trace(trace)
        , acknowledged(acknowledged)
    {
    }

    bool build(QString* error)
    {
        for (int point = 0; point <= trace.events.size(); ++point) {
            addStatesAt(point);
            if (point < trace.events.size() && !advance(point, error))
                return false;
        }
        return true;
    }

    const QList<CrashState>& states() const { return collected; }
    int crashPoints() const { return int(trace.events.size()) + 1; }
    int variants() const { return variantCount; }

private:
    // Both members are read through std::optional's operator->.
    struct InFlight
    {
        // cppcheck-suppress unusedStructMember
        int event;
        // cppcheck-suppress unusedStructMember
        QByteArray before;
    };

    bool advance(int index, QString* error)
    {
        const Event& event = trace.events.at(index);
        switch (event.kind) {
        case Event::Kind::Mark:
            return true;
        case Event::Kind::Create:
            if (event.succeeded()) {
                files.insert(event.path, files.value(event.path));
                unsyncedNames.insert(event.path);
            }
            return true;
        case Event::Kind::Open:
            if (event.succeeded() && !files.contains(event.path))
                files.insert(event.path, QByteArray());
            return true;
        case Event::Kind::Write:
            return applyWrite(index, error);
        case Event::Kind::Sync:
            applySync(event);
            return true;
        case Event::Kind::Truncate:
        case Event::Kind::Rename:
        case Event::Kind::Unlink:
            break;
        }
        *error = QStringLiteral("%1: the crash model knows no such operation").arg(trace.describeEvent(index));
        return false;
    }

    bool applyWrite(int index, QString* error)
    {
        const Event& event = trace.events.at(index);
        if (event.result <= 0)
            return true;
        if (event.external) {
            files[event.path] = IoTrace::withWrite(files.value(event.path), event.offset, event.bytes);
            tamperedFiles.insert(event.path);
            return true;
        }
        // The library syncs every write before the next one; the model
        // relies on that and says so when it stops being true.
        if (inFlight) {
            *error = QStringLiteral("%1 comes before the sync of %2")
                         .arg(trace.describeEvent(index), trace.describeEvent(inFlight->event));
            return false;
        }
        inFlight = InFlight{index, files.value(event.path)};
        files[event.path] = IoTrace::withWrite(files.value(event.path), event.offset, event.bytes);
        return true;
    }

    // A sync that failed proves nothing about what reached the disk.
    void applySync(const Event& event)
    {
        if (!event.succeeded())
            return;
        if (inFlight && trace.events.at(inFlight->event).path == event.path)
            inFlight.reset();
        for (auto name = unsyncedNames.begin(); name != unsyncedNames.end();) {
            if (IoTrace::directoryOf(*name) == event.path)
                name = unsyncedNames.erase(name);
            else
                ++name;
        }
    }

    void addStatesAt(int point)
    {
        const QString where = trace.describeEvent(point);
        if (!inFlight) {
            addWithLostNames(point, QStringLiteral("crash before %1").arg(where), files);
            return;
        }
        const Event& write = trace.events.at(inFlight->event);
        const QByteArray& before = inFlight->before;
        const QByteArray& after = files.value(write.path);
        const QString prefix =
            QStringLiteral("crash before %1, during %2: ").arg(where, trace.describeEvent(inFlight->event));
        addWithLostNames(point, prefix + QStringLiteral("write not applied"), withContent(write.path, before));
        addWithLostNames(point, prefix + QStringLiteral("write applied in full"), withContent(write.path, after));
        for (int torn = 1; torn < write.bytes.size(); ++torn) {
            addWithLostNames(point, prefix + QStringLiteral("torn after %1 bytes").arg(torn),
                             withContent(write.path, IoTrace::withWrite(before, write.offset, write.bytes.left(torn))));
        }
        // A file that grew may keep its new size while the data of its new
        // bytes, from any point on, never reached the disk.
        const qint64 end = write.offset + write.bytes.size();
        if (end <= before.size())
            return;
        for (int written = 0; written < write.bytes.size(); ++written) {
            QByteArray zeroTail = IoTrace::withWrite(before, write.offset, write.bytes.left(written));
            zeroTail.append(QByteArray(int(end - zeroTail.size()), '\0'));
            addWithLostNames(
                point,
                prefix + QStringLiteral("torn after %1 bytes, the rest of the appended bytes zeros").arg(written),
                withContent(write.path, zeroTail));
        }
    }

    QMap<QString, QByteArray> withContent(const QString& path, const QByteArray& content) const
    {
        QMap<QString, QByteArray> state = files;
        state.insert(path, content);
        return state;
    }

    void addWithLostNames(int point, const QString& description, const QMap<QString, QByteArray>& state)
    {
        add(point, description, state);
        for (const QString& name : unsyncedNames) {
            QMap<QString, QByteArray> lost = state;
            lost.remove(name);
            add(point, description + QStringLiteral(", %1 lost (its directory was not synced)").arg(name), lost);
        }
        if (unsyncedNames.size() > 1) {
            QMap<QString, QByteArray> lost = state;
            for (const QString& name : unsyncedNames)
                lost.remove(name);
            add(point, description + QStringLiteral(", every unsynced name lost"), lost);
        }
    }

    // One run per distinct state and host configuration. A state seen again
    // later keeps the later, longer list of acknowledged lines: the same
    // bytes must then hold them all.
    void add(int point, const QString& description, const QMap<QString, QByteArray>& state)
    {
        ++variantCount;
        const QString headers = headersAt(point);
        const QByteArray key = stateKey(headers, state);
        const auto seen = indexOfKey.constFind(key);
        if (seen != indexOfKey.constEnd()) {
            collected[*seen].acknowledged = acknowledgedBefore(point);
            return;
        }
        CrashState crashState;
        crashState.description = description;
        crashState.files = state;
        crashState.headers = headers;
        crashState.tamperedFiles = tamperedFiles;
        crashState.acknowledged = acknowledgedBefore(point);
        indexOfKey.insert(key, int(collected.size()));
        collected << crashState;
    }

    // The configuration the host restarts with: that of the step under way.
    QString headersAt(int point) const
    {
        const int step = point > 0 ? trace.events.at(point - 1).step : -1;
        return step >= 0 ? trace.steps.at(step).headers : Scenario::firstHeaders;
    }

    QList<AcknowledgedLine> acknowledgedBefore(int point) const
    {
        QList<AcknowledgedLine> lines;
        for (const AcknowledgedLine& line : acknowledged) {
            if (line.acknowledgedAt < point)
                lines << line;
        }
        return lines;
    }

    static QByteArray stateKey(const QString& headers, const QMap<QString, QByteArray>& state)
    {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(headers.toUtf8());
        for (auto file = state.constBegin(); file != state.constEnd(); ++file) {
            hash.addData(QByteArray(1, '\0') + file.key().toUtf8() + '\0' + QByteArray::number(file->size()) + '\0');
            hash.addData(*file);
        }
        return hash.result();
    }

    const Trace& trace;
    const QList<AcknowledgedLine>& acknowledged;
    QMap<QString, QByteArray> files;
    std::optional<InFlight> inFlight;
    QSet<QString> unsyncedNames;
    QSet<QString> tamperedFiles;
    QList<CrashState> collected;
    QHash<QByteArray, int> indexOfKey;
    int variantCount = 0;
};

// Something wrong with a state that a sound recovery must not hide, and the
// finding of `accounting verify` that shows it: in that file (any file when
// empty), of one of those kinds (any kind when empty).
struct Damage
{
    QString description;
    QString findingFile;
    QStringList findingKinds;
};

QString ledgerFileName(const QString& relativePath)
{
    return relativePath.mid(relativePath.lastIndexOf(QLatin1Char('/')) + 1);
}

QList<Damage> damageIn(const CrashState& state, const QString& newestLedgerFile)
{
    QList<Damage> damage;
    for (const QString& file : state.tamperedFiles)
        damage << Damage{QStringLiteral("%1 was edited").arg(file), ledgerFileName(file), {}};
    for (auto file = state.files.constBegin(); file != state.files.constEnd(); ++file) {
        if (IoTrace::isLedgerFile(file.key()) && !LedgerAudit::endsWithIntegrityLineOfItsOwn(*file))
            damage << Damage{QStringLiteral("%1 does not end with an integrity line").arg(file.key()),
                             ledgerFileName(file.key()),
                             {}};
    }
    // A backup file that disagrees with the ledger is no damage: the next
    // start takes the ledger's counters and rewrites the backup file.
    Q_UNUSED(newestLedgerFile)
    return damage;
}

bool reportedBy(const QJsonObject& report, const Damage& damage)
{
    const QJsonArray findings = report.value(QStringLiteral("findings")).toArray();
    for (const QJsonValue value : findings) {
        const QJsonObject finding = value.toObject();
        if ((damage.findingFile.isEmpty() || finding.value(QStringLiteral("file")).toString() == damage.findingFile)
            && (damage.findingKinds.isEmpty()
                || damage.findingKinds.contains(finding.value(QStringLiteral("kind")).toString())))
            return true;
    }
    return false;
}

// Puts the state on disk, restarts on it and checks the outcome.
class StateRecovery
{
public:
    explicit StateRecovery(const CrashState& state)
        : state(state)
    {
    }

    RecoveryResult run()
    {
        const TestSupport::LedgerDirectories directories(scratchTemplate());
        if (!directories.isValid())
            return {{directories.errorString()}, false};
        if (!writeState(directories.root()))
            return {{QStringLiteral("cannot write the state to %1").arg(directories.root())}, false};
        RecoveryRun recovery(directories.root(), state.headers);
        recovery.recordOneTransaction();
        const QList<Damage> damage = damageIn(state, recovery.newestBefore());
        recovery.checkAcknowledgedLinesKept(state.acknowledged);
        recovery.checkStoredBytesKept();
        recovery.checkNumbersUnique();
        recovery.checkNewTransaction();
        recovery.checkVerifyRan();
        recovery.checkCountersFollowLedger();
        checkDamageReported(recovery, damage);
        return {recovery.failures, !damage.isEmpty()};
    }

private:
    // The files under the root of the two directories, by their names there
    // ("ledger/accounting.csv").
    bool writeState(const QString& root) const
    {
        for (auto file = state.files.constBegin(); file != state.files.constEnd(); ++file) {
            if (!TestSupport::writeFile(root + QLatin1Char('/') + file.key(), *file))
                return false;
        }
        return true;
    }

    void checkDamageReported(RecoveryRun& recovery, const QList<Damage>& damage) const
    {
        const QString newest = recovery.newestBefore();
        const QByteArray before = recovery.before().value(newest);
        const QByteArray header = LedgerFormat::composeHeaderLine(state.headers, Scenario::separator).toUtf8() + '\n';
        // A file the new worker keeps gets its failed last line reported
        // inside it; a file it leaves behind is for verify to report.
        const bool keptWithFailedLastLine =
            !newest.isEmpty() && before.startsWith(header) && !LedgerAudit::endsWithIntegrityLineOfItsOwn(before);
        if (keptWithFailedLastLine && !recovery.after().value(newest).mid(before.size()).contains(corruptionReport))
            recovery.failures << QStringLiteral(
                                     "%1 ended without an integrity line and the new worker did not report it")
                                     .arg(newest);

        const LedgerAudit::VerifyRun& verify = recovery.verify();
        if (!verify.failure.isEmpty())
            return;
        const QString report = QString::fromUtf8(verify.output.left(3000));
        const int expectedExit = damage.isEmpty() ? 0 : 1;
        if (verify.exitCode != expectedExit)
            recovery.failures << QStringLiteral("verify exited with %1, expected %2; report: %3")
                                     .arg(verify.exitCode)
                                     .arg(expectedExit)
                                     .arg(report);
        for (const Damage& each : damage) {
            if (!reportedBy(verify.report, each))
                recovery.failures
                    << QStringLiteral("verify does not report that %1; report: %2").arg(each.description, report);
        }
    }

    const CrashState& state;
};

// Runs every state on all cores; each result is that state's failures.
std::vector<RecoveryResult> recoverAll(const QList<CrashState>& states)
{
    std::vector<RecoveryResult> results(size_t(states.size()));
    forEachInParallel(int(states.size()), [&](int i) { results[size_t(i)] = StateRecovery(states.at(i)).run(); });
    return results;
}

// "write ledger/accounting.csv" -> the number of such calls the shim saw.
// The scenario's edit, which goes through stdio past the shim, is one
// write and one sync for the kernel.
QMap<QString, int> tracedCalls(const Trace& trace)
{
    QMap<QString, int> calls;
    for (const Event& event : trace.events) {
        if (event.kind == Event::Kind::Write)
            calls[QStringLiteral("write ") + event.path] += 1;
        if (event.kind == Event::Kind::Sync || event.external)
            calls[QStringLiteral("fsync ") + event.path] += 1;
    }
    return calls;
}

// The same from strace's log, whose lines read
// "1234 write(7</tmp/x/ledger/accounting.csv>, ...".
QMap<QString, int> kernelCalls(const QString& log, const QString& root)
{
    const QRegularExpression call(QStringLiteral("^\\d+\\s+(\\w+)\\(\\d+<%1/((?:ledger|backup)(?:/[^>]*)?)>")
                                      .arg(QRegularExpression::escape(QFileInfo(root).canonicalFilePath())));
    QMap<QString, int> calls;
    for (const QByteArray& line : TestSupport::readFile(log).split('\n')) {
        const QRegularExpressionMatch match = call.match(QString::fromUtf8(line));
        if (!match.hasMatch() || match.captured(2).endsWith(QLatin1String("accounting.errors")))
            continue;
        const QString name = match.captured(1);
        const bool sync = name == QLatin1String("fsync") || name == QLatin1String("fdatasync");
        const bool write = name == QLatin1String("write") || name.startsWith(QLatin1String("pwrite"))
            || name == QLatin1String("writev");
        calls[(sync        ? QStringLiteral("fsync ")
                   : write ? QStringLiteral("write ")
                           : name + QLatin1Char(' '))
              + match.captured(2)] += 1;
    }
    return calls;
}

} // namespace

class tst_CrashStates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void scenarioRanAsPlanned();
    void shimSeesEveryWriteAndSync();
    void noStoredLineOverwritten();
    void everyCrashStateRecovers();

private:
    TestSupport::LedgerDirectories scenarioDirectories{scratchTemplate()};
    TracedScenario::Run scenario;
};

void tst_CrashStates::initTestCase()
{
    QVERIFY2(scenarioDirectories.isValid(), qPrintable(scenarioDirectories.errorString()));
    scenario = TracedScenario::run(scenarioDirectories);
    QVERIFY2(scenario.failure.isEmpty(), qPrintable(scenario.failure));
}

// The enumeration is only as good as the scenario behind it: every request
// must have been answered as a healthy device answers it, and the batch's
// transaction lines must have gone out in one write, so that the states
// include that write torn inside each of its lines.
void tst_CrashStates::scenarioRanAsPlanned()
{
    const QList<IoTrace::Request>& requests = scenario.trace.requests;
    QCOMPARE(requests.size(), 20);
    for (const IoTrace::Request& request : requests) {
        const QString expected =
            request.rawText.isEmpty() ? QStringLiteral("EmptyTransaction") : QStringLiteral("Recorded");
        QCOMPARE(request.status, expected);
    }
    QStringList problems;
    const QList<AcknowledgedLine> acknowledged = scenario.trace.acknowledgedLines(&problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QCOMPARE(acknowledged.size(), 18);
    for (int i = 0; i < acknowledged.size(); ++i)
        QCOMPARE(acknowledged.at(i).transactionNumber, i + 1);
    QList<int> batchSizes;
    for (const IoTrace::Batch& batch : scenario.trace.batches)
        batchSizes << int(batch.requests.size());
    const QList<int> plannedSizes{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5, 1};
    QCOMPARE(batchSizes, plannedSizes);
    // Transactions 14 to 17 are the batch's four.
    for (int i = 14; i < 17; ++i)
        QCOMPARE(acknowledged.at(i).writtenAt, acknowledged.at(13).writtenAt);
    QCOMPARE(LedgerAudit::ledgerFileNames(scenario.ledgerDirectory()),
             QStringList({QStringLiteral("accounting.csv"), QStringLiteral("accounting1.csv")}));
}

// The crash model sees only what the shim sees. The kernel's own record of
// the same run must show no write or sync on the ledger or backup files that
// the trace lacks, whatever functions this Qt build calls.
void tst_CrashStates::shimSeesEveryWriteAndSync()
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    const TestSupport::LedgerDirectories traced(scratchTemplate());
    QVERIFY2(traced.isValid(), qPrintable(traced.errorString()));
    // Beside the two directories, where neither the shim nor the count below
    // looks.
    const QString log = traced.filePath(QStringLiteral("strace.log"));
    const QString traceFile = traced.filePath(QStringLiteral("trace"));
    // The shim's settings go through env, so that they reach the scenario
    // and not strace itself. The leak checker refuses to run under ptrace.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS"))
                           + QStringLiteral(" verify_asan_link_order=0 detect_leaks=0"));
    const ChildProcess::Result run = ChildProcess::run(
        strace,
        {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-o"), log,
         QStringLiteral("-e"),
         QStringLiteral("trace=write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync,sync_file_range,ftruncate,"
                        "fallocate,rename,renameat,renameat2,unlink,unlinkat,copy_file_range"),
         QStringLiteral("env"), QStringLiteral("LD_PRELOAD=") + QStringLiteral(IOTRACE_PATH),
         QStringLiteral("IOTRACE_DIRS=%1:%2").arg(traced.ledgerDirectory(), traced.backupDirectory()),
         QStringLiteral("IOTRACE_FILE=") + traceFile, QStringLiteral(LEDGERSCENARIO_PATH), traced.ledgerDirectory(),
         traced.backupDirectory()},
        environment.toStringList());
    QVERIFY2(run.failure.isEmpty() && run.exitCode == 0, run.errors.constData());

    Trace trace;
    QString error;
    QVERIFY2(IoTrace::readTrace(traceFile, traced.root(), trace, &error), qPrintable(error));
    QCOMPARE(tracedCalls(trace), kernelCalls(log, traced.root()));
}

// A write may change stored ledger bytes only where a verified integrity
// line ends the file.
void tst_CrashStates::noStoredLineOverwritten()
{
    IoTrace::ReplayedFiles files;
    QStringList overwrites;
    for (const Event& event : scenario.trace.events) {
        const QString overwrite = files.overwrittenStoredBytes(event);
        if (!overwrite.isEmpty())
            overwrites << overwrite;
        files.apply(event);
    }
    QVERIFY2(overwrites.isEmpty(), qPrintable(overwrites.join(QLatin1Char('\n'))));
    // The replay and the disk agree, so the trace holds every byte.
    for (auto file = files.contents().constBegin(); file != files.contents().constEnd(); ++file)
        QCOMPARE(TestSupport::readFile(scenario.root + QLatin1Char('/') + file.key()), *file);
}

// NOLINTNEXTLINE(readability-make-member-function-const): a test function, run by QtTest as a slot
void tst_CrashStates::everyCrashStateRecovers()
{
    QStringList problems;
    const QList<AcknowledgedLine> acknowledged = scenario.trace.acknowledgedLines(&problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    CrashStateBuilder builder(scenario.trace, acknowledged);
    QString error;
    QVERIFY2(builder.build(&error), qPrintable(error));
    const QList<CrashState>& states = builder.states();

    QElapsedTimer clock;
    clock.start();
    const std::vector<RecoveryResult> results = recoverAll(states);
    int failed = 0;
    int damaged = 0;
    for (int i = 0; i < states.size(); ++i) {
        const RecoveryResult& result = results[size_t(i)];
        damaged += result.damaged ? 1 : 0;
        if (result.failures.isEmpty())
            continue;
        if (++failed <= failuresShownInFull)
            qWarning().noquote() << "FAILED STATE" << states.at(i).description << "\n   "
                                 << result.failures.join(QStringLiteral("\n    "));
    }
    qInfo().noquote() << QStringLiteral("crash states: %1 run, %2 failed (%3 left damage to report; %4 crash "
                                        "points, %5 variants before removing duplicates; %6 s on %7 threads)")
                             .arg(states.size())
                             .arg(failed)
                             .arg(damaged)
                             .arg(builder.crashPoints())
                             .arg(builder.variants())
                             .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1)
                             .arg(QThread::idealThreadCount());
    QVERIFY(!states.isEmpty());
    QCOMPARE(failed, 0);
}

QTEST_GUILESS_MAIN(tst_CrashStates)
#include "tst_crashstates.moc"
