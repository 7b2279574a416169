// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QMap>
#include <QString>
#include <QStringList>

// What the tests of the accounting tool share: running the built tool as a
// user does, and looking at the directories it must leave as they were.
namespace AccountingToolSupport {

struct Run
{
    int exitCode = -1;
    bool crashed = true;
    QString out;
    QString err;
};

// The tool of this build with arguments and standard input, waited for
// without a limit: a tool that hangs is left to CTest's timeout.
Run runTool(const QStringList& arguments, const QByteArray& input = QByteArray(),
            const QString& workingDirectory = QString());
QString describe(const Run& run);
// accounting record into these directories, the raw texts' separator "|".
QStringList recordArguments(const QString& ledgerDirectory, const QString& backupDirectory, const QString& serialNumber,
                            const QString& headers);
// The JSON document the run printed; an empty one when it printed none.
QJsonDocument jsonOf(const Run& run);

// The findings of a verify report as "kind@file:line severity", sorted;
// findingAt() writes one so.
QStringList findingsOf(const QJsonDocument& report);
QString findingAt(const QString& kind, const QString& file, int line,
                  const QString& severity = QStringLiteral("error"));

bool copyTree(const QString& from, const QString& to);
// Every entry under root with its kind, size, modification time and content
// hash: equal snapshots mean nothing was created, removed, written or touched.
QMap<QString, QString> snapshot(const QString& root);

} // namespace AccountingToolSupport
