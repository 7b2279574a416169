// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// A host built against the installed headers that calls every member of the
// classes the library is made of, as they were released: Accounter,
// AccounterController, AccounterWorker, FilesManager, SignatureStrategy and
// SignatureStrategy1, and Accounter's members added since. Each member is
// first taken with its exact type, so that a member removed or given another
// signature fails this build; then each is called on real files and its
// result checked.
//
//   interfacehost WORK_DIRECTORY
#include <accounter.h>
#include <accountercontroller.h>
#include <accounterworker.h>
#include <filesmanager.h>
#include <signaturestrategy.h>
#include <signaturestrategy1.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QStringList>

#include <cstdio>
#include <type_traits>

namespace {

// The released signatures, each bound to its member: a member that is gone
// or retyped does not compile here.
[[maybe_unused]] void (Accounter::*const accounterRecordTransaction)(const QString&,
                                                                     int) = &Accounter::recordTransaction;
// A static member has a plain function pointer type, so this line also stops compiling if the
// function becomes an ordinary member that needs an object.
[[maybe_unused]] QString (*const accounterLibVersion)() = &Accounter::libVersion;
// Added since: the latest seal's tag, a property with NOTIFY.
[[maybe_unused]] QString (Accounter::*const accounterSealTag)() const = &Accounter::sealTag;
[[maybe_unused]] void (Accounter::*const accounterSealTagChanged)(const QString&) = &Accounter::sealTagChanged;
// This proves that the full six-argument call compiles, parent included. It says nothing of
// default arguments; those are used by the five-argument constructions in checkFacade() and
// checkHostView().
static_assert(
    std::is_constructible_v<Accounter, const QString&, const QString&, const QString&, char, const QString&, QObject*>);

// Added since: the statuses, waiting, the start-up state, the ledger's
// state as properties with their change signals, and why a request failed.
[[maybe_unused]] void (Accounter::*const accounterTransactionFinished)(Accounter::Status, int,
                                                                       int) = &Accounter::transactionFinished;
// The type of a member pointer includes its const, so adding const here or dropping it from a
// getter below breaks the build as a changed parameter would. An added overload does not: the
// initialisation picks the one that matches.
[[maybe_unused]] bool (Accounter::*const accounterWaitForFinished)(int) = &Accounter::waitForFinished;
[[maybe_unused]] bool (Accounter::*const accounterIsReady)() const = &Accounter::isReady;
[[maybe_unused]] Accounter::Error (Accounter::*const accounterError)() const = &Accounter::error;
[[maybe_unused]] QString (Accounter::*const accounterErrorString)() const = &Accounter::errorString;
[[maybe_unused]] int (Accounter::*const accounterTransactionNumber)() const = &Accounter::transactionNumber;
[[maybe_unused]] int (Accounter::*const accounterTotalTaxable)() const = &Accounter::totalTaxable;
[[maybe_unused]] qint64 (Accounter::*const accounterHolderProcessId)() const = &Accounter::holderProcessId;
[[maybe_unused]] QString (Accounter::*const accounterFailureReason)() const = &Accounter::failureReason;
[[maybe_unused]] int (Accounter::*const accounterFailureError)() const = &Accounter::failureError;
[[maybe_unused]] void (Accounter::*const accounterReadyChanged)(bool) = &Accounter::readyChanged;
[[maybe_unused]] void (Accounter::*const accounterErrorChanged)(Accounter::Error) = &Accounter::errorChanged;
[[maybe_unused]] void (Accounter::*const accounterErrorStringChanged)(const QString&) = &Accounter::errorStringChanged;
[[maybe_unused]] void (Accounter::*const accounterTransactionNumberChanged)(int) = &Accounter::transactionNumberChanged;
[[maybe_unused]] void (Accounter::*const accounterTotalTaxableChanged)(int) = &Accounter::totalTaxableChanged;
[[maybe_unused]] void (Accounter::*const accounterHolderProcessIdChanged)(qint64) = &Accounter::holderProcessIdChanged;
// A compiled host keeps the numbers of the enumerators it was built with, so renumbering would
// change what it understands without any error. Used in a static_assert, maxKeptStatuses must also
// stay a constant expression.
static_assert(Accounter::Recorded == 0 && Accounter::OutcomeUnknown == 5 && Accounter::NoError == 0
              && Accounter::OtherError == 8 && Accounter::maxKeptStatuses == 4096);

// The QString is taken by value here, unlike in Accounter. The meta-object cannot show a change to
// const QString&, because Qt normalises both to "QString"; this pointer type can.
[[maybe_unused]] void (AccounterController::*const controllerRecordTransaction)(QString, int) =
    &AccounterController::recordTransaction;
[[maybe_unused]] void (AccounterController::*const controllerTransactionRecordRequested)(QString, int) =
    &AccounterController::transactionRecordRequested;
static_assert(std::is_constructible_v<AccounterController, const QString&, const QString&, const QString&, char,
                                      const QString&, QObject*>);

[[maybe_unused]] void (AccounterWorker::*const workerRecordTransaction)(QString,
                                                                        int) = &AccounterWorker::recordTransaction;
[[maybe_unused]] void (AccounterWorker::*const workerTransactionRecorded)(AccounterWorker::RecordingStatus) =
    &AccounterWorker::transactionRecorded;
// These four members are not slots, so checkWorker()'s list of meta-methods leaves them out and
// their pointers here are what holds their signatures. Taking the address from outside the class
// also requires them to stay public.
[[maybe_unused]] void (AccounterWorker::*const workerInitAccounter)() = &AccounterWorker::initAccounter;
[[maybe_unused]] void (AccounterWorker::*const workerCreateNewCSV)() = &AccounterWorker::createNewCSV;
[[maybe_unused]] QString (AccounterWorker::*const workerCreateTransactionLine)(const QString&, int) =
    &AccounterWorker::createTransactionLine;
[[maybe_unused]] QString (AccounterWorker::*const workerCreateIntegrityLine)(int, int) =
    &AccounterWorker::createIntegrityLine;
static_assert(std::is_constructible_v<AccounterWorker, const QString&, const QString&, const QString&, char,
                                      const QString&, QObject*>);
static_assert(AccounterWorker::Recorded == 0 && AccounterWorker::EmptyTransaction == 1);

static_assert(std::is_constructible_v<FilesManager, int, const QString&, const QString&>);
[[maybe_unused]] QString (FilesManager::*const csvFilename)() const = &FilesManager::CSVFilename;
[[maybe_unused]] QString (FilesManager::*const backupFilename)() const = &FilesManager::backupFilename;
[[maybe_unused]] bool (FilesManager::*const csvExists)() const = &FilesManager::CSVExists;
[[maybe_unused]] bool (FilesManager::*const backupExists)() const = &FilesManager::backupExists;
[[maybe_unused]] QString (FilesManager::*const createCSVFilename)(int) const = &FilesManager::createCSVFilename;
[[maybe_unused]] int (*const lastCSVOnDisk)(const QString&) = &FilesManager::lastCSVOnDisk;
[[maybe_unused]] bool (FilesManager::*const createNewCSVFile)() = &FilesManager::createNewCSVFile;
[[maybe_unused]] bool (FilesManager::*const openCSV)() = &FilesManager::openCSV;
[[maybe_unused]] void (FilesManager::*const closeCSV)() = &FilesManager::closeCSV;
[[maybe_unused]] bool (FilesManager::*const openBackupFile)() = &FilesManager::openBackupFile;
[[maybe_unused]] void (FilesManager::*const closeBackupFile)() = &FilesManager::closeBackupFile;
[[maybe_unused]] QString (FilesManager::*const readCSVLine)() = &FilesManager::readCSVLine;
[[maybe_unused]] QString (FilesManager::*const headers)() = &FilesManager::headers;
[[maybe_unused]] QString (FilesManager::*const readIntegrityLine)() = &FilesManager::readIntegrityLine;
[[maybe_unused]] bool (FilesManager::*const writeToCSV)(const QString&) = &FilesManager::writeToCSV;
[[maybe_unused]] bool (FilesManager::*const writeHeaders)(const QString&) = &FilesManager::writeHeaders;
[[maybe_unused]] bool (FilesManager::*const writeTransactionLine)(const QString&) = &FilesManager::writeTransactionLine;
[[maybe_unused]] bool (FilesManager::*const writeIntegrityLine)(const QString&) = &FilesManager::writeIntegrityLine;
[[maybe_unused]] bool (FilesManager::*const writeError)(const QString&) = &FilesManager::writeError;
[[maybe_unused]] bool (FilesManager::*const writeBackupValues)(int, int) = &FilesManager::writeBackupValues;
// Both results come back through the references; the bool tells whether they were read.
[[maybe_unused]] bool (FilesManager::*const readBackupValues)(int&, int&) = &FilesManager::readBackupValues;
[[maybe_unused]] void (FilesManager::*const logError)(const QString&, const QString&) = &FilesManager::logError;

[[maybe_unused]] QString (SignatureStrategy::*const sign)(const QString&) = &SignatureStrategy::sign;
[[maybe_unused]] QString (SignatureStrategy::*const version)() const = &SignatureStrategy::version;
[[maybe_unused]] bool (SignatureStrategy::*const lineAuthenticated)(const QString&, const QString&) =
    &SignatureStrategy::lineAuthenticated;
[[maybe_unused]] int (SignatureStrategy::*const signatureSize)() const = &SignatureStrategy::signatureSize;
// The virtual destructor lets a host delete a strategy through a pointer to the base, which would
// otherwise be undefined behaviour.
static_assert(std::is_abstract_v<SignatureStrategy> && std::has_virtual_destructor_v<SignatureStrategy>);
[[maybe_unused]] QByteArray (SignatureStrategy1::*const salt)() const = &SignatureStrategy1::salt;
[[maybe_unused]] QByteArray (SignatureStrategy1::*const inHouseCooking)() = &SignatureStrategy1::inHouseCooking;
// checkSigning() relies on the default constructor: it creates its signer without arguments.
static_assert(
    std::is_base_of_v<SignatureStrategy, SignatureStrategy1> && std::is_default_constructible_v<SignatureStrategy1>);

// Failed checks of the whole run, counted by check() and turned into the exit status by main().
int failures = 0;

// A failure is reported and counted but does not end the run, so later checks still execute and
// may fail as a consequence; the first message is the one to read first. Where a condition is a
// chain of &&, the first false operand skips the calls after it, and the one message stands for
// the whole chain.
void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

// A file that cannot be opened reads as empty. The callers all look for some content, so a missing
// file fails their checks as a wrong one does.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The meta-object's own methods, as "signal name(types)" or "slot name(types)".
QStringList ownMethods(const QMetaObject& object)
{
    QStringList methods;
    // Starting at methodOffset() leaves out what is inherited, such as QObject's destroyed() and
    // deleteLater(). The order is the one moc writes, signals before slots, and callers compare
    // the list in that order.
    for (int k = object.methodOffset(); k < object.methodCount(); ++k) {
        const QMetaMethod method = object.method(k);
        // Whatever is not a signal is shown as a slot, so a method made Q_INVOKABLE would also
        // turn up in the list and fail the comparison.
        const char* kind = method.methodType() == QMetaMethod::Signal ? "signal " : "slot ";
        methods << QString::fromLatin1(kind) + QString::fromLatin1(method.methodSignature());
    }
    return methods;
}

// The common operations are called through a base reference, as by code that knows only
// SignatureStrategy; the two members particular to SignatureStrategy1 are called on the object
// itself.
void checkSigning()
{
    SignatureStrategy1 signer;
    SignatureStrategy& strategy = signer;
    check(strategy.version() == QStringLiteral("A"), "SignatureStrategy1::version()");
    check(strategy.signatureSize() == 8, "SignatureStrategy1::signatureSize()");
    const QString signature = strategy.sign(QStringLiteral("A;SN;1;x;1;1;"));
    // The signed text ends with the separator after which a ledger line carries its signature.
    // lineAuthenticated() takes the two parts separately.
    check(signature.size() == 8 && strategy.lineAuthenticated(QStringLiteral("A;SN;1;x;1;1;"), signature),
          "SignatureStrategy1::sign() and lineAuthenticated()");
    // The second half matters because sign() gives a null string for an empty text: merely
    // comparing that result with the given signature would accept two empty strings as a valid
    // pair.
    check(strategy.sign(QString()).isNull() && !strategy.lineAuthenticated(QString(), QString()),
          "an empty text is not signed");
    check(signer.salt().size() == 32 && signer.inHouseCooking() == signer.salt(), "SignatureStrategy1::salt()");
}

// Needs an existing directory without a ledger or backup file, and an integrity line of 56
// characters. The steps build on each other: each expects the files as the previous one left them,
// so they cannot be reordered freely.
void checkFilesManager(const QString& directory, const QString& integrityLine)
{
    // 56 is the length of the integrity line passed in by main(), and also of the one
    // AccounterWorker creates in checkWorker().
    FilesManager files(56, directory, directory);
    // -1 stands for no ledger at all, since 0 is already the number of the first one,
    // accounting.csv, which carries no digit in its name.
    check(FilesManager::lastCSVOnDisk(directory) == -1 && !files.CSVExists(), "an empty directory has no ledger");
    check(files.createCSVFilename(2) == directory + QStringLiteral("/accounting2.csv"),
          "FilesManager::createCSVFilename()");
    check(files.createNewCSVFile() && files.CSVFilename() == directory + QStringLiteral("/accounting.csv")
              && files.CSVExists() && FilesManager::lastCSVOnDisk(directory) == 0,
          "FilesManager::createNewCSVFile()");
    check(files.openCSV(), "FilesManager::openCSV()");
    // The file now holds "H" and its line feed, 2 bytes, then the 56 characters and their line
    // feed, 57 bytes.
    check(files.writeHeaders(QStringLiteral("H")) && files.writeIntegrityLine(integrityLine),
          "FilesManager::writeHeaders() and writeIntegrityLine()");
    // The order of the operands counts: headers() reads the first line and readCSVLine() is then
    // expected to return the one after it. Both come back without their line feed.
    check(files.headers() == QStringLiteral("H") && files.readCSVLine() == integrityLine,
          "FilesManager::headers() and readCSVLine()");
    check(files.readIntegrityLine() == integrityLine, "FilesManager::readIntegrityLine()");
    // The transaction line takes the place of the integrity line, which then has to be written
    // again behind it. With 63 characters and a line feed it covers all 57 bytes of the old line,
    // so nothing of that line may remain in the content compared below.
    check(files.writeTransactionLine(QStringLiteral("A;a transaction line longer than the integrity line it replaces"))
              && files.writeToCSV(integrityLine),
          "FilesManager::writeTransactionLine() and writeToCSV()");
    // writeError() puts its text into the ledger itself, as a further line; logError(), further
    // down, writes to accounting.errors instead.
    check(files.writeError(QStringLiteral("a report")), "FilesManager::writeError()");
    // The ledger is still open in files while a second QFile reads it, so the lines must have left
    // any buffer of the writer by now. Expected are 2 + 64 + 57 + 9 = 132 bytes.
    check(readAll(files.CSVFilename())
              == "H\nA;a transaction line longer than the integrity line it replaces\n" + integrityLine.toLatin1()
                  + "\na report\n",
          "the ledger file holds the lines where they were written");
    files.closeCSV();
    // After closeCSV() a read does not fail loudly: it gives an empty string.
    check(files.readIntegrityLine().isEmpty(), "FilesManager::closeCSV()");

    // Evaluated left to right, this shows that openBackupFile() creates the file: it is absent
    // before the call and present after it.
    check(!files.backupExists() && files.openBackupFile() && files.backupExists()
              && files.backupFilename() == directory + QStringLiteral("/secureBackup.bin"),
          "FilesManager::openBackupFile()");
    // Starting from 0, the two variables differ from the expected 300 and 7, so a read that
    // reports success without setting them is noticed.
    int total = 0;
    int number = 0;
    check(files.writeBackupValues(300, 7) && files.readBackupValues(total, number) && total == 300 && number == 7,
          "FilesManager::writeBackupValues() and readBackupValues()");
    // The total is passed first but stored last: the third four-byte group is the number,
    // 00000007, and the fourth the total, 0000012c, which is 300 with the high byte first. The
    // hexadecimal literal is split inside that last group; the compiler joins the pieces into 32
    // digits. As with the ledger, the file is read while still open for writing.
    check(readAll(files.backupFilename())
              == QByteArray::fromHex("00a1b2c3000000640000000700000"
                                     "12c"),
          "the backup file's 16 bytes");
    files.closeBackupFile();
    check(!files.writeBackupValues(1, 1), "FilesManager::closeBackupFile()");
    files.logError(QStringLiteral("logged by a host"), QStringLiteral("interfacehost"));
    // Only the end of the entry is compared, because the text before the bracket is not fixed
    // here.
    check(readAll(directory + QStringLiteral("/accounting.errors")).contains(" [ interfacehost ] : logged by a host\n"),
          "FilesManager::logError()");
}

// Uses the worker directly on the calling thread, without the facade. The number and the total
// carry over from one step to the next, so the expected lines depend on the order of the calls.
void checkWorker(const QString& directory)
{
    AccounterWorker worker(directory, directory, QStringLiteral("SN1"), '|', QStringLiteral("Item|Price"));
    // The comparison is exact in both directions: an added signal or slot fails it just as a
    // missing one does.
    check(ownMethods(AccounterWorker::staticMetaObject)
              == QStringList({QStringLiteral("signal transactionRecorded(AccounterWorker::RecordingStatus)"),
                              QStringLiteral("slot recordTransaction(QString,int)")}),
          "AccounterWorker's signal and slot");
    QList<AccounterWorker::RecordingStatus> statuses;
    // Signal and lambda run on the same thread, so the connection is direct and the status is in
    // the list when recordTransaction() returns. No event loop is needed.
    QObject::connect(&worker, &AccounterWorker::transactionRecorded,
                     [&statuses](AccounterWorker::RecordingStatus status) { statuses << status; });
    worker.recordTransaction(QStringLiteral("Espresso|2,50"), 250);
    // An empty text is answered with EmptyTransaction and must leave number and total alone; the
    // transaction line further down shows whether it did.
    worker.recordTransaction(QString(), 0);
    check(
        statuses
            == QList<AccounterWorker::RecordingStatus>({AccounterWorker::Recorded, AccounterWorker::EmptyTransaction}),
        "AccounterWorker::recordTransaction()");
    // The arguments are total first, then number, and match what the one recorded sale left: 250
    // and 1.
    const QString integrity = worker.createIntegrityLine(250, 1);
    check(integrity.size() == 56 && integrity.startsWith(QStringLiteral("INTEGRITY;A;SN1")),
          "AccounterWorker::createIntegrityLine()");
    // Number 2 and total 350 follow from the single recorded sale: 1 + 1 and 250 + 100. The '|' of
    // the input becomes ';' while the comma in the price stays. startsWith() leaves out the
    // signature that ends the line.
    check(worker.createTransactionLine(QStringLiteral("Tea|1,00"), 100)
              .startsWith(QStringLiteral("A;SN1;2;Tea;1,00;100;350;")),
          "AccounterWorker::createTransactionLine()");
    // Recording worked above without this call, so a host need not make it first. Here it meets a
    // directory that already holds the worker's own ledger.
    worker.initAccounter();
    worker.createNewCSV();
    // The ledger in use is accounting.csv, number 0, so the next file gets number 1.
    check(QFile::exists(directory + QStringLiteral("/accounting1.csv")), "AccounterWorker::createNewCSV()");
}

// Nothing here waits for the requests. Each ledger is read only after the block of its object has
// ended, so the checks rely on the destructors of Accounter and AccounterController to see a
// pending record through to the file.
void checkFacade(const QString& directory)
{
    // onTransactionRecorded() has no member pointer above; this list is what holds its name and
    // parameter. The meta-object lists slots whatever their access.
    check(ownMethods(AccounterController::staticMetaObject)
              == QStringList({QStringLiteral("signal transactionRecordRequested(QString,int)"),
                              QStringLiteral("slot onTransactionRecorded(AccounterWorker::RecordingStatus)")}),
          "AccounterController's signal and slot");
    {
        Accounter accounter(directory, directory, QStringLiteral("SN2"), '|', QStringLiteral("Item"));
        accounter.recordTransaction(QStringLiteral("Scone"), 320);
        // For an unknown name indexOfProperty() gives -1, and property() then returns an invalid
        // QMetaProperty, which is why isValid() comes first in the check.
        const QMetaProperty sealTag =
            Accounter::staticMetaObject.property(Accounter::staticMetaObject.indexOfProperty("sealTag"));
        check(sealTag.isValid() && sealTag.hasNotifySignal()
                  && sealTag.notifySignal().name() == QByteArray("sealTagChanged") && accounter.sealTag().isEmpty()
                  && accounter.property("sealTag").toString().isEmpty(),
              "Accounter::sealTag, notified by sealTagChanged(), empty for a ledger that is not sealed");
        {
            // The owner must be declared before the controller. Locals are destroyed in reverse
            // order, so the controller goes first and takes itself off its parent's list; the
            // other way round the parent would delete an object that lives on the stack.
            QObject owner;
            const QString other = directory + QStringLiteral("/controller");
            // The outer Accounter is still alive at this point, so the controller gets a
            // directory, and with it a ledger, of its own.
            AccounterController controller(other, other, QStringLiteral("SN3"), '|', QStringLiteral("Item"), &owner);
            controller.recordTransaction(QStringLiteral("Bun"), 90);
        }
        check(readAll(directory + QStringLiteral("/controller/accounting.csv")).contains(";SN3;1;Bun;90;90;"),
              "AccounterController::recordTransaction()");
    }
    // The first sale gets number 1, and its amount 320 is also the running total.
    check(readAll(directory + QStringLiteral("/accounting.csv")).contains(";SN2;1;Scone;320;320;"),
          "Accounter::recordTransaction()");
    // The whole string is compared, so any change to the version text has to be made here as well.
    check(Accounter::libVersion() == QStringLiteral("Accounting v1.0.2 [Oct 19 2021]"), "Accounter::libVersion()");
}

// The members added since, as a host (or QML, through the properties) uses
// them: the state after start-up, then the statuses of a late listener with
// their reasons, and the state after them.
void checkHostView(const QString& directory)
{
    // The state is asked for right after construction, before any event has been processed, so a
    // host may rely on it without running its event loop first. The directory must hold no earlier
    // ledger, or number and total would not be 0.
    Accounter accounter(directory, directory, QStringLiteral("SN4"), '|', QStringLiteral("Item"));
    check(accounter.isReady() && accounter.error() == Accounter::NoError && accounter.errorString().isEmpty()
              && accounter.transactionNumber() == 0 && accounter.totalTaxable() == 0
              && accounter.holderProcessId() == 0,
          "Accounter's start-up state");
    // A misspelt or removed property gives an invalid QMetaProperty, which is not readable and so
    // fails too. The message is the same for all six names.
    for (const char* name : {"ready", "error", "errorString", "transactionNumber", "totalTaxable", "holderProcessId"}) {
        const QMetaProperty property = accounter.metaObject()->property(accounter.metaObject()->indexOfProperty(name));
        check(property.isReadable() && property.hasNotifySignal(), "a property with its change signal");
    }
    accounter.recordTransaction(QStringLiteral("Bun"), 90);
    // The line feed would split the record over two ledger lines, so this request is to be refused
    // while the one before it stands.
    accounter.recordTransaction(QStringLiteral("Two\nlines"), 90);
    // Both requests are finished before anything is connected below; the listener is therefore
    // late on purpose, and the statuses must have been kept for it.
    check(accounter.waitForFinished(-1), "Accounter::waitForFinished()");
    QStringList heard;
    int numberChanges = 0;
    QObject::connect(&accounter, &Accounter::transactionNumberChanged, [&numberChanges](int) { ++numberChanges; });
    // The getters are read inside the slot, because they have to describe the status being
    // delivered. The refusal has already happened when the first status arrives, yet
    // failureReason() must still be empty for that one.
    QObject::connect(&accounter, &Accounter::transactionFinished, [&](Accounter::Status status, int number, int) {
        heard << QStringLiteral("%1 %2 %3 \"%4\" %5")
                     .arg(int(status))
                     .arg(number)
                     .arg(accounter.transactionNumber())
                     .arg(accounter.failureReason())
                     .arg(accounter.failureError());
    });
    // This pass over the events has to deliver both kept statuses, in the order of the requests.
    QCoreApplication::processEvents();
    // Each entry reads: status, number of the request, transactionNumber() at that moment, reason,
    // error. The recorded sale gives 0 with number 1. The refused one gives 3 with number 0, as it
    // used none, while transactionNumber() stays at 1 and failureError() at 0.
    check(heard
              == QStringList({QStringLiteral("0 1 1 \"\" 0"),
                              QStringLiteral("3 0 1 \"request to record a transaction containing a line feed\" 0")}),
          "transactionFinished() after a late connect, with failureReason() and failureError()");
    // The change signal was connected after the sale had been recorded and is still heard once, so
    // it comes with the statuses and not at the time of writing. The refused request adds neither
    // a second change nor its 90 to the total.
    check(numberChanges == 1 && accounter.property("transactionNumber").toInt() == 1
              && accounter.property("totalTaxable").toInt() == 90,
          "the properties after the statuses");
}

} // namespace

// The application object lives longer than every object the checks create, as those are local to
// the functions called below. Exit status 2 means wrong usage, 1 a failed check.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: interfacehost WORK_DIRECTORY\n");
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    // mkpath() also succeeds for directories that exist, but leftovers of an earlier run do not
    // pass: the checks expect no ledger at first, so each run needs a fresh work directory.
    for (const char* name : {"files", "worker", "facade", "facade/controller", "hostview"})
        QDir().mkpath(work + QLatin1Char('/') + QLatin1String(name));

    // First, so that the process's error log is the one in files/.
    checkFilesManager(work + QStringLiteral("/files"), QString(56, QLatin1Char('i')));
    checkSigning();
    checkWorker(work + QStringLiteral("/worker"));
    checkFacade(work + QStringLiteral("/facade"));
    checkHostView(work + QStringLiteral("/hostview"));
    if (failures == 0)
        std::printf("every member of the released interface was called and did its work\n");
    // The count is reduced to 0 or 1: POSIX passes on only the low eight bits of an exit status,
    // so 256 failures would look like success.
    return failures == 0 ? 0 : 1;
}
