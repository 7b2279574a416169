// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "commandline.h"
#include "commands.h"
#include "ledgerreading.h"

#include <errorlog.h>
#include <ledgerdirectory.h>
#include <ledgerfile.h>
#include <ledgerformat.h>
#include <sealchain.h>
#include <sealingstate.h>
#include <sealrecord.h>
#include <verificationkey.h>

#include <QCommandLineOption>
#include <QDir>

#include <unistd.h>

using AccountingPrivate::DurableIo;
using AccountingPrivate::ErrorLog;
using AccountingPrivate::LedgerDirectory;
using AccountingPrivate::LedgerFile;
using AccountingPrivate::LedgerFormat;
using AccountingPrivate::SealChain;
using AccountingPrivate::SealingState;
using AccountingPrivate::SealKey;
using AccountingPrivate::SealRecord;
using AccountingPrivate::VerificationKey;

using namespace CommandLine;

namespace {
// Implements the seal command, whose one action, init, prepares a ledger for sealing. runSeal()
// first checks the arguments, the two directories and the three paths that must still be free,
// then settles the serial number and draws a random key. Only after that does it write: the
// verification key file, then the sealing state built from the same key. No seal is made here; the
// library starts sealing from its next start. Failures before the first write leave the disk as it
// was, and a failed state file takes the key file with it.
const QString command = QStringLiteral("seal");
const QString initAction = QStringLiteral("init");
const QString backupDirOption = QStringLiteral("backup-dir");
const QString keyOption = QStringLiteral("verification-key");
const QString serialOption = QStringLiteral("serial");
const QString epochWritesOption = QStringLiteral("epoch-writes");
const QString epochMinutesOption = QStringLiteral("epoch-minutes");
// The minutes are later multiplied by 60 into an int: 35791394 minutes give 2147483640 seconds,
// which still fits, while one minute more would overflow.
constexpr qint64 maximumEpochMinutes = 0x7fffffff / 60;

// The serial number an integrity line at the end of the newest ledger file
// shows: the one the device records with.
QString serialNumberOfLedger(const QString& ledgerDirectory)
{
    const int newest = LedgerDirectory::lastIndexOnDisk(ledgerDirectory);
    if (newest < 0)
        return QString();
    // Only the end of the file is read, as much as one integrity line takes, so the size of the
    // ledger does not matter.
    const LedgerFile::End end =
        LedgerFile::readEndOf(LedgerDirectory::filePath(ledgerDirectory, newest), LedgerFormat::integrityLineSize);
    LedgerFormat::IntegrityFields fields;
    if (!end.standsAlone || !LedgerFormat::parseIntegrityLine(end.lastLine, fields))
        return QString();
    return fields.serialNumber;
}

// A state file that exists, unless it holds no valid state: what a
// commissioning that stopped part way leaves, which a new one takes.
bool stateExists(const QString& path)
{
    const LedgerReading::EntryType type = LedgerReading::entryType(path);
    if (type == LedgerReading::EntryType::Missing)
        return false;
    SealingState file(path);
    SealingState::State state;
    int slot = 0;
    bool otherUsed = false;
    // The order matters: the type is tested before open(), so that nothing but a regular file is
    // ever opened here, and read() runs only on a file that did open.
    return type != LedgerReading::EntryType::Regular || !file.open() || file.read(state, slot, otherUsed);
}
} // namespace

int runSeal(const QStringList& arguments)
{
    CommandParser parser(
        command,
        QStringLiteral(
            "init: commissions forward-secure seals for the ledger in LEDGER_DIR. Draws a random 256-bit key from "
            "the system, stores the sealing state (epoch 0 and the key) as sealingState.bin in the backup "
            "directory, and writes the verification key, with the serial number and the time, once to FILE.\n"
            "From its next start the library then seals the ledger: after every <n> writes of sales, once <m> "
            "minutes have passed since the last seal, and at shutdown, it appends a seal to accounting.seals in "
            "LEDGER_DIR and moves the key on one way, so that whoever later reads the device cannot seal again what "
            "was sealed before (docs/seals.md).\n"
            "Move FILE off the device to the auditor: accounting verify --verification-key FILE checks every seal "
            "with it, and whoever holds it can also make seals.\n"
            "Never overwrites a sealing state, a seal file or FILE: a ledger is commissioned once.\n"
            "Exit codes: 0 commissioned, 2 usage or I/O error (nothing is left behind)."),
        QStringLiteral("init [options] LEDGER_DIR"));
    parser.addOption(
        {backupDirOption, QStringLiteral("The device's backup directory (required)."), QStringLiteral("dir")});
    parser.addOption({keyOption, QStringLiteral("Where to write the verification key (required; must not exist)."),
                      QStringLiteral("file")});
    parser.addOption({serialOption,
                      QStringLiteral("The device's serial number, for the key file (default: the one the ledger's "
                                     "last integrity line shows)."),
                      QStringLiteral("sn")});
    parser.addOption({epochWritesOption,
                      QStringLiteral("Seal after this many writes of sales to the ledger (default %1; a batch of "
                                     "sales handed over together is one write).")
                          .arg(SealingState::defaultEpochWrites),
                      QStringLiteral("n")});
    parser.addOption({epochMinutesOption,
                      QStringLiteral("Seal once this many minutes have passed since the last seal (default %1).")
                          .arg(SealingState::defaultEpochSeconds / 60),
                      QStringLiteral("m")});
    parser.addPositionalArgument(QStringLiteral("init"), QStringLiteral("The action: commission the device."));
    parser.addPositionalArgument(QStringLiteral("LEDGER_DIR"),
                                 QStringLiteral("The directory holding accounting.csv, accounting1.csv, ..."));
    int exitCode = Clean;
    // The parser's checks put the code to return into exitCode, so each failed one returns that
    // instead of a code chosen here.
    if (!parser.parse(arguments, exitCode) || !parser.requirePositionalCount(2, 2, exitCode))
        return exitCode;
    const QCommandLineParser& values = parser.parser();
    // Checked before the required options, so that a mistyped action is reported as such and not
    // as a missing --backup-dir.
    if (values.positionalArguments().at(0) != initAction) {
        parser.usageError(QStringLiteral("unknown action \"%1\"").arg(values.positionalArguments().at(0)), exitCode);
        return exitCode;
    }
    if (!parser.requireOptions({backupDirOption, keyOption}, exitCode))
        return exitCode;
    qint64 epochWrites = 0;
    qint64 epochMinutes = 0;
    if (!parser.integerOption(epochWritesOption, SealingState::defaultEpochWrites, epochWrites, exitCode)
        || !parser.integerOption(epochMinutesOption, SealingState::defaultEpochSeconds / 60, epochMinutes, exitCode))
        return exitCode;
    // Both values are still qint64 here, so that a number too large for an int is refused instead
    // of wrapping in the casts below. With this range kept, neither the casts nor the
    // multiplication by 60 can overflow.
    if (epochWrites < 1 || epochWrites > 0x7fffffff || epochMinutes < 1 || epochMinutes > maximumEpochMinutes) {
        parser.usageError(QStringLiteral("--%1 and --%2 must be at least 1").arg(epochWritesOption, epochMinutesOption),
                          exitCode);
        return exitCode;
    }

    const QString ledgerDirectory = values.positionalArguments().at(1);
    const QString backupDirectory = values.value(backupDirOption);
    const QString keyPath = values.value(keyOption);
    if (!existingDirectory(command, QStringLiteral("ledger directory"), ledgerDirectory)
        || !existingDirectory(command, QStringLiteral("backup directory"), backupDirectory))
        return Failed;
    // The three checks from here on look at the sealing state, the seal file and the key file in
    // turn, all before anything is written, so a refusal has nothing to undo.
    const QString statePath = SealingState::path(backupDirectory);
    if (stateExists(statePath)) {
        printError(command, QStringLiteral("%1 exists already: a sealing state is never overwritten").arg(statePath));
        return Failed;
    }
    const QString sealPath = SealRecord::path(ledgerDirectory);
    // Anything under this name refuses, even an empty file or a directory: unlike the sealing
    // state, a seal file is not examined for valid content.
    if (LedgerReading::entryType(sealPath) != LedgerReading::EntryType::Missing) {
        printError(command, QStringLiteral("%1 exists already: this ledger was commissioned before").arg(sealPath));
        return Failed;
    }
    // The unlink() after a failed state file relies on this check: the file it removes is then one
    // that this run wrote, not an earlier key.
    if (LedgerReading::entryType(keyPath) != LedgerReading::EntryType::Missing) {
        printError(command,
                   QStringLiteral("%1 exists already: the verification key is written to a new file").arg(keyPath));
        return Failed;
    }
    VerificationKey key;
    // An explicit --serial wins, and the ledger is not read at all then. A new ledger without an
    // integrity line needs the option, and an empty value for it is refused just below.
    key.serialNumber = values.isSet(serialOption) ? values.value(serialOption) : serialNumberOfLedger(ledgerDirectory);
    if (key.serialNumber.isEmpty()) {
        parser.usageError(QStringLiteral("the ledger shows no serial number: give --%1").arg(serialOption), exitCode);
        return exitCode;
    }
    // Taken once and used twice, as the commissioning time in the key file and as the last seal
    // time in the state, so that the two files agree.
    key.commissioned = ErrorLog::systemClock() / 1000;
    key.epochWrites = int(epochWrites);
    key.epochSeconds = int(epochMinutes * 60);
    int randomError = 0;
    // Drawn only after every check has passed; a failure here still leaves no file behind.
    if (!SealKey::generate(key.key, randomError)) {
        printError(command,
                   QStringLiteral("the system gave no random bytes: %1").arg(DurableIo::errorText(randomError)));
        return Failed;
    }

    // The key file first: a state whose key nobody kept could seal, but
    // nobody could check its seals.
    QString error;
    if (!key.write(keyPath, error)) {
        printError(command, error);
        return Failed;
    }
    SealingState::State state;
    // The key, its id and both intervals are copied from the key file's object, not worked out
    // again, so that the state and the verification key describe the same commissioning.
    state.key = key.key;
    state.keyId = key.keyId();
    state.epochWrites = key.epochWrites;
    state.epochSeconds = key.epochSeconds;
    // There is no seal yet, so the commissioning time stands in for the last one and the first
    // interval counts from now.
    state.lastSealTime = key.commissioned;
    state.chain = SealChain::genesis();
    const int created = SealingState::create(statePath, state);
    if (created != 0) {
        ::unlink(QFile::encodeName(keyPath).constData());
        printError(command, QStringLiteral("cannot write %1: %2").arg(statePath, DurableIo::errorText(created)));
        return Failed;
    }
    // Shows the key id but never the key itself, which goes only into the two files.
    printOut(QStringLiteral("Commissioned seals for %1 (serial number %2), key id %3.\n"
                            "Sealing state: %4\n"
                            "Verification key: %5: move it to the auditor, off the device.\n"
                            "Seals: after every %6 writes of sales, every %7 minutes and at shutdown, into %8, from "
                            "the writer's next start.\n")
                 .arg(QDir::toNativeSeparators(ledgerDirectory), key.serialNumber,
                      QString::fromLatin1(key.keyId().toHex()), statePath, keyPath)
                 .arg(key.epochWrites)
                 .arg(epochMinutes)
                 .arg(sealPath));
    return Clean;
}
