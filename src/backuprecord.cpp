// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "backuprecord.h"

#include <QDataStream>
#include <QtEndian>

namespace AccountingPrivate {

// Encoded by hand, byte for byte what a QDataStream writes, because this runs
// for every transaction.
QByteArray BackupRecord::encode(int totalTaxable, int transactionNumber)
{
    QByteArray bytes(size, Qt::Uninitialized);
    char* out = bytes.data();
    // The number goes before the total, the reverse of the parameters; decode() reads them in this
    // order. Four values of 4 bytes fill the uninitialized array exactly.
    for (const qint32 value : {magic, formatVersion, qint32(transactionNumber), qint32(totalTaxable)}) {
        qToBigEndian(value, out);
        out += sizeof value;
    }
    return bytes;
}

BackupRecord::Content BackupRecord::decode(const QByteArray& bytes, int& totalTaxable, int& transactionNumber)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_6);
    qint32 readMagic = 0;
    in >> readMagic;
    // Fewer than 4 bytes read as 0, so an empty file ends here too.
    if (readMagic != magic)
        return Content::BadMagic;
    qint32 version = 0;
    in >> version;
    if (version != formatVersion)
        return Content::BadVersion;
    qint32 number = 0;
    qint32 total = 0;
    in >> number >> total;
    transactionNumber = number;
    totalTaxable = total;
    // The status keeps the first short read, so one check covers all four: 12 bytes holding number
    // 7 give 7, total 0 and Truncated.
    return in.status() == QDataStream::Ok ? Content::Valid : Content::Truncated;
}

} // namespace AccountingPrivate
