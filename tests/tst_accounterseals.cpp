// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// The host's view of the seals: the Accounter's sealTag property, notified
// in the host's thread behind the statuses of the sales a seal covers, and
// the seal the destructor writes.

#include "ledgerdirectories.h"
#include "sealingsupport.h"

#include <accounter.h>

#include <QMetaProperty>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <memory>

using AccountingPrivate::SealRecord;

namespace {
// Runs an Accounter against fresh ledger and backup directories and checks which seal tag the host
// can read, and when it hears of it. Tests that need seals commission a key in the backup
// directory before constructing the Accounter, then record sales, wait for them to finish and
// compare sealTag with the records read back from the ledger directory. No test relies on
// another's files, since those that write create their own directories.
const QString serialNumber = QStringLiteral("SN-0042");
const QString rawHeaders = QStringLiteral("Item|Quantity");
} // namespace

class tst_AccounterSeals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sealTagIsANotifiedProperty();
    void unsealedLedgerHasNoTag();
    void eachSealIsNotifiedAfterItsSales();
    void theTagOfTheLastRunIsThereAtStartUp();
};

void tst_AccounterSeals::sealTagIsANotifiedProperty()
{
    const QMetaObject& meta = Accounter::staticMetaObject;
    // The lookup is by string, so renaming the property compiles but gives -1 here.
    const int index = meta.indexOfProperty("sealTag");
    QVERIFY(index >= 0);
    const QMetaProperty property = meta.property(index);
    QVERIFY(property.hasNotifySignal());
    QCOMPARE(property.notifySignal().name(), QByteArray("sealTagChanged"));
    QVERIFY(!property.isWritable());
}

void tst_AccounterSeals::unsealedLedgerHasNoTag()
{
    TestSupport::LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    Accounter accounter(directories.ledgerDirectory(), directories.backupDirectory(), serialNumber, '|', rawHeaders);
    QSignalSpy tags(&accounter, &Accounter::sealTagChanged);
    accounter.recordTransaction(QStringLiteral("Tea|1"), 250);
    QVERIFY(accounter.waitForFinished(-1));
    // Delivers notifications still queued for this thread; without it a count of zero could merely
    // mean that none had arrived yet.
    QCoreApplication::processEvents();
    QCOMPARE(tags.count(), 0);
    QVERIFY(accounter.sealTag().isEmpty());
    // An unknown property name would also convert to an empty string, so this relies on
    // sealTagIsANotifiedProperty to show that the property exists.
    QCOMPARE(accounter.property("sealTag").toString(), QString());
}

// Sealing after every write: each sale is followed by its seal, whose tag
// reaches the host after the sale's status, and is the last seal's in the
// file; the destructor's seal is written but not notified.
void tst_AccounterSeals::eachSealIsNotifiedAfterItsSales()
{
    TestSupport::LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    AccountingPrivate::SealKey key;
    // The last argument is the sealing interval: 1 seals after each sale, while the 100 used
    // further down leaves five sales unsealed.
    QVERIFY(SealingSupport::commission(directories.backupDirectory(), key, 1));
    auto accounter = std::make_unique<Accounter>(directories.ledgerDirectory(), directories.backupDirectory(),
                                                 serialNumber, '|', rawHeaders);
    QVERIFY2(accounter->isReady(), qPrintable(accounter->errorString()));
    QVERIFY(accounter->sealTag().isEmpty());
    QStringList heard;
    // Both lambdas append to one list, so it records the order between the two signals, which
    // separate spies would not show.
    connect(accounter.get(), &Accounter::transactionFinished, this,
            [&heard](Accounter::Status, int number, int) { heard << QStringLiteral("sale %1").arg(number); });
    connect(accounter.get(), &Accounter::sealTagChanged, this,
            [&heard](const QString& tag) { heard << QStringLiteral("seal %1").arg(tag); });
    for (int sale = 1; sale <= 3; ++sale) {
        accounter->recordTransaction(QStringLiteral("Tea|%1").arg(sale), 250);
        QVERIFY(accounter->waitForFinished(-1));
        // Spins the event loop until both entries of this sale are in, 2, 4 and then 6, so the
        // next sale cannot start before its predecessor's seal is heard.
        QTRY_COMPARE(heard.size(), qsizetype(2) * sale);
    }
    const QList<SealRecord> seals = SealingSupport::sealsIn(directories.ledgerDirectory());
    // A failed comparison leaves the test, which keeps the indexing below within bounds.
    QCOMPARE(seals.size(), 3);
    QCOMPARE(heard,
             (QStringList{QStringLiteral("sale 1"), QStringLiteral("seal ") + seals.at(0).tag(),
                          QStringLiteral("sale 2"), QStringLiteral("seal ") + seals.at(1).tag(),
                          QStringLiteral("sale 3"), QStringLiteral("seal ") + seals.at(2).tag()}));
    QCOMPARE(accounter->sealTag(), seals.last().tag());
    QCOMPARE(accounter->property("sealTag").toString(), seals.last().tag());
    // A tag is the seal's number counted from 0, a dash and the first 16 hex digits of the chain,
    // that is its first 8 bytes; the third seal therefore starts with "2-".
    QCOMPARE(seals.last().tag(), QStringLiteral("2-") + QString::fromLatin1(seals.last().chain.toHex().left(16)));
    accounter.reset();
    // The third sale already has its seal, so destruction finds nothing left to cover and the
    // count stays at 3.
    QCOMPARE(SealingSupport::sealsIn(directories.ledgerDirectory()).size(), 3);
}

// The destructor seals what the interval left unsealed; the next start shows
// that seal's tag before any sale.
void tst_AccounterSeals::theTagOfTheLastRunIsThereAtStartUp()
{
    TestSupport::LedgerDirectories directories;
    QVERIFY2(directories.isValid(), qPrintable(directories.errorString()));
    AccountingPrivate::SealKey key;
    QVERIFY(SealingSupport::commission(directories.backupDirectory(), key, 100));
    {
        // The inner scope ends this Accounter before the ledger is read, because its destructor
        // writes the only seal.
        Accounter accounter(directories.ledgerDirectory(), directories.backupDirectory(), serialNumber, '|',
                            rawHeaders);
        for (int sale = 1; sale <= 5; ++sale)
            accounter.recordTransaction(QStringLiteral("Tea|%1").arg(sale), 250);
        QVERIFY(accounter.waitForFinished(-1));
        // Five sales are short of the interval of 100, so no seal exists yet.
        QVERIFY(accounter.sealTag().isEmpty());
    }
    const QList<SealRecord> seals = SealingSupport::sealsIn(directories.ledgerDirectory());
    QCOMPARE(seals.size(), 1);
    // One seal covers the whole run and carries the number of its last sale.
    QCOMPARE(seals.first().transactionNumber, qint64(5));
    // No sale is recorded and no event processed here, so the constructor itself must have made
    // the tag available.
    const Accounter again(directories.ledgerDirectory(), directories.backupDirectory(), serialNumber, '|', rawHeaders);
    QCOMPARE(again.sealTag(), seals.first().tag());
}

// Supplies a QCoreApplication, whose event handling the queued notifications need, without
// requiring a display.
QTEST_GUILESS_MAIN(tst_AccounterSeals)
#include "tst_accounterseals.moc"
