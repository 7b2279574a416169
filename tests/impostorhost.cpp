// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// A host whose own classes have the names, and functions the signatures, of
// classes the library is made of: BackupFile, LedgerFile, ErrorLog,
// LedgerFormat, DurableIo and FilesManager itself. The program exports its
// definitions, and without care the dynamic linker would bind the library's
// own calls to them. The library must not call any of them, and must record
// into its own files as if they were not there.
//
//   impostorhost DIRECTORY
//
// Exit status 0 when no impostor was called and the ledger and the backup
// file are what recording two sales leaves; 1 otherwise.
#include <accounter.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {
int impostorCalls = 0;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class BackupFile
{
public:
    static QString path(const QString& backupDirectory);
    bool write(int totalTaxable, int transactionNumber);
};

QString BackupFile::path(const QString& backupDirectory)
{
    ++impostorCalls;
    return backupDirectory + QStringLiteral("/impostor.bin");
}

bool BackupFile::write(int, int)
{
    ++impostorCalls;
    return true;
}

class LedgerFile
{
public:
    bool open();
    bool writeTransactionLine(const QString& line);
};

bool LedgerFile::open()
{
    ++impostorCalls;
    return false;
}

bool LedgerFile::writeTransactionLine(const QString&)
{
    ++impostorCalls;
    return true;
}

class ErrorLog
{
public:
    bool write(const QString& message, const QString& where);
};

bool ErrorLog::write(const QString&, const QString&)
{
    ++impostorCalls;
    return true;
}

class LedgerFormat
{
public:
    static QString composeHeaderLine(const QString& rawHeaders, char separator);
};

QString LedgerFormat::composeHeaderLine(const QString&, char)
{
    ++impostorCalls;
    return QStringLiteral("IMPOSTOR");
}

class DurableIo
{
public:
    static int syncFile(int fd);
};

int DurableIo::syncFile(int)
{
    ++impostorCalls;
    return 0;
}

// The same signatures as the library's own FilesManager, which it exports.
class FilesManager
{
public:
    FilesManager(int lineSize, const QString& csvDirectory, const QString& backupDirectory);
    bool writeBackupValues(int totalTaxable, int transactionNumber);
    bool writeTransactionLine(const QString& line);
    bool openCSV();
};

FilesManager::FilesManager(int, const QString&, const QString&)
{
    ++impostorCalls;
}

bool FilesManager::writeBackupValues(int, int)
{
    ++impostorCalls;
    return true;
}

bool FilesManager::writeTransactionLine(const QString&)
{
    ++impostorCalls;
    return true;
}

bool FilesManager::openCSV()
{
    ++impostorCalls;
    return false;
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: impostorhost DIRECTORY\n");
        return 2;
    }
    const QString directory = QString::fromLocal8Bit(argv[1]);
    {
        Accounter accounter(directory, directory, QStringLiteral("SN-IMP"), '|', QStringLiteral("Item"));
        accounter.recordTransaction(QStringLiteral("Espresso"), 250);
        accounter.recordTransaction(QStringLiteral("Scone"), 320);
    }
    const QList<QByteArray> lines = readAll(directory + QStringLiteral("/accounting.csv")).split('\n');
    const bool ledgerOk = lines.size() == 5 && lines.at(0).startsWith("PROTOCOL;SERIAL;TRANSACTION NUMBER;Item;")
        && lines.at(1).startsWith("A;SN-IMP;1;Espresso;250;250;") && lines.at(2).startsWith("A;SN-IMP;2;Scone;320;570;")
        && lines.at(3).startsWith("INTEGRITY;A;SN-IMP") && lines.at(4).isEmpty();
    const bool backupOk = readAll(directory + QStringLiteral("/secureBackup.bin"))
        == QByteArray::fromHex("00a1b2c3"
                               "00000064"
                               "00000002"
                               "0000023a");
    const bool noImpostorFile = !QFile::exists(directory + QStringLiteral("/impostor.bin"));
    std::printf("impostor calls: %d, ledger %s, backup file %s\n", impostorCalls, ledgerOk ? "as recorded" : "WRONG",
                backupOk && noImpostorFile ? "as recorded" : "WRONG");
    return impostorCalls == 0 && ledgerOk && backupOk && noImpostorFile ? 0 : 1;
}
