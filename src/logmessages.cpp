// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "logmessages.h"

namespace AccountingPrivate {

// Holds the wording of the error log: texts that say where a failure arose, and templates that say
// what failed. The logging code fills a template's numbered places with arg() and hands the result
// to the log with a where text; LedgerStore also keeps such a text as the failure the host is
// told. Template and caller must agree on the places, which the compiler does not check. The
// constants are built during static initialization, so code running that early in another source
// file cannot rely on them.
const QString LogMessages::workerConstructorWhere = QStringLiteral(
    "AccounterWorker::AccounterWorker(const QString&, const QString&, const QString&, char, const QString&, QObject*)");
const QString LogMessages::initAccounterWhere = QStringLiteral("void AccounterWorker::initAccounter()");
const QString LogMessages::createNewCSVWhere = QStringLiteral("void AccounterWorker::createNewCSV()");
const QString LogMessages::recordTransactionWhere =
    QStringLiteral("void AccounterWorker::recordTransaction(QString, int)");
const QString LogMessages::acquireLedgerWhere = QStringLiteral("bool AccounterWorker::acquireLedger()");
// Not tied to the function that logs: LedgerStore uses it for a refused write, a failed sync and a
// file that cannot grow, so only the message tells these apart.
const QString LogMessages::writeToCSVWhere = QStringLiteral("bool FilesManager::writeToCSV(const QString&)");
const QString LogMessages::writeBackupValuesWhere = QStringLiteral("bool FilesManager::writeBackupValues(int, int)");
const QString LogMessages::readBackupValuesWhere = QStringLiteral("bool FilesManager::readBackupValues(int&, int&)");
// Shared by every outcome that createNextLedgerFile() logs, and by a failed sync of the ledger
// directory after the file was created.
const QString LogMessages::createNewCSVFileWhere = QStringLiteral("bool FilesManager::createNewCSVFile()");
const QString LogMessages::openBackupFileWhere = QStringLiteral("bool FilesManager::openBackupFile()");
const QString LogMessages::openCSVWhere = QStringLiteral("bool FilesManager::openCSV()");
const QString LogMessages::sealerStartUpWhere = QStringLiteral("void Sealer::startUp()");
const QString LogMessages::writeSealWhere = QStringLiteral("bool Sealer::writeSeal()");
const QString LogMessages::writeSealingStateWhere = QStringLiteral("bool Sealer::writeSealingState()");
const QString LogMessages::noWhere;

const QString LogMessages::backupOpenFailed = QStringLiteral("failed to open backup file %1");
const QString LogMessages::csvOpenFailed = QStringLiteral("failed to open csv file %1");
const QString LogMessages::csvCreateFailed = QStringLiteral("failed to create new csv file %1");
// On Unix-like systems an open file takes writes even after its name is gone, so no write error
// reveals this case; it takes a check of the name, such as ledgerStillNamed().
const QString LogMessages::csvGone = QStringLiteral("csv file %1 was removed or replaced while open");
const QString LogMessages::backupGone = QStringLiteral("backup file %1 was removed or replaced while open");
const QString LogMessages::headerBreaks =
    QStringLiteral("line feed or null character in the header replaced by a space");
const QString LogMessages::serialBreaks =
    QStringLiteral("line feed or null character in the serial number replaced by a space");
const QString LogMessages::serialSeparator = QStringLiteral("\";\" in the serial number replaced by a space");
const QString LogMessages::numberOutOfRange =
    QStringLiteral("backup file %1 holds transaction number %2, which no ledger can: counters taken as 0");
const QString LogMessages::totalOutOfRange =
    QStringLiteral("backup file %1 holds total %2, which no integrity line can show: counters taken as 0");
// Five places, backup values first and ledger values after them: with the backup at transaction 41
// and the ledger at 42, %2 is 41 and %4 is 42. Swapping the pairs would turn the meaning round
// without any error. As in the next text, the ledger wins.
const QString LogMessages::ledgerAhead =
    QStringLiteral("backup file %1 shows transaction %2, total %3, behind the ledger's end at transaction %4, total "
                   "%5: the ledger's counters are taken");
const QString LogMessages::backupAhead =
    QStringLiteral("backup file %1 shows transaction %2, total %3, ahead of the ledger's end at transaction %4, total "
                   "%5: the ledger's counters are taken");

const QString LogMessages::emptyTransaction = QStringLiteral("request to record an empty transaction");
// The store logs nothing for a line refused for its own bytes, since such a refusal has no errno.
// A refused request therefore needs a text of its own to leave a trace.
const QString LogMessages::nullCharacter =
    QStringLiteral("request to record a transaction containing a null character");
const QString LogMessages::lineFeed = QStringLiteral("request to record a transaction containing a line feed");
const QString LogMessages::overflow = QStringLiteral("request would overflow the transaction counters");
// LedgerStore::writeIntegrityLine() returns false for a line that is not lineSize characters long,
// without logging it.
const QString LogMessages::invalidIntegrityLineSize = QStringLiteral("invalid integrity line size");
// Gives notice while sales are still accepted, unlike the overflow text, which goes with a
// refusal. The percent sign after 90 is followed by a space, so arg() does not take it for a place
// and leaves it in the text.
const QString LogMessages::totalNearCap =
    QStringLiteral("the running total %1 has passed 90% of %2, the largest total the ledger can carry: once a sale "
                   "would take it past that, every sale is refused");

const QString LogMessages::badMagic = QStringLiteral("bad magic");
const QString LogMessages::badVersion = QStringLiteral("bad version");
const QString LogMessages::backupTruncated = QStringLiteral("backup file %1 is shorter than 16 bytes");
// openLedger() chooses between this and notAFile by the errno and fills either with file name and
// reason, so both must keep the same two places. Both values go in with one arg() call, so a "%2"
// inside a file name stays as it is.
const QString LogMessages::cannotOpen = QStringLiteral("cannot open %1: %2");
const QString LogMessages::cannotCreate = QStringLiteral("cannot create %1: %2");
const QString LogMessages::cannotWrite = QStringLiteral("cannot write %1: %2");
// Logged once per taken name: with 3 as the last index and files 4 and 5 already there, two
// entries appear and file 6 is created.
const QString LogMessages::nameTaken = QStringLiteral("%1 already exists: left as it is, the next free name is used");
const QString LogMessages::notAFile =
    QStringLiteral("%1 is no ledger file (%2): left as it is, the next free name is used");
const QString LogMessages::sealingStateUnusable =
    QStringLiteral("sealing state %1 cannot be used: %2: no seal is written");
const QString LogMessages::sealingStateDamaged =
    QStringLiteral("sealing state %1 holds no valid state: no seal is written until the device is commissioned again");
const QString LogMessages::sealFileMissing =
    QStringLiteral("seal file %1 is missing, though sealing state %2 is at epoch %3: seals go on from there");
const QString LogMessages::sealFileAstray = QStringLiteral(
    "seal file %1 does not end with the seal before epoch %2 of sealing state %3: seals go on from the sealing state");
const QString LogMessages::sealTakenUp =
    QStringLiteral("seal %1 reached %2, but sealing state %3 was not moved on past it: it is now");
const QString LogMessages::ledgerBehindSeal = QStringLiteral(
    "the ledger no longer reaches what the last seal covers (%1, byte %2): no seal is written until it does");
// The epoch is still open here and the seal is tried again. The texts below for a seal that
// reached its file without a line feed or a sync say the opposite: that epoch is used up, and its
// key with it.
const QString LogMessages::sealNotWritten = QStringLiteral("seal %1 not written: %2; tried again at the next epoch");
const QString LogMessages::sealNameNotSynced = QStringLiteral("the seal file's name did not reach the device");
const QString LogMessages::sealWithoutLineFeed =
    QStringLiteral("seal %1 reached %2 without its line feed (%3): its epoch is used, its key not used again");
const QString LogMessages::sealSyncFailed =
    QStringLiteral("seal %1 reached %2, but its sync failed: its epoch is used, its key not used again");
const QString LogMessages::sealingStateNotMoved =
    QStringLiteral("sealing state %1 not moved on to epoch %2: %3; tried again at the next epoch");
const QString LogMessages::sealingStateNotWiped =
    QStringLiteral("the older slot of sealing state %1 not wiped: %2; tried again at the next epoch");
const QString LogMessages::sealFileGone =
    QStringLiteral("seal file %1 was removed or replaced while open: the next seal starts it again");
const QString LogMessages::sealingStateGone =
    QStringLiteral("sealing state %1 was removed or replaced while open: it is written again from memory");
const QString LogMessages::syncFailedReason = QStringLiteral("its sync failed");
const QString LogMessages::errorLogUnusable = QStringLiteral("error log %1 cannot be used: %2");
// Kept for the host, with the file's name; for a ledger file that fails to sync, the log itself
// gets only the system's reason.
const QString LogMessages::cannotSync = QStringLiteral("cannot sync %1: %2");
const QString LogMessages::notWritten = QStringLiteral("%1 could not be written");
// Stands for a limit of the int index, not a system error, so it is noted with error 0 and has no
// place for a reason.
const QString LogMessages::noIndexLeft =
    QStringLiteral("no ledger file can follow %1 (its index is the largest there is): recording goes on in it");
// Follows the cannotWrite entry when the errno is EFBIG. It goes to the log only; the failure
// returned to the caller keeps the cannotWrite text.
const QString LogMessages::cannotGrow =
    QStringLiteral("csv file %1 cannot grow any more: closed, the next request starts a new file");

// No space stands before %3, because the process text below brings its own: "held by another
// writer (process 4711)". With nothing to put there, the sentence still ends cleanly.
const QString LogMessages::directoryHeld = QStringLiteral("%1 %2 is held by another writer%3");
const QString LogMessages::directoryNotLockable = QStringLiteral("cannot open %1 %2 to lock it: %3");
const QString LogMessages::directoryLockFailed = QStringLiteral("cannot lock %1 %2: %3");
const QString LogMessages::holdingProcess = QStringLiteral(" (process %1)");
const QString LogMessages::ledgerDirectoryRole = QStringLiteral("ledger directory");
const QString LogMessages::backupDirectoryRole = QStringLiteral("backup directory");

} // namespace AccountingPrivate
