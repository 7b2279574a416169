// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ledgerdirectories.h"

#include <ledgerformat.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class SignatureStrategy1;

// What the tests of the tool's commands share: the ledger every case starts
// from, recorded by the tool through the library, scratch copies of it, and
// the means to damage a copy line by line as someone who edits it would.
namespace AccountingAuditSupport {

// Changes a scratch copy; false when it could not.
using Damage = std::function<bool(const QString& ledger, const QString& backup)>;

extern const QString serialNumber;
extern const QString otherSerial;
extern const QString file0;
extern const QString file1;
extern const QString file2;
extern const QString backupName;

struct Sale
{
    QString text; // fields joined by '|'
    int amount;
};

// The ledger every case starts from, recorded by the tool through the library:
//   accounting.csv   Item|Qty|Note: transactions 1-6 on lines 2-7, integrity line 8
//   accounting1.csv  Item|Qty: transactions 7-10 on lines 2-5, integrity line 6
//   accounting2.csv  Item: transactions 11-12 on lines 2-3, integrity line 4
// Host fields hold ";", a comma, a double quote and non-ASCII text.
const QList<QPair<QString, QList<Sale>>>& recordedRuns();
// Records recordedRuns() into the directories and checks the result: the
// files of the sizes above, and verify clean. "" when so, else what is not.
QString recordAuditLedger(const TestSupport::LedgerDirectories& directories);

// accounting record of serialNumber into these directories.
QStringList recordArguments(const QString& ledgerDirectory, const QString& backupDirectory, const QString& headers);
// accounting verify --json with the backup directory.
QStringList verifyArguments(const QString& ledger, const QString& backup);

QString ledgerPath(const QString& ledger, int index);
QList<QByteArray> linesOf(const QString& path);
bool writeLines(const QString& path, const QList<QByteArray>& lines);
bool editLines(const QString& path, const std::function<void(QList<QByteArray>&)>& edit);

// Lines signed with this build's salt, as the device signs them.
SignatureStrategy1& signer();
QByteArray transactionLine(const QString& serial, int number, const QString& hostText, int amount, int total);
QByteArray integrityLine(const QString& serial, int number, int total);
QByteArray headerLine(const QString& rawHeaders);
// The library's report of a torn tail.
QByteArray reportLine();
// The fields of a stored transaction line.
AccountingPrivate::LedgerFormat::TransactionFields fieldsOf(const QByteArray& line);
int totalOf(const QByteArray& line);
bool writeBackup(const QString& backup, int number, int total);
// Every signature of the ledger made to fail, as under another salt.
bool breakEverySignature(const QString& ledger);

// A finding as findingsOf() lists it.
QString at(const QString& kind, const QString& file, int line, const QString& severity = QStringLiteral("error"));

bool makeFifo(const QString& path);

// Qt removes no tree that holds a name which is not UTF-8 (it cannot name
// the entry): such trees are removed here by their bytes. A symbolic link
// is removed, never followed.
bool removeTree(const QByteArray& path);

// The scratch copy of the pristine ledger a case works on.
struct Scratch
{
    TestSupport::LedgerDirectories dir;
    QString ledger;
    QString backup;
    bool valid = false;

    explicit Scratch(const QString& from);
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // A case may leave names that are not UTF-8 behind.
    ~Scratch();
};

} // namespace AccountingAuditSupport

Q_DECLARE_METATYPE(AccountingAuditSupport::Damage)
