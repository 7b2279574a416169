// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Failing writes and syncs, injected by the iotrace shim into the Nth call
// of the scenario (ledgerscenario) on its ledger, backup and directories,
// once or from then on, for every N until the scenario no longer reaches the
// fault. Each run must end normally; each failed sync must be logged once,
// with the system's text and the operation's "where" text; each request that
// met a fault, and every transaction of a batch that met one, must report
// WriteFailed and the others Recorded; no stored line may be overwritten; and
// a restart afterwards must record again, keep every acknowledged line and
// leave nothing for `accounting verify` to find but the damage the library
// reported.

#include "iotracereader.h"
#include "ledgeraudit.h"
#include "logtexts.h"
#include "parallelruns.h"
#include "recoveryrun.h"
#include "scenario.h"
#include "scratch.h"
#include "testsupport.h"
#include "tracedscenario.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <vector>

using IoTrace::Event;
using IoTrace::Trace;

namespace {

constexpr int failuresShownInFull = 10;

const QMap<QString, int> errorNumbers = {
    {QStringLiteral("EIO"), EIO},
    {QStringLiteral("EROFS"), EROFS},
    {QStringLiteral("ENOSPC"), ENOSPC},
};

// The "where" text the failed sync of event index of the trace is logged
// with. A directory is synced after a file was created in it: the where is
// that file's.
QString syncWhere(const Trace& trace, int index)
{
    QString path = trace.events.at(index).path;
    if (path == QLatin1String("ledger") || path == QLatin1String("backup")) {
        for (int before = index - 1; before >= 0; --before) {
            const Event& event = trace.events.at(before);
            if (event.kind == Event::Kind::Create && IoTrace::directoryOf(event.path) == path) {
                path = event.path;
                break;
            }
        }
    }
    if (path == RecoveryRun::sealFile)
        return LogTexts::writeSealWhere;
    if (path == RecoveryRun::sealingStateFile)
        return LogTexts::writeSealingStateWhere;
    if (IoTrace::directoryOf(path) == QLatin1String("ledger") && path != RecoveryRun::sealFile
        && trace.events.at(index).path == QLatin1String("ledger"))
        return LogTexts::createNewCSVFileWhere;
    if (IoTrace::directoryOf(path) == QLatin1String("backup") && trace.events.at(index).path == QLatin1String("backup"))
        return LogTexts::openBackupFileWhere;
    if (path == RecoveryRun::backupFile)
        return LogTexts::writeBackupValuesWhere;
    return LogTexts::writeToCSVWhere;
}

QString systemText(const QString& errorName)
{
    return QString::fromLatin1(std::strerror(errorNumbers.value(errorName)));
}

int matchingCalls(const Trace& trace, const QString& kind)
{
    int calls = 0;
    for (const Event& event : trace.events) {
        if (event.external)
            continue;
        if ((kind == QLatin1String("write") && event.kind == Event::Kind::Write)
            || (kind == QLatin1String("sync") && event.kind == Event::Kind::Sync))
            ++calls;
    }
    return calls;
}

// One run of the scenario with the fault at call N, then the restart.
class FaultRun
{
public:
    FaultRun(const QString& fault, bool faultReachable, bool sealed)
        : fault(fault)
        , faultReachable(faultReachable)
        , sealed(sealed)
    {
    }

    QStringList run()
    {
        const TestSupport::LedgerDirectories directories(scratchTemplate());
        if (!directories.isValid())
            return {directories.errorString()};
        scenario = TracedScenario::run(directories, fault, sealed);
        if (!scenario.failure.isEmpty())
            return {scenario.failure};
        checkFaultReached();
        checkFailedSyncsLoggedOnce();
        checkStatuses();
        checkNoStoredLineOverwritten();
        checkRestartRecovers(directories.root());
        return failures;
    }

private:
    QList<Event> injected() const
    {
        QList<Event> events;
        for (const Event& event : scenario.trace.events) {
            if (event.injected)
                events << event;
        }
        return events;
    }

    // A fault in the commissioning (what the tool does) goes to standard
    // error, not to the ledger's error log.
    bool inCommissioning(const Event& event) const
    {
        return event.step >= 0 && scenario.trace.steps.at(event.step).name == Scenario::commissionStep;
    }

    bool faultHit(const QString& path) const
    {
        for (const Event& event : injected()) {
            if (event.path == path)
                return true;
        }
        return false;
    }

    void checkFaultReached()
    {
        const bool reached = !injected().isEmpty();
        if (reached != faultReachable)
            failures << (faultReachable ? QStringLiteral("the fault was never injected")
                                        : QStringLiteral("a fault was injected past the scenario's last call"));
    }

    void checkFailedSyncsLoggedOnce()
    {
        QStringList expected;
        for (int index = 0; index < scenario.trace.events.size(); ++index) {
            const Event& event = scenario.trace.events.at(index);
            if (event.injected && event.kind == Event::Kind::Sync && !inCommissioning(event))
                expected << TestSupport::logEntry(syncWhere(scenario.trace, index), systemText(event.error));
        }
        QStringList logged;
        QStringList faultTexts;
        for (const QString& name : errorNumbers.keys())
            faultTexts << systemText(name);
        for (const QString& entry :
             TestSupport::logEntriesOf(scenario.ledgerDirectory() + QStringLiteral("/accounting.errors"))) {
            for (const QString& text : faultTexts) {
                if (entry.endsWith(QStringLiteral("] : ") + text))
                    logged << entry;
            }
        }
        expected.sort();
        logged.sort();
        if (logged != expected)
            failures << QStringLiteral("failed syncs logged as [%1], expected [%2]")
                            .arg(logged.join(QStringLiteral("; ")), expected.join(QStringLiteral("; ")));
    }

    // Each status says what the ledger holds: a sale whose whole line reached
    // the file and was synced is Recorded, even when a later write of its
    // batch (the integrity line) failed; one whose line was whole but whose
    // sync failed is OutcomeUnknown; one no whole line of which reached the
    // file is WriteFailed. A short write is carried on until it completes or
    // fails, so that a fault of one short write fails nothing.
    void checkStatuses()
    {
        const QStringList expected = scenario.trace.statusesFromTheLedger();
        for (int k = 0; k < scenario.trace.requests.size(); ++k) {
            const IoTrace::Request& request = scenario.trace.requests.at(k);
            if (request.status != expected.at(k))
                failures << QStringLiteral("request %1 reported %2, expected %3")
                                .arg(request.number)
                                .arg(request.status, expected.at(k));
        }
    }

    void checkNoStoredLineOverwritten()
    {
        IoTrace::ReplayedFiles files;
        for (const Event& event : scenario.trace.events) {
            const QString overwrite = files.overwrittenStoredBytes(event);
            if (!overwrite.isEmpty())
                failures << overwrite;
            files.apply(event);
        }
    }

    void checkRestartRecovers(const QString& root)
    {
        QStringList problems;
        const QList<IoTrace::AcknowledgedLine> acknowledged = scenario.trace.acknowledgedLines(&problems);
        failures << problems;
        RecoveryRun recovery(root, Scenario::otherHeaders, scenario.keyFile());
        recovery.recordOneTransaction();
        recovery.checkAcknowledgedLinesKept(acknowledged);
        recovery.checkStoredBytesKept();
        recovery.checkNumbersUnique();
        recovery.checkNewTransaction();
        recovery.checkVerifyRan();
        recovery.checkCountersFollowLedger();
        recovery.checkStatusesMatchLedger(scenario.trace);
        failures << recovery.failures;
        if (recovery.verify().failure.isEmpty())
            checkOnlyReportedDamageFound(recovery);
    }

    // What verify may find: the library's own reports; anything in a file it
    // left behind, when verify reports that file ending badly or starting
    // without a header (its damage was never the library's to report); and,
    // when requests failed, torn lines above a later report in the same file:
    // a repair whose own writes failed leaves its fragments, and the next
    // repair reports the end of the file below them. A number or a total out
    // of step only where verify misread a torn line (misreadTornStart): the
    // counters follow what the ledger holds, whatever failed. Anything else
    // is damage the library let pass.
    void checkOnlyReportedDamageFound(const RecoveryRun& recovery)
    {
        const QJsonArray findings = recovery.verify().report.value(QStringLiteral("findings")).toArray();
        bool countersSkipped = false;
        for (const IoTrace::Request& request : scenario.trace.requests)
            countersSkipped = countersSkipped || request.status == QLatin1String("WriteFailed");
        const QString newest = recovery.newestAfter().mid(int(qstrlen("ledger/")));
        const QSet<QString> edited = editedTransactionLines(recovery);
        QSet<QString> abandoned;
        QHash<QString, int> lastReport;
        // verify does not yet take every torn start of a transaction line for
        // one (a line cut after its first byte over an integrity line, one
        // whose cut lines up with the old integrity line's rest): the number
        // that torn line used up then reads as a gap.
        bool misreadTornStart = false;
        for (const QJsonValue value : findings) {
            const QString kind = value[QStringLiteral("kind")].toString();
            const QString file = value[QStringLiteral("file")].toString();
            if (file != newest && (kind == QLatin1String("file-end") || kind == QLatin1String("header")))
                abandoned.insert(file);
            if (kind == QLatin1String("corruption-report"))
                lastReport[file] = qMax(lastReport.value(file), value[QStringLiteral("line")].toInt());
            if (kind == QLatin1String("corruption-report") || kind == QLatin1String("transaction-signature"))
                misreadTornStart = misreadTornStart
                    || value[QStringLiteral("message")].toString().contains(
                        QStringLiteral("no interrupted write leaves"));
        }
        // A file left behind with damage can hide the torn start of a line
        // from verify too.
        misreadTornStart = misreadTornStart || !abandoned.isEmpty();
        // A seal whose write failed part way stays in the seal file as a
        // torn line, and the library logged it; a commissioning that failed
        // left a sealing state that seals nothing (the library logged it),
        // so no seal file and nothing sealed.
        const bool sealTorn = faultHit(RecoveryRun::sealFile);
        const bool stateTorn = faultHit(RecoveryRun::sealingStateFile) || faultHit(QStringLiteral("backup"));
        for (const QJsonValue value : findings) {
            const QString kind = value[QStringLiteral("kind")].toString();
            const QString file = value[QStringLiteral("file")].toString();
            const int line = value[QStringLiteral("line")].toInt();
            const bool sealDamageLogged = (sealTorn && kind == QLatin1String("seal-file")
                                           && value[QStringLiteral("severity")].toString() == QLatin1String("notice"))
                || (stateTorn && commissioningFailed()
                    && (kind == QLatin1String("seal-state") || kind == QLatin1String("seal-file")
                        || kind == QLatin1String("seal-tail")));
            const bool allowed = sealDamageLogged || kind == QLatin1String("corruption-report")
                || abandoned.contains(file) || edited.contains(QStringLiteral("%1:%2").arg(file).arg(line))
                || (countersSkipped && misreadTornStart
                    && (kind == QLatin1String("numbering") || kind == QLatin1String("running-total")))
                || (countersSkipped && line < lastReport.value(file)
                    && (kind == QLatin1String("unknown-line") || kind == QLatin1String("integrity-signature")
                        || kind == QLatin1String("misplaced-integrity")));
            if (!allowed)
                failures << QStringLiteral("verify found what the library did not report: %1:%2: %3: %4")
                                .arg(file)
                                .arg(line)
                                .arg(kind, value[QStringLiteral("message")].toString());
        }
    }

    // "accounting1.csv:3" for each line the scenario's edit changed that is
    // not an integrity line. Where a fault left a transaction line last, the
    // edit lands in that line, and verify rightly finds it: the library never
    // checks transaction lines. An edited integrity line it must report.
    QSet<QString> editedTransactionLines(const RecoveryRun& recovery) const
    {
        QSet<QString> lines;
        for (const Event& event : scenario.trace.events) {
            if (!event.external)
                continue;
            const QByteArray content = recovery.before().value(event.path);
            const int lineStart = int(content.lastIndexOf('\n', int(event.offset)) + 1);
            if (content.mid(lineStart).startsWith("INTEGRITY;"))
                continue;
            const int line = int(content.left(lineStart).count('\n')) + 1;
            lines.insert(QStringLiteral("%1:%2").arg(event.path.mid(int(qstrlen("ledger/")))).arg(line));
        }
        return lines;
    }

    bool commissioningFailed() const
    {
        for (const Event& event : injected()) {
            if (inCommissioning(event))
                return true;
        }
        return false;
    }

    const QString fault;
    const bool faultReachable;
    const bool sealed;
    TracedScenario::Run scenario;
    QStringList failures;
};

} // namespace

class tst_IoFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void nthCallFails_data();
    void nthCallFails();

private:
    // "write", "sync" -> count, of the scenario without and with seals
    QMap<QString, int> callsWithoutFaults[2];
};

void tst_IoFaults::initTestCase()
{
    for (const bool sealed : {false, true}) {
        const TestSupport::LedgerDirectories directories(scratchTemplate());
        QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
        const TracedScenario::Run baseline = TracedScenario::run(directories, QString(), sealed);
        QVERIFY2(baseline.failure.isEmpty(), qPrintable(baseline.failure));
        for (const QString& kind : {QStringLiteral("write"), QStringLiteral("sync")}) {
            callsWithoutFaults[sealed].insert(kind, matchingCalls(baseline.trace, kind));
            QVERIFY(callsWithoutFaults[sealed].value(kind) > 0);
        }
    }
}

// Each fault on the scenario as it is, and on a device commissioned for seals
// at its fresh start, whose seals' writes then meet the faults too.
void tst_IoFaults::nthCallFails_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("sealed");

    for (const bool sealed : {false, true}) {
        const char* device = sealed ? " sealed" : "";
        for (const QString& mode : {QStringLiteral("once"), QStringLiteral("persistent")}) {
            for (const QString& error : {QStringLiteral("EIO"), QStringLiteral("EROFS")})
                QTest::addRow("sync %s %s%s", qPrintable(error), qPrintable(mode), device)
                    << QStringLiteral("sync") << error << mode << sealed;
            // short1 writes one byte, short40 part of any line, short65536
            // all but the last byte of any write (a line without its line
            // feed); the rest is refused with ENOSPC, as on a device that
            // fills up mid-write.
            for (const QString& error : {QStringLiteral("EIO"), QStringLiteral("EROFS"), QStringLiteral("short1"),
                                         QStringLiteral("short40"), QStringLiteral("short65536")})
                QTest::addRow("write %s %s%s", qPrintable(error), qPrintable(mode), device)
                    << QStringLiteral("write") << error << mode << sealed;
        }
    }
}

// Every N from the first call to one past the last the scenario makes
// without faults, where the fault is no longer reached; the runs go in
// parallel.
void tst_IoFaults::nthCallFails()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QFETCH(QString, mode);
    QFETCH(bool, sealed);
    const int lastCall = callsWithoutFaults[sealed].value(kind);
    std::vector<QStringList> results(size_t(lastCall + 1));
    forEachInParallel(lastCall + 1, [&](int index) {
        const int call = index + 1;
        const QString fault = QStringLiteral("%1:%2:%3:%4").arg(kind).arg(call).arg(error, mode);
        results[size_t(index)] = FaultRun(fault, call <= lastCall, sealed).run();
    });

    int failed = 0;
    for (int call = 1; call <= lastCall + 1; ++call) {
        const QStringList& failures = results[size_t(call - 1)];
        if (failures.isEmpty())
            continue;
        if (++failed <= failuresShownInFull)
            qWarning().noquote()
                << QStringLiteral("FAILED at call %1:\n    %2").arg(call).arg(failures.join(QStringLiteral("\n    ")));
    }
    qInfo().noquote() << QStringLiteral("%1 %2 %3%4: %5 runs, %6 failed")
                             .arg(kind, error, mode, sealed ? QStringLiteral(" sealed") : QString())
                             .arg(lastCall + 1)
                             .arg(failed);
    QCOMPARE(failed, 0);
}

QTEST_GUILESS_MAIN(tst_IoFaults)
#include "tst_iofaults.moc"
