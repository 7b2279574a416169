// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// The README's host program, checked: records two transactions through the
// installed library and reads the ledger back.
//
//   accountinghost LEDGER_DIRECTORY QT_MAJOR
#include <accounter.h>

#include <QCoreApplication>
#include <QFile>
#include <QList>

#include <cstdio>

// Writes a ledger in an inner scope, then reads the file back as raw bytes and compares it with
// literal lines, so the check passes only if the directory held no earlier ledger. The exit code
// is 2 for wrong usage and 1 for a missing ledger, unexpected content or another Qt major version.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: accountinghost LEDGER_DIRECTORY QT_MAJOR\n");
        return 2;
    }
    const QString directory = QString::fromLocal8Bit(argv[1]);
    const int expectedQtMajor = QByteArray(argv[2]).toInt();

    {
        Accounter accounter(directory, directory, QStringLiteral("SN-0042"), '|',
                            QStringLiteral("Item|Quantity|Unit price"));
        accounter.recordTransaction(QStringLiteral("Espresso|3|2,50"), 750);
        accounter.recordTransaction(QStringLiteral("Croissant|1|1,80"), 180);
    } // ~Accounter records both lines before it returns

    QFile ledger(directory + QStringLiteral("/accounting.csv"));
    if (!ledger.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no ledger in %s\n", argv[1]);
        return 1;
    }
    QList<QByteArray> lines = ledger.readAll().split('\n');
    // When the file ends in a line feed, split() yields an empty last element, which would make
    // the count five instead of four.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Amount and running total stand side by side: 750 and 750, then 180 and 750 + 180 = 930.
    const bool ok = lines.size() == 4 && lines.at(1).contains(";SN-0042;1;Espresso;3;2,50;750;750;")
        && lines.at(2).contains(";SN-0042;2;Croissant;1;1,80;180;930;") && lines.at(3).startsWith("INTEGRITY;")
        && lines.at(3).size() == 56;
    // Printed before either verdict, so a failed run still shows the lines it read.
    std::printf("%s, Qt %s (expected %d)\n", Accounter::libVersion().toUtf8().constData(), qVersion(), expectedQtMajor);
    for (const QByteArray& line : lines)
        std::printf("  %s\n", line.constData());
    if (QT_VERSION_MAJOR != expectedQtMajor) {
        std::fprintf(stderr, "built against Qt %d, the package is for Qt %d\n", QT_VERSION_MAJOR, expectedQtMajor);
        return 1;
    }
    return ok ? 0 : 1;
}
