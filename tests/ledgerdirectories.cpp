// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "ledgerdirectories.h"

#include <QDir>

namespace TestSupport {

namespace {
// Lays out two directories under one root and builds the paths in them. Creation and path methods
// share the same static helpers, so a reported path is the one that was made.
const QString ledgerName = QStringLiteral("ledger");
const QString backupName = QStringLiteral("backup");
} // namespace

LedgerDirectories::LedgerDirectories()
{
    makeDirectories();
}

LedgerDirectories::LedgerDirectories(const QString& rootTemplate)
    : directory(rootTemplate)
{
    makeDirectories();
}

void LedgerDirectories::makeDirectories()
{
    // The root is used only once the temporary directory exists; error stays empty on success,
    // which isValid() relies on.
    if (!directory.isValid())
        error = QStringLiteral("no temporary directory: %1").arg(directory.errorString());
    else if (!makeIn(root()))
        error = QStringLiteral("cannot make the ledger and backup directories in %1").arg(root());
}

QString LedgerDirectories::ledgerPath(int index) const
{
    return ledgerDirectory()
        + (index == 0 ? QStringLiteral("/accounting.csv") : QStringLiteral("/accounting%1.csv").arg(index));
}

QString LedgerDirectories::backupPath() const
{
    return backupDirectory() + QStringLiteral("/secureBackup.bin");
}

QString LedgerDirectories::ledgerDirectoryIn(const QString& root)
{
    return root + QLatin1Char('/') + ledgerName;
}

QString LedgerDirectories::backupDirectoryIn(const QString& root)
{
    return root + QLatin1Char('/') + backupName;
}

bool LedgerDirectories::makeIn(const QString& root)
{
    // mkpath() also makes missing parents and accepts a directory that already exists, so a
    // repeated call on one root succeeds.
    return QDir().mkpath(ledgerDirectoryIn(root)) && QDir().mkpath(backupDirectoryIn(root));
}

} // namespace TestSupport
