#pragma once

#include "backuprecord.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// The recording engine's only access to storage: the ledger files
// (accounting.csv, accounting1.csv, ...), the counter backup file and the
// error log. Every ledger line and every counter update is written in one
// call, then synced to the device before the write counts as done.
//
// The ledger's positioned reads and writes rest on one invariant: a healthy
// file ends with an integrity line of exactly lineSize bytes and a line feed.
// They go through pread() and pwrite() at offsets this store keeps itself,
// the ledger's size and the position where the last read or write ended, so
// a request costs no system calls beyond its reads, writes and syncs.
class FilesManager
{
public:
    using BackupContent = BackupRecord::Content;

    FilesManager(int lineSize, const QString& csvDirectory, const QString& backupDirectory);
    ~FilesManager();
    FilesManager(const FilesManager&) = delete;
    FilesManager& operator=(const FilesManager&) = delete;

    QString CSVFilename() const;
    QString backupFilename() const;
    bool CSVExists() const;
    bool backupExists() const;
    QString createCSVFilename(int index) const;

    // Index of the newest ledger file in directory, or -1 when there is none.
    static int lastCSVOnDisk(const QString& directory);
    // Every index the discovery rule finds in directory, in ascending order.
    static QList<int> ledgerIndexesOnDisk(const QString& directory);
    // Ledger file name of an index: accounting.csv for 0, accountingN.csv else.
    static QString ledgerFileName(int index);
    static QString backupFilePath(const QString& backupDirectory);

    bool createNewCSVFile();
    bool openCSV();
    void closeCSV();
    bool isCSVOpen() const;
    bool isCSVEmpty();
    bool openBackupFile();
    void closeBackupFile();
    bool isBackupOpen() const;
    // Whether the open ledger or backup file still has a name in some
    // directory. One removed, or replaced by another file or a directory,
    // while open has none, and takes every later write with it.
    bool CSVStillNamed() const;
    bool backupStillNamed() const;

    QString readCSVLine();
    QString headers();
    // Whether the first line is exactly header, read no further than needed.
    bool headersMatch(const QString& header);
    QString readIntegrityLine();
    bool integrityLineStandsAlone();
    // Both of the above from one read.
    QString readLastLine(bool& standsAlone);
    // The same reads on any open file, for readers that must not write.
    static QString readCSVLine(QFile& file);
    static QString readIntegrityLine(QFile& file, int lineSize);
    static bool integrityLineStandsAlone(QFile& file, int lineSize);

    bool writeToCSV(const QString& text);
    bool writeHeaders(const QString& header);
    bool writeTransactionLine(const QString& line);
    bool appendTransactionLine(const QString& line);
    bool writeIntegrityLine(const QString& line);
    bool writeError(const QString& text);
    // A line as the ledger stores it: UTF-8, then its line feed.
    static QByteArray encodeLine(const QString& line);
    // The same two writes for lines encoded ahead: a request encodes its
    // lines before its first write, so that nothing but the write itself
    // stands between one sync and the next.
    bool writeTransactionLine(const QByteArray& encodedLine);
    bool writeIntegrityLine(const QByteArray& encodedLine);

    bool writeBackupValues(int totalTaxable, int transactionNumber);
    bool readBackupValues(int& totalTaxable, int& transactionNumber);
    static QByteArray encodeBackupValues(int totalTaxable, int transactionNumber);
    static BackupContent decodeBackupValues(const QByteArray& bytes, int& totalTaxable, int& transactionNumber);

    void logError(const QString& message, const QString& where);

private:
    qint64 ledgerSize();
    qint64 readLedger(qint64 offset, char* buffer, qint64 count);
    bool writeLedgerLine(qint64 offset, const QByteArray& encodedLine);
    bool endsWithLineFeed();
    bool appendToCSV(const QString& text);
    bool syncFile(QFile& file, const QString& where);
    void syncDirectory(const QString& directory, const QString& where);

    const int lineSize;
    QFile csvFile;
    QFile backupFile;
    const QString csvDirectory;
    const QString backupDirectory;
    int lastCSVIndex;
    qint64 csvSize = -1;    // -1: not known, ask the file
    qint64 csvPosition = 0; // where the last ledger read or write ended
    // Whether the file system counts the open file's links, noted when it
    // was opened: only then can a count of 0 show that it lost its name.
    bool csvLinksCounted = false;
    bool backupLinksCounted = false;
};
