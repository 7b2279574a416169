// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "filesmanager.h"

#include "ledgerdirectory.h"
#include "ledgerstore.h"

using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerStore;

// Creates the LedgerStore that holds all the state behind this class. The operations below pass
// their arguments and results straight through, so what they do on a closed file or a failed write
// is decided in the store.
FilesManager::FilesManager(int lineSize, const QString& csvDirectory, const QString& backupDirectory)
    : d(new LedgerStore(lineSize, csvDirectory, backupDirectory))
{
}

FilesManager::~FilesManager()
{
    // The header only declares LedgerStore, so the delete has to stand here, where its full type
    // is included. Copying is disabled, which leaves one owner and one delete.
    delete d;
}

QString FilesManager::CSVFilename() const
{
    return d->ledgerPath();
}

QString FilesManager::backupFilename() const
{
    return d->backupPath();
}

bool FilesManager::CSVExists() const
{
    return d->ledgerExists();
}

bool FilesManager::backupExists() const
{
    return d->backupExists();
}

QString FilesManager::createCSVFilename(int index) const
{
    return d->ledgerPathOf(index);
}

// Static, so it reads any directory without a store and leaves the current ledger file of an
// existing one as it is.
int FilesManager::lastCSVOnDisk(const QString& directory)
{
    return LedgerDirectory::lastIndexOnDisk(directory);
}

bool FilesManager::createNewCSVFile()
{
    return d->createNextLedgerFile();
}

bool FilesManager::openCSV()
{
    return d->openLedger();
}

void FilesManager::closeCSV()
{
    d->closeLedger();
}

bool FilesManager::openBackupFile()
{
    return d->openBackupFile();
}

void FilesManager::closeBackupFile()
{
    d->closeBackupFile();
}

QString FilesManager::readCSVLine()
{
    return d->readLine();
}

QString FilesManager::headers()
{
    return d->headers();
}

QString FilesManager::readIntegrityLine()
{
    return d->readIntegrityLine();
}

bool FilesManager::writeToCSV(const QString& text)
{
    return d->writeLine(text);
}

bool FilesManager::writeHeaders(const QString& header)
{
    return d->writeHeaders(header);
}

bool FilesManager::writeTransactionLine(const QString& line)
{
    return d->writeTransactionLine(line);
}

bool FilesManager::writeIntegrityLine(const QString& line)
{
    return d->writeIntegrityLine(line);
}

bool FilesManager::writeError(const QString& text)
{
    return d->writeError(text);
}

// Both counters are ints, so swapped arguments would compile unnoticed: the total comes first
// here, as in readBackupValues(), although the record stores the number first.
bool FilesManager::writeBackupValues(int totalTaxable, int transactionNumber)
{
    return d->writeBackupValues(totalTaxable, transactionNumber);
}

bool FilesManager::readBackupValues(int& totalTaxable, int& transactionNumber)
{
    return d->readBackupValues(totalTaxable, transactionNumber);
}

void FilesManager::logError(const QString& message, const QString& where)
{
    d->logError(message, where);
}

// The reference is valid only as long as this object, which keeps ownership.
LedgerStore& FilesManager::store()
{
    return *d;
}
