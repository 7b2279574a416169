// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// The counter backup file's 16-byte record on its own: the bytes it encodes
// to, and what any bytes decode to, a record cut short or another file's
// bytes included. The file that holds it is the store's test.

#include "backuprecord.h"

#include <QTest>

#include <climits>

using AccountingPrivate::BackupRecord;

namespace {
// Builds a record by shifts alone, most significant byte first, so the expected input does not
// depend on encode(). For example, 300 (0x12c) becomes 00 00 01 2c. The number comes before the
// total here, as in the record, while encode() and decode() take the total first.
QByteArray backupBytes(quint32 magic, quint32 version, quint32 number, quint32 total)
{
    QByteArray bytes;
    for (quint32 value : {magic, version, number, total}) {
        bytes.append(char(value >> 24));
        bytes.append(char(value >> 16));
        bytes.append(char(value >> 8));
        bytes.append(char(value));
    }
    return bytes;
}

// Magic, version 100 (0x64), number 7 and total 300 (0x12c), which the cut rows shorten at field
// boundaries.
const QByteArray validBackup = QByteArray::fromHex("00a1b2c3"
                                                   "00000064"
                                                   "00000007"
                                                   "0000012c");
} // namespace

class TestBackupRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot once per row of the _data slot that shares its name, so the names must
    // stay paired.
    void encodeDecodeRoundTrip_data();
    void encodeDecodeRoundTrip();
    void decodeBackupValues_data();
    void decodeBackupValues();
};

void TestBackupRecord::encodeDecodeRoundTrip_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("number");
    QTest::newRow("zeros") << 0 << 0;
    QTest::newRow("300, 7") << 300 << 7;
    QTest::newRow("negative total") << -1 << 1;
    QTest::newRow("negative number") << 5 << -5;
    QTest::newRow("extremes") << INT_MIN << INT_MAX;
    QTest::newRow("extremes reversed") << INT_MAX << INT_MIN;
    // 10597059 is 0x00a1b2c3 and 100 is 0x64, so the values repeat the header's fields; decoding
    // must go by position.
    QTest::newRow("magic as a value") << 10597059 << 100;
}

void TestBackupRecord::encodeDecodeRoundTrip()
{
    QFETCH(int, total);
    QFETCH(int, number);
    const QByteArray bytes = BackupRecord::encode(total, number);
    QCOMPARE(bytes.size(), 16);
    QCOMPARE(bytes.left(8), QByteArray::fromHex("00a1b2c300000064"));
    // The complement differs from the expected value for every int, so an output that decode()
    // leaves unset fails the comparison.
    int decodedTotal = ~total;
    int decodedNumber = ~number;
    QCOMPARE(int(BackupRecord::decode(bytes, decodedTotal, decodedNumber)), int(BackupRecord::Content::Valid));
    QCOMPARE(decodedTotal, total);
    QCOMPARE(decodedNumber, number);
    QCOMPARE(BackupRecord::encode(decodedTotal, decodedNumber), bytes);
}

void TestBackupRecord::decodeBackupValues_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("content");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("number");
    const int valid = int(BackupRecord::Content::Valid);
    const int badMagic = int(BackupRecord::Content::BadMagic);
    const int badVersion = int(BackupRecord::Content::BadVersion);
    const int truncated = int(BackupRecord::Content::Truncated);
    QTest::newRow("valid") << validBackup << valid << 300 << 7;
    QTest::newRow("valid with a tail") << QByteArray(validBackup + "TAIL") << valid << 300 << 7;
    // 111 and 222 are the values the test presets: a rejected magic or version must leave both
    // outputs untouched.
    QTest::newRow("bad magic") << backupBytes(0x00a1b2c4, 100, 7, 300) << badMagic << 111 << 222;
    // Too few bytes for the magic count as a bad magic, not as a truncated record; likewise, a
    // missing version is a bad version.
    QTest::newRow("empty") << QByteArray() << badMagic << 111 << 222;
    QTest::newRow("bad version") << backupBytes(0x00a1b2c3, 99, 7, 300) << badVersion << 111 << 222;
    QTest::newRow("magic only") << validBackup.left(4) << badVersion << 111 << 222;
    // Once the header is accepted, a missing value reads as 0. The number is stored first, so a
    // cut after 12 bytes still yields 7.
    QTest::newRow("cut after 8") << validBackup.left(8) << truncated << 0 << 0;
    QTest::newRow("cut after 12") << validBackup.left(12) << truncated << 0 << 7;
}

void TestBackupRecord::decodeBackupValues()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, content);
    QFETCH(int, total);
    QFETCH(int, number);
    // These presets must match the rows that expect unchanged outputs.
    int decodedTotal = 111;
    int decodedNumber = 222;
    QCOMPARE(int(BackupRecord::decode(bytes, decodedTotal, decodedNumber)), content);
    QCOMPARE(decodedTotal, total);
    QCOMPARE(decodedNumber, number);
}

QTEST_GUILESS_MAIN(TestBackupRecord)
#include "tst_backuprecord.moc"
