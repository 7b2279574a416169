// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "settings.h"

#include "benchsupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

namespace {

// Turns the command line into a Settings: parseSettings() declares the options, has the parser
// process the arguments, then copies the values out, the counts by way of intOption(). Numeric
// defaults go into the parser as text and come back through the same conversion, so an omitted
// option and a given one take one path. A count that is no int, or is below 1, stops the run.
int intOption(const QCommandLineParser& parser, const QString& name)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    // toInt() clears ok for an empty value, for 1e4 and for 3000000000, which overflows an int. 0
    // and -5 convert without error, so only the second test turns them away.
    if (!ok || value <= 0)
        fail(QStringLiteral("--%1 needs a positive number").arg(name));
    return value;
}

} // namespace

Settings parseSettings(const QCoreApplication& app)
{
    // The initialisers in Settings are the one source of the numeric defaults, so --help shows the
    // values a run uses.
    const Settings defaults;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures libAccounting and prints one table."));
    parser.addHelpOption();
    // The value name makes each option take an argument; without one it would be a plain switch
    // and its value would be lost.
    const auto option = [&parser](const char* name, const char* description, const QString& fallback) {
        parser.addOption(
            {QString::fromLatin1(name), QString::fromLatin1(description), QStringLiteral("value"), fallback});
    };
    option("disk-dir", "directory on the real disk to measure in", QDir::currentPath());
    option("tmpfs-dir", "directory on a tmpfs to measure in", QString());
    option("tmpfs-unavailable", "why there is no tmpfs, for the table", QStringLiteral("no --tmpfs-dir given"));
    option("image-dir", "directory on a journaled file system image to measure the storage rows in too", QString());
    option("image-unavailable", "why there is no image, for the table",
           QStringLiteral("not asked for (bench/run --image, as root)"));
    option("instructions", "instructions per transaction measured by callgrind, for the table", QString());
    option("disk-transactions", "transactions per round on the real disk", QString::number(defaults.diskTransactions));
    option("tmpfs-transactions", "transactions per round on tmpfs", QString::number(defaults.tmpfsTransactions));
    option("rounds", "interleaved rounds of each side-by-side comparison", QString::number(defaults.rounds));
    option("host-calls", "timed recordTransaction() calls", QString::number(defaults.hostCalls));
    option("memory-small", "transactions before the first memory reading", QString::number(defaults.memorySmall));
    option("memory-large", "transactions before the second memory reading", QString::number(defaults.memoryLarge));
    option("audit-ledger-mb", "size in MB of the ledger accounting verify and status read",
           QString::number(defaults.auditLedgerMegabytes));
    // Must follow every option() call, because process() ends the program on an option it does not
    // know, and must precede the reads below.
    parser.process(app);

    // startUpRepeats has no option, so it keeps its initialiser of 15.
    Settings settings;
    // These names must match the declared ones: a misspelt one yields only a warning and an empty
    // string here, while intOption() would stop the run.
    settings.diskDirectory = parser.value(QStringLiteral("disk-dir"));
    settings.tmpfsDirectory = parser.value(QStringLiteral("tmpfs-dir"));
    settings.tmpfsUnavailable = parser.value(QStringLiteral("tmpfs-unavailable"));
    settings.imageDirectory = parser.value(QStringLiteral("image-dir"));
    settings.imageUnavailable = parser.value(QStringLiteral("image-unavailable"));
    settings.instructions = parser.value(QStringLiteral("instructions"));
    settings.diskTransactions = intOption(parser, QStringLiteral("disk-transactions"));
    settings.tmpfsTransactions = intOption(parser, QStringLiteral("tmpfs-transactions"));
    settings.rounds = intOption(parser, QStringLiteral("rounds"));
    settings.hostCalls = intOption(parser, QStringLiteral("host-calls"));
    settings.memorySmall = intOption(parser, QStringLiteral("memory-small"));
    settings.memoryLarge = intOption(parser, QStringLiteral("memory-large"));
    settings.auditLedgerMegabytes = intOption(parser, QStringLiteral("audit-ledger-mb"));
    return settings;
}
