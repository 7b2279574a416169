// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "tracedscenario.h"

#include "childprocess.h"

#include <QProcessEnvironment>

namespace TracedScenario {

namespace {
// Works on a copy of the test's own environment, so the child inherits the rest of it and the test
// process itself stays unchanged.
QProcessEnvironment shimEnvironment(const Run& run, const QString& fault)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString preloaded = environment.value(QStringLiteral("LD_PRELOAD"));
    // The shim comes first and a preload already set follows it after a colon; with none set, no
    // colon is left dangling at the end.
    environment.insert(QStringLiteral("LD_PRELOAD"),
                       QStringLiteral(IOTRACE_PATH) + (preloaded.isEmpty() ? QString() : QLatin1Char(':') + preloaded));
    environment.insert(QStringLiteral("IOTRACE_DIRS"),
                       run.ledgerDirectory() + QLatin1Char(':') + run.backupDirectory());
    // The trace lies in the root, beside the two watched directories and not inside either.
    environment.insert(QStringLiteral("IOTRACE_FILE"), run.root + QStringLiteral("/trace"));
    if (!fault.isEmpty())
        environment.insert(QStringLiteral("IOTRACE_FAULT"), fault);
    // A sanitizer runtime wants to be loaded first; the shim is loaded
    // before it on purpose.
    const QString sanitizerOptions = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizerOptions + QStringLiteral(" verify_asan_link_order=0"));
    return environment;
}
} // namespace

QString Run::ledgerDirectory() const
{
    return TestSupport::LedgerDirectories::ledgerDirectoryIn(root);
}

QString Run::backupDirectory() const
{
    return TestSupport::LedgerDirectories::backupDirectoryIn(root);
}

QString Run::keyFile() const
{
    // Depends on both sealed and root, so run() sets these two before it builds the child's
    // arguments.
    return sealed ? root + QStringLiteral("/verification.key") : QString();
}

// Each stage that fails fills failure and returns what was gathered so far; an empty failure is
// the sign of success. The exit code stays -1 when the child never started or did not end
// normally.
Run run(const TestSupport::LedgerDirectories& directories, const QString& fault, bool sealed)
{
    Run run;
    run.root = directories.root();
    run.sealed = sealed;
    if (!directories.isValid()) {
        run.failure = directories.errorString();
        return run;
    }
    const ChildProcess::Result child =
        ChildProcess::run(QStringLiteral(LEDGERSCENARIO_PATH),
                          QStringList{run.ledgerDirectory(), run.backupDirectory()}
                              + (sealed ? QStringList{QStringLiteral("--sealed"), run.keyFile()} : QStringList()),
                          shimEnvironment(run, fault).toStringList());
    // Kept before the checks below, so that a failed run still carries what the child printed.
    run.errors = child.errors;
    if (!child.failure.isEmpty()) {
        run.failure = QStringLiteral("the scenario did not end normally: %1").arg(child.failure);
        return run;
    }
    run.exitCode = child.exitCode;
    if (run.exitCode != 0) {
        run.failure =
            QStringLiteral("the scenario exited with %1: %2").arg(run.exitCode).arg(QString::fromLocal8Bit(run.errors));
        return run;
    }
    QString error;
    // Reached only after exit code 0, yet a child can exit with 0 and still leave an unreadable or
    // incomplete trace, so both are checked.
    if (!IoTrace::readTrace(run.root + QStringLiteral("/trace"), run.root, run.trace, &error))
        run.failure = error;
    else if (!run.trace.complete)
        run.failure = QStringLiteral("the scenario did not reach its end");
    return run;
}

} // namespace TracedScenario
