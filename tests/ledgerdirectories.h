// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// A ledger directory and a backup directory of one test's own: ROOT/ledger
// and ROOT/backup, both there and empty, in a temporary ROOT that is removed
// with the object. Where a test already has its root (a copy of a state, the
// scenario's directory), makeIn() lays the same two directories out there and
// ledgerDirectoryIn() and backupDirectoryIn() name them.
class LedgerDirectories
{
public:
    // ROOT in the system's temporary directory.
    LedgerDirectories();
    // ROOT made from a QTemporaryDir template, on the file system the test
    // chooses: a tmpfs it mounted, or one that spares a slow disk.
    explicit LedgerDirectories(const QString& rootTemplate);
    LedgerDirectories(const LedgerDirectories&) = delete;
    LedgerDirectories& operator=(const LedgerDirectories&) = delete;

    // Whether ROOT and both directories were made; errorString() says why not.
    bool isValid() const { return error.isEmpty(); }
    QString errorString() const { return error; }

    QString root() const { return directory.path(); }
    QString ledgerDirectory() const { return ledgerDirectoryIn(root()); }
    QString backupDirectory() const { return backupDirectoryIn(root()); }
    // A path in ROOT, beside the two directories.
    QString filePath(const QString& name) const { return directory.filePath(name); }
    // accounting.csv, accounting1.csv, ... in the ledger directory, named as
    // docs/ledger-format.md names them, not by the library's rule.
    QString ledgerPath(int index = 0) const;
    // secureBackup.bin in the backup directory.
    QString backupPath() const;

    static QString ledgerDirectoryIn(const QString& root);
    static QString backupDirectoryIn(const QString& root);
    // Makes both directories under root; false when either cannot be made.
    static bool makeIn(const QString& root);

private:
    void makeDirectories();

    QTemporaryDir directory;
    QString error;
};

} // namespace TestSupport
