// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "accountingtoolsupport.h"

#include "testsupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

namespace AccountingToolSupport {

// The early returns hand back the Run as constructed, exit code -1 and crashed true, so a tool
// that never started cannot pass for one that ran.
Run runTool(const QStringList& arguments, const QByteArray& input, const QString& workingDirectory)
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(ACCOUNTING_TOOL_PATH), arguments);
    Run run;
    if (!process.waitForStarted(-1))
        return run;
    process.write(input);
    // Ends the tool's standard input once the pending bytes are written; a tool reading to the end
    // of its input would otherwise wait, and so would the unlimited waitForFinished() below.
    process.closeWriteChannel();
    if (!process.waitForFinished(-1))
        return run;
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString describe(const Run& run)
{
    // Both outputs go into one arg() call, so a "%4" inside the tool's standard output stays text
    // instead of being replaced by the error output.
    return QStringLiteral("exit %1%2\nstdout:\n%3\nstderr:\n%4")
        .arg(run.exitCode)
        .arg(run.crashed ? QStringLiteral(" (crashed or timed out)") : QString())
        .arg(run.out, run.err);
}

QStringList recordArguments(const QString& ledgerDirectory, const QString& backupDirectory, const QString& serialNumber,
                            const QString& headers)
{
    return {QStringLiteral("record"), QStringLiteral("--ledger-dir"), ledgerDirectory, QStringLiteral("--backup-dir"),
            backupDirectory,          QStringLiteral("--serial"),     serialNumber,    QStringLiteral("--separator"),
            QStringLiteral("|"),      QStringLiteral("--headers"),    headers};
}

QJsonDocument jsonOf(const Run& run)
{
    return QJsonDocument::fromJson(run.out.toUtf8());
}

QStringList findingsOf(const QJsonDocument& report)
{
    QStringList findings;
    const QJsonArray array = report.object().value(QStringLiteral("findings")).toArray();
    for (const auto& value : array) {
        const QJsonObject finding = value.toObject();
        findings << findingAt(
            finding.value(QStringLiteral("kind")).toString(), finding.value(QStringLiteral("file")).toString(),
            finding.value(QStringLiteral("line")).toInt(), finding.value(QStringLiteral("severity")).toString());
    }
    findings.sort();
    return findings;
}

QString findingAt(const QString& kind, const QString& file, int line, const QString& severity)
{
    return QStringLiteral("%1@%2:%3 %4").arg(kind, file).arg(line).arg(severity);
}

// Stops at the first failure and leaves what was copied so far. An existing target file counts as
// a failure, since QFile::copy() does not overwrite. Files directly under from need to to exist
// already.
bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The remainder keeps its leading slash: from "/a/b", "/a/b/c/d" gives "/c/d". With a
        // trailing slash on from, that separator would be lost.
        const QString target = to + source.mid(from.size());
        const bool copied = it.fileInfo().isDir() ? QDir().mkpath(target) : QFile::copy(source, target);
        if (!copied)
            return false;
    }
    return true;
}

QMap<QString, QString> snapshot(const QString& root)
{
    QMap<QString, QString> entries;
    // QDir::System adds entries such as broken symbolic links, which copyTree() does not list.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString entry = QStringLiteral("%1 %2 %3")
                            .arg(info.isDir() ? QStringLiteral("dir") : QStringLiteral("file"))
                            .arg(info.size())
                            .arg(info.lastModified().toMSecsSinceEpoch());
        // The hash shows a rewrite that kept both size and modification time.
        if (info.isFile())
            entry += QLatin1Char(' ')
                + QString::fromLatin1(
                         QCryptographicHash::hash(TestSupport::readFile(path), QCryptographicHash::Sha1).toHex());
        // Keys are relative to root, which has no entry of its own.
        entries.insert(path.mid(root.size()), entry);
    }
    return entries;
}

} // namespace AccountingToolSupport
