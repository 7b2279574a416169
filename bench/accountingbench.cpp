// Measures what recording a transaction costs through Accounter, side by side
// in one run with what the same writes and syncs cost on their own and with
// what SQLite costs for the same durable record, and prints one table.
//
//   accountingbench [options]          the whole table (see --help)
//   accountingbench record DIR N       N transactions into DIR, nothing printed
//                                      (run under callgrind by bench/run)
//   accountingbench memory DIR N1 N2   peak resident KiB after N1 and N2
//                                      transactions into DIR (run as a child,
//                                      so earlier measurements leave no trace)

#include <accounter.h>
#include <filesmanager.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// One sale, the same for every contender.
const QString serialNumber = QStringLiteral("SN-0042");
// Parts the fields of both rawHeaders and sampleSale, three in each. The floor's own lines are
// written with semicolons, as formatTransactionLine() spells out.
constexpr char separator = '|';
const QString rawHeaders = QStringLiteral("Item|Quantity|Unit price");
const QString sampleSale = QStringLiteral("Espresso|3|2,50");
// In hundredths, as formatIntegrityLine() shows by splitting the total at 100: 3 times 2,50 is
// 7,50, hence 750.
constexpr int sampleAmount = 750;

const QString backupFileName = QStringLiteral("secureBackup.bin");
constexpr int integrityLineBytes = LedgerFormat::integrityLineSize + 1; // with its line feed
// Four big-endian 32-bit words. The floor keeps its transaction number at byte 8 and its total at
// byte 12.
constexpr int backupBytes = 16;

// Ends the process with status 1 on the spot, without unwinding the stack, so callers need no
// error path after it. In the memory child that status is what tells measurePeakMemory() that the
// run failed.
[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "accountingbench: %s\n", what.toLocal8Bit().constData());
    std::exit(1);
}

// Goes to stderr, because stdout carries the result: the table, or the two figures a memory child
// prints for its parent.
void progress(const QString& what)
{
    std::fprintf(stderr, "  %s\n", what.toLocal8Bit().constData());
}

double secondsSince(Clock::time_point start)
{
    // The clock is a steady one, so a correction of the system time during a run cannot shorten or
    // stretch a measurement.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

QString subdirectory(const QString& base, const QString& name)
{
    // The name may hold several levels, such as "0/floor": mkpath() creates the missing parents
    // and also succeeds when the directory exists, so asking again for the same path is harmless.
    const QString path = base + QLatin1Char('/') + name;
    if (!QDir().mkpath(path))
        fail(QStringLiteral("cannot create %1").arg(path));
    return path;
}

// An Accounter's two directories inside one run directory.
struct AccounterDirectories
{
    // Creates both directories on disk, so whoever builds one of these before starting a clock
    // keeps that work out of the measured time.
    explicit AccounterDirectories(const QString& base)
        : ledger(subdirectory(base, QStringLiteral("ledger")))
        , backup(subdirectory(base, QStringLiteral("backup")))
    {
    }
    QString ledger;
    QString backup;
};

// ---------------------------------------------------------------- Accounter

// Construct, hand over N transactions, destroy: the destructor returns only
// once every transaction handed over is recorded and synced, so this is the
// time to record them all durably, start-up and shut-down included.
double secondsToRecordThroughAccounter(const AccounterDirectories& directories, int transactions)
{
    // The inner block ends the Accounter's life before the clock is read again. Without it the
    // elapsed time would be computed first and the destructor would run afterwards, which would
    // time little more than the handing over.
    const Clock::time_point start = Clock::now();
    {
        Accounter accounter(directories.ledger, directories.backup, serialNumber, separator, rawHeaders);
        for (int i = 0; i < transactions; ++i)
            accounter.recordTransaction(sampleSale, sampleAmount);
    }
    return secondsSince(start);
}

// ----------------------------------------------------------- storage floor

void putBigEndian(char* bytes, std::uint32_t value)
{
    // Shifting makes the byte order independent of the machine's own. Each cast keeps the low
    // eight bits: 750 is 0x000002EE and is stored as 00 00 02 EE.
    bytes[0] = static_cast<char>(value >> 24);
    bytes[1] = static_cast<char>(value >> 16);
    bytes[2] = static_cast<char>(value >> 8);
    bytes[3] = static_cast<char>(value);
}

std::uint32_t getBigEndian(const char* bytes)
{
    // The step through unsigned char matters where char is signed: the byte EE would otherwise
    // widen to FFFFFFEE and its set bits would overwrite the higher bytes in the OR below.
    const auto byte = [bytes](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

bool writeAllAt(int fd, const char* bytes, size_t size, off_t offset)
{
    // One call, no retry: a short write counts as a failure just as an error does. pwrite() leaves
    // the file offset alone, so the callers track positions themselves.
    return ::pwrite(fd, bytes, size, offset) == static_cast<ssize_t>(size);
}

// The storage floor: the reads, writes and syncs one transaction costs, made
// with plain system calls and nothing else (no signing, no checks, no
// queue, no thread). The lines have the library's sizes, not its signatures.
class PosixLedgerWriter
{
public:
    explicit PosixLedgerWriter(const AccounterDirectories& directories)
    {
        // Both files must be open before the size is looked at, since starting a ledger writes to
        // both and resuming one reads the backup. A size of zero means a new ledger; otherwise an
        // earlier round left one here, and its counters are carried on.
        ledgerFd = openFile(directories.ledger + QStringLiteral("/accounting.csv"));
        backupFd = openFile(directories.backup + QLatin1Char('/') + backupFileName);
        ledgerSize = ::lseek(ledgerFd, 0, SEEK_END);
        if (ledgerSize == 0)
            startLedger();
        else
            resumeCounters();
    }

    ~PosixLedgerWriter()
    {
        ::close(ledgerFd);
        ::close(backupFd);
    }

    // A copy would own the same two descriptors, and the second destructor would close them again.
    PosixLedgerWriter(const PosixLedgerWriter&) = delete;
    PosixLedgerWriter& operator=(const PosixLedgerWriter&) = delete;

    // Replaces the integrity line at the end of the file by the transaction line and puts a new
    // integrity line after it. The file therefore grows by exactly the transaction line, and an
    // integrity line is again the last thing in it.
    bool record(int taxableAmount)
    {
        char lastLine[integrityLineBytes];
        // Stands for the read that a transaction costs. The length is checked but the content is
        // not used, because the floor verifies nothing.
        if (::pread(ledgerFd, lastLine, sizeof lastLine, ledgerSize - integrityLineBytes) != integrityLineBytes)
            return false;
        ++transactionNumber;
        totalTaxable += taxableAmount;

        // Where the old integrity line begins. If the file has 1000 bytes and that line takes 57,
        // the transaction line goes to offset 943.
        const off_t lineOffset = ledgerSize - integrityLineBytes;
        char line[128];
        const int lineSize = formatTransactionLine(line, sizeof line, taxableAmount);
        char integrity[128];
        // The length must match exactly: the next call finds this line by stepping back
        // integrityLineBytes from the end, so a longer or shorter one would make it overwrite the
        // wrong bytes.
        if (formatIntegrityLine(integrity, sizeof integrity) != integrityLineBytes)
            return false;

        // The chain fixes the order and stops at the first failure: backup written and synced,
        // transaction line written and synced, integrity line written and synced. These are the
        // three syncs per transaction that the table's first heading mentions.
        const bool written = writeBackup() && writeAllAt(ledgerFd, line, lineSize, lineOffset)
            && ::fsync(ledgerFd) == 0 && writeAllAt(ledgerFd, integrity, integrityLineBytes, lineOffset + lineSize)
            && ::fsync(ledgerFd) == 0;
        ledgerSize = lineOffset + lineSize + integrityLineBytes;
        return written;
    }

private:
    static int openFile(const QString& path)
    {
        // There is no O_TRUNC: the rounds come back to the same files, and the constructor needs
        // their content to carry on from the last one.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd == -1)
            fail(QStringLiteral("cannot open %1").arg(path));
        return fd;
    }

    // Needs an empty ledger and counters still at zero. It leaves the file in the state record()
    // relies on: a header followed by one integrity line of the fixed length.
    void startLedger()
    {
        const QByteArray header = LedgerFormat::composeHeaderLine(rawHeaders, separator).toUtf8() + '\n';
        char integrity[128];
        if (formatIntegrityLine(integrity, sizeof integrity) != integrityLineBytes
            || !writeAllAt(ledgerFd, header.constData(), header.size(), 0)
            || !writeAllAt(ledgerFd, integrity, integrityLineBytes, header.size()) || !writeBackup()
            || ::fsync(ledgerFd) != 0)
            fail(QStringLiteral("cannot start the storage floor's ledger"));
        ledgerSize = header.size() + integrityLineBytes;
    }

    // Reads the offsets that writeBackup() fills. The counters have to continue from round to
    // round, or the lines appended to a grown ledger would start again at number 1.
    void resumeCounters()
    {
        char backup[backupBytes];
        if (::pread(backupFd, backup, sizeof backup, 0) != backupBytes)
            fail(QStringLiteral("cannot read the storage floor's backup file"));
        transactionNumber = static_cast<int>(getBigEndian(backup + 8));
        totalTaxable = static_cast<int>(getBigEndian(backup + 12));
    }

    // Overwrites the same 16 bytes from offset 0 each time, so the backup file never grows. The
    // sync belongs to the result: bytes written but not synced count as a failure.
    bool writeBackup()
    {
        char backup[backupBytes];
        putBigEndian(backup, 10597059);
        putBigEndian(backup + 4, 100);
        putBigEndian(backup + 8, static_cast<std::uint32_t>(transactionNumber));
        putBigEndian(backup + 12, static_cast<std::uint32_t>(totalTaxable));
        return writeAllAt(backupFd, backup, sizeof backup, 0) && ::fsync(backupFd) == 0;
    }

    // A stand-in for the signature, so each line differs like a signed one.
    unsigned signatureStandIn() const { return static_cast<unsigned>(transactionNumber) * 2654435761u; }

    // Returns the length without the terminating null but with the line feed, which is exactly the
    // number of bytes to write. Even with every number at its longest the line stays well below
    // the callers' 128 bytes.
    int formatTransactionLine(char* line, size_t capacity, int taxableAmount) const
    {
        return std::snprintf(line, capacity, "A;SN-0042;%d;Espresso;3;2,50;%d;%d;%08x\n", transactionNumber,
                             taxableAmount, totalTaxable, signatureStandIn());
    }

    // Every field has a fixed width, so the line is 57 bytes with its line feed whatever the
    // counters are. The remainders keep large numbers from widening it: the count is cut to seven
    // digits and the whole units to eight. Three sales, a total of 2250, print as 22 padded to
    // eight places, then ",50".
    int formatIntegrityLine(char* line, size_t capacity) const
    {
        return std::snprintf(line, capacity, "INTEGRITY;A;%-15s;%7d;%8d,%02d;%08x\n", "SN-0042",
                      transactionNumber % 10000000, totalTaxable / 100 % 100000000, totalTaxable % 100,
                      signatureStandIn());
    }

    int ledgerFd = -1;
    int backupFd = -1;
    // Tracked in memory after the constructor's lseek(), so record() spends no system call on
    // asking for it. This holds as long as nothing else writes to the file.
    off_t ledgerSize = 0;
    int transactionNumber = 0;
    int totalTaxable = 0;
};

// Opened and closed around the transactions, as the Accounter is.
double secondsToRecordThroughFloor(const AccounterDirectories& directories, int transactions)
{
    const Clock::time_point start = Clock::now();
    PosixLedgerWriter writer(directories);
    for (int i = 0; i < transactions; ++i) {
        // Stops the whole run at the first failure, since a round with missing writes would show
        // up as a floor that is too fast.
        if (!writer.record(sampleAmount))
            fail(QStringLiteral("the storage floor's write failed"));
    }
    return secondsSince(start);
}

// ------------------------------------------------------------------ SQLite

// The peer: one database transaction per ledger transaction, inserting the
// line and updating a counters row, with every commit synced.
class SqliteLedger
{
public:
    // Sets up in a fixed order: the journal and sync modes before any transaction is recorded, the
    // tables before the statements, because preparing a statement looks up the tables it names.
    // Every step can be repeated on an existing file, so a later round reopens the database and
    // adds to its rows.
    SqliteLedger(const QString& path, const char* journalMode)
    {
        if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
            failWith("open");
        execute(std::string("PRAGMA journal_mode=") + journalMode);
        execute("PRAGMA synchronous=FULL");
        execute("CREATE TABLE IF NOT EXISTS ledger(number INTEGER PRIMARY KEY, line TEXT NOT NULL,"
                " amount INTEGER NOT NULL, total INTEGER NOT NULL)");
        execute("CREATE TABLE IF NOT EXISTS counters(id INTEGER PRIMARY KEY, number INTEGER NOT NULL,"
                " total INTEGER NOT NULL)");
        // The single row that both prepared statements address by id 1. Without it the subquery
        // for the total would yield NULL and the insert would break the NOT NULL rule. OR IGNORE
        // keeps the counters of an earlier round.
        execute("INSERT OR IGNORE INTO counters VALUES(1, 0, 0)");
        // IMMEDIATE takes the write lock at the start instead of at the first insert.
        begin = prepare("BEGIN IMMEDIATE");
        // Works out the running total from the counters as they stood before this sale, so it has
        // to run before updateCounters. With 1500 in the counters, a sale of 750 stores the row
        // with total 2250, and the update then brings the counters to 2250 as well. SQLite assigns
        // the row's number itself, as the column is an integer primary key.
        insertLine = prepare("INSERT INTO ledger(line, amount, total)"
                             " VALUES(?1, ?2, (SELECT total FROM counters WHERE id = 1) + ?2)");
        updateCounters = prepare("UPDATE counters SET number = number + 1, total = total + ?1 WHERE id = 1");
        commit = prepare("COMMIT");
    }

    ~SqliteLedger()
    {
        // Statements go first: sqlite3_close() refuses to close a connection that still has
        // unfinalized ones.
        for (sqlite3_stmt* statement : {begin, insertLine, updateCounters, commit})
            sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    SqliteLedger(const SqliteLedger&) = delete;
    SqliteLedger& operator=(const SqliteLedger&) = delete;

    // One full transaction per call: begin, insert, update, commit. It returns once the commit has
    // gone through, so every sale pays for its own sync and none are batched.
    void record(const QString& rawLine, int taxableAmount)
    {
        const QByteArray line = rawLine.toUtf8();
        step(begin);
        // The size is in bytes of UTF-8, not in characters. SQLITE_TRANSIENT has SQLite take its
        // own copy, so the binding does not depend on how long the local array lives.
        sqlite3_bind_text(insertLine, 1, line.constData(), line.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int(insertLine, 2, taxableAmount);
        step(insertLine);
        sqlite3_bind_int(updateCounters, 1, taxableAmount);
        step(updateCounters);
        step(commit);
    }

private:
    [[noreturn]] void failWith(const char* what)
    {
        fail(QStringLiteral("SQLite %1: %2").arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db))));
    }

    void execute(const std::string& sql)
    {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            failWith(sql.c_str());
    }

    sqlite3_stmt* prepare(const char* sql)
    {
        // The length of -1 means the text runs to its null. Each statement is compiled once per
        // opened ledger, so the recording loop pays for execution and not for parsing SQL.
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            failWith(sql);
        return statement;
    }

    void step(sqlite3_stmt* statement)
    {
        // None of the four statements returns rows, so SQLITE_DONE is the one result that means
        // success. The reset afterwards makes the statement ready to be bound and run again;
        // binding to one that is still active fails.
        if (sqlite3_step(statement) != SQLITE_DONE)
            failWith("step");
        sqlite3_reset(statement);
    }

    sqlite3* db = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* insertLine = nullptr;
    sqlite3_stmt* updateCounters = nullptr;
    sqlite3_stmt* commit = nullptr;
};

double secondsToRecordThroughSqlite(const QString& path, const char* journalMode, int transactions)
{
    // Started before the database is opened, so opening it, checking the tables and preparing the
    // statements are part of the figure, as start-up is for the other contenders.
    const Clock::time_point start = Clock::now();
    SqliteLedger ledger(path, journalMode);
    for (int i = 0; i < transactions; ++i)
        ledger.record(sampleSale, sampleAmount);
    return secondsSince(start);
}

// ------------------------------------------------ side by side on one disk

double percentile(std::vector<double> samples, double fraction)
{
    // Guards the size minus one below, which would wrap round to a huge number for an empty list.
    if (samples.empty())
        return 0;
    // Picks the nearest rank and never interpolates. For 10000 samples and 0.99 it is 0.99 × 9999
    // + 0.5 = 9899.51, hence index 9899. For an even count the median is the upper of the two
    // middle values: 32 samples give index 16.
    const size_t rank = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    // Puts the wanted element in its sorted place without sorting the rest. It reorders the list,
    // which is why the samples come in by value and the callers keep theirs in round order for
    // medianRatio().
    std::nth_element(samples.begin(), samples.begin() + rank, samples.end());
    return samples[rank];
}

double median(const std::vector<double>& samples)
{
    return percentile(samples, 0.5);
}

// The median of the round-by-round ratios: each ratio compares two runs made
// moments apart, so a burst from a neighbour spoils one round, not the figure.
double medianRatio(const std::vector<double>& numerators, const std::vector<double>& denominators)
{
    std::vector<double> ratios;
    // Pairs the values by round. Rates of 900, 450 and 880 against 1000, 500 and 1000 give 0.9,
    // 0.9 and 0.88, so the median is 0.9 although the second round ran at half speed for both.
    for (size_t round = 0; round < numerators.size() && round < denominators.size(); ++round)
        ratios.push_back(numerators[round] / denominators[round]);
    return median(ratios);
}

// Where a file lands on the disk shows in its sync times: two contenders
// writing alike into files of their own differ by a few percent, the same
// way in every round. Each contender therefore keeps several sets of files
// and takes the next set in each round, so that placement evens out over
// the run instead of favouring one of them.
constexpr int placements = 8;

// Known by its place in the list alone: measureOnStorage() reads the results back by the index at
// which it put the contender in.
struct Contender
{
    // Returns the seconds taken to record that many transactions into the files of that placement.
    std::function<double(int transactions, int placement)> secondsFor;
    std::vector<double> rates{}; // transactions per second, one per round
};

// The order of the contenders in one round. A contender leaves work behind
// on the disk (a journal to check-point, caches to write back) that slows
// whichever runs next, and a plain rotation keeps every contender behind
// the same one in every round. These rounds follow a Williams design: over
// every count rounds (twice that for an odd count) each contender runs in
// every position once and right after each other contender once.
std::vector<int> orderOfRound(int round, int count)
{
    // The first order zigzags between the low and the high end, and each round shifts it by one.
    // Four contenders run as 0 1 3 2, then 1 2 0 3, then 2 3 1 0, then 3 0 2 1: each of the twelve
    // ordered pairs of neighbours occurs once.
    std::vector<int> order;
    for (int k = 0, low = 1, high = count - 1; k < count; ++k) {
        const int first = k == 0 ? 0 : k % 2 == 1 ? low++ : high--; // 0, 1, n-1, 2, n-2, ...
        order.push_back((first + round) % count);
    }
    // With an odd count the shifted orders alone do not balance who follows whom, so every second
    // block of rounds runs backwards. For three contenders rounds 0 to 2 run 0 1 2, 1 2 0 and 2 0
    // 1, and rounds 3 to 5 run the same orders reversed.
    if (count % 2 == 1 && round / count % 2 == 1)
        std::reverse(order.begin(), order.end());
    return order;
}

// Many short rounds interleave the contenders, so that a neighbour's burst
// on a shared machine lands on all of them alike. Each contender first runs
// a few untimed transactions in each of its placements, creating its files.
void runSideBySide(std::vector<Contender>& contenders, int transactions, int rounds)
{
    for (Contender& contender : contenders) {
        // The times are dropped, so creating files, headers and tables does not count in any rate.
        // Every timed round then finds existing files to resume.
        for (int placement = 0; placement < placements; ++placement)
            contender.secondsFor(20, placement);
    }
    const int count = static_cast<int>(contenders.size());
    for (int round = 0; round < rounds; ++round) {
        // Four contenders keep one placement for four rounds, so 32 rounds visit each of the eight
        // once. Two contenders change after two rounds and go through all eight twice. A number of
        // rounds that does not fill whole cycles leaves some placements measured more often than
        // others.
        const int placement = round / count % placements; // each placement through all orders
        for (const int k : orderOfRound(round, count)) {
            Contender& contender = contenders[size_t(k)];
            // Appended once per round for each contender, whatever its position in the order. So
            // index r means the same round in every list, which medianRatio() depends on.
            contender.rates.push_back(transactions / contender.secondsFor(transactions, placement));
        }
        if ((round + 1) % 5 == 0 || round + 1 == rounds)
            progress(QStringLiteral("round %1 of %2").arg(round + 1).arg(rounds));
    }
}

// Medians over the rounds, in transactions per second, and the medians of
// the round-by-round ratios of the Accounter's rate to each other's.
struct StorageRates
{
    // Everything starts at zero, and the SQLite figures stay there when the peer is not measured.
    double accounter = 0;
    double floor = 0;
    double sqliteWal = 0;
    double sqliteRollback = 0;
    // Not the quotient of the two medians above, so dividing the printed rates may give a slightly
    // different number.
    double accounterToFloor = 0;
    double accounterToSqliteWal = 0;
    double accounterToSqliteRollback = 0;
    int rounds = 0;
    int transactions = 0;
};

// Each contender's files of one placement, under base/<placement>/.
std::vector<AccounterDirectories> directoriesPerPlacement(const QString& base, const QString& name)
{
    std::vector<AccounterDirectories> directories;
    // The index in the list is the placement number. All directories are created here, before any
    // clock runs.
    for (int placement = 0; placement < placements; ++placement)
        directories.emplace_back(subdirectory(base, QStringLiteral("%1/%2").arg(placement).arg(name)));
    return directories;
}

// Builds the contenders, has them run side by side and condenses their per-round rates. The
// Accounter and the floor always take part; the two SQLite variants join when withPeer is set.
StorageRates measureOnStorage(const QString& base, int transactions, int rounds, bool withPeer)
{
    const std::vector<AccounterDirectories> accounter = directoriesPerPlacement(base, QStringLiteral("accounter"));
    const std::vector<AccounterDirectories> floor = directoriesPerPlacement(base, QStringLiteral("floor"));
    // Names a file without creating its directory. It relies on directoriesPerPlacement() having
    // made base/<placement> above, since SQLite creates the database file but not its parent.
    const auto peerPath = [&base](int placement, const char* name) {
        return QStringLiteral("%1/%2/%3").arg(base).arg(placement).arg(QLatin1String(name));
    };

    // The order is fixed: 0 is the Accounter, 1 the floor, 2 SQLite with WAL, 3 SQLite with the
    // rollback journal, and the results are read by these indices. The lambdas hold references to
    // locals of this function, which is sound because they are last called in runSideBySide().
    std::vector<Contender> contenders = {
        {[&](int n, int p) { return secondsToRecordThroughAccounter(accounter[size_t(p)], n); }},
        {[&](int n, int p) { return secondsToRecordThroughFloor(floor[size_t(p)], n); }},
    };
    if (withPeer) {
        contenders.push_back(
            {[&](int n, int p) { return secondsToRecordThroughSqlite(peerPath(p, "peer-wal.db"), "WAL", n); }});
        contenders.push_back({[&](int n, int p) {
            return secondsToRecordThroughSqlite(peerPath(p, "peer-rollback.db"), "DELETE", n);
        }});
    }
    runSideBySide(contenders, transactions, rounds);

    StorageRates rates;
    rates.rounds = rounds;
    rates.transactions = transactions;
    rates.accounter = median(contenders[0].rates);
    rates.floor = median(contenders[1].rates);
    rates.accounterToFloor = medianRatio(contenders[0].rates, contenders[1].rates);
    if (withPeer) {
        rates.sqliteWal = median(contenders[2].rates);
        rates.sqliteRollback = median(contenders[3].rates);
        rates.accounterToSqliteWal = medianRatio(contenders[0].rates, contenders[2].rates);
        rates.accounterToSqliteRollback = medianRatio(contenders[0].rates, contenders[3].rates);
    }
    return rates;
}

// ------------------------------------------------------ host-thread calls

struct CallTimes
{
    double medianNs = 0;
    double p99Ns = 0;
    int calls = 0;
    double intervalUs = 0;
};

// One call per 100 µs, whatever the disk, so that the figure does not follow
// the disk's speed through the pace; faster when a transaction takes less
// than three times that, so the worker never idles.
std::chrono::microseconds hostCallInterval(double transactionsPerSecond)
{
    // At 500 transactions per second one takes 2000 µs and a third is 666, cut to 100. At 5000 it
    // takes 200 µs, so the interval becomes 66. Beyond about 33000 the lower limit of 10 µs
    // applies.
    const long thirdOfTransaction = static_cast<long>(1e6 / transactionsPerSecond / 3);
    return std::chrono::microseconds(std::clamp<long>(thirdOfTransaction, 10, 100));
}

// The host calls at a steady pace faster than the worker records, so every
// call after the first finds the worker busy with storage.
CallTimes measureHostCalls(const QString& base, int calls, std::chrono::microseconds interval)
{
    const AccounterDirectories directories(subdirectory(base, QStringLiteral("host")));
    std::vector<double> durations;
    // Reserved in advance so that growing the list does not disturb the pace between calls.
    durations.reserve(calls);
    {
        Accounter accounter(directories.ledger, directories.backup, serialNumber, separator, rawHeaders);
        Clock::time_point next = Clock::now();
        for (int i = 0; i < calls; ++i) {
            // Counts from the previous deadline and not from the present time, so one late wake-up
            // does not shift all later calls. After a delay sleep_until() returns at once until
            // the pace is caught up.
            next += interval;
            std::this_thread::sleep_until(next);
            // Read after the sleep, so the duration covers the call alone. The result is stored
            // after the second reading for the same reason.
            const Clock::time_point start = Clock::now();
            accounter.recordTransaction(sampleSale, sampleAmount);
            const Clock::time_point end = Clock::now();
            durations.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    }
    // By now the block above has destroyed the Accounter, which waits for its backlog, so the
    // worker no longer uses the disk when the next measurement starts.
    CallTimes times;
    times.medianNs = percentile(durations, 0.5);
    times.p99Ns = percentile(durations, 0.99);
    times.calls = calls;
    times.intervalUs = static_cast<double>(interval.count());
    return times;
}

// ---------------------------------------------------------------- start-up

struct LedgerShape
{
    // Serves as the label in the table and as part of the directory name, so it has to differ
    // between shapes.
    QString name;
    // Applies to the newest file; the ones before it get smallLedgerBytes.
    qint64 lastFileBytes;
    int files;
};

bool writeFileAt(QFile& file, qint64 offset, const QByteArray& bytes)
{
    return file.seek(offset) && file.write(bytes) == bytes.size();
}

// Also the limit between the two kinds of file: up to this size a ledger consists of real lines
// throughout, above it the middle is a hole.
constexpr qint64 smallLedgerBytes = 1000;

// Both counters are taken over and carried forward, so a following file continues the numbering
// and the total of the one before. The header is included even when no transaction fits after it.
QByteArray signedLinesUpTo(qint64 bytes, SignatureStrategy& signer, int& totalTaxable, int& transactionNumber)
{
    QByteArray content = LedgerFormat::composeHeaderLine(rawHeaders, separator).toUtf8() + '\n';
    for (;;) {
        const QByteArray line = LedgerFormat::composeTransactionLine(signer, serialNumber, transactionNumber + 1,
                                                                     sampleSale, separator, sampleAmount,
                                                                     totalTaxable + sampleAmount)
                                    .toUtf8()
            + '\n';
        // Tested before the counters move, so the line that no longer fits leaves no trace and its
        // number goes to the first line of the next file.
        if (content.size() + line.size() > bytes)
            return content;
        content += line;
        ++transactionNumber;
        totalTaxable += sampleAmount;
    }
}

// A ledger file as the library leaves it: header, signed transaction lines
// and, on a line of its own, the integrity line of the counters; about
// bytes long. A large one is sparse: a hole, ended by a line feed, stands
// between the transaction lines and the integrity line, so the file ends as
// a healthy ledger does and start-up finds what it looks for.
void writeLedgerFile(const QString& path, qint64 bytes, int& totalTaxable, int& transactionNumber)
{
    SignatureStrategy1 signer;
    // Leaves room for the integrity line, so a small file ends at or just below its size: of 1000
    // bytes, 943 remain for header and transactions. A large file gets the same short beginning.
    const QByteArray content = signedLinesUpTo(std::min(bytes, smallLedgerBytes) - integrityLineBytes, signer,
                                               totalTaxable, transactionNumber);
    // Has to come after the transaction lines, because composing those advances the counters that
    // this line sums up.
    const QByteArray integrity =
        LedgerFormat::composeIntegrityLine(signer, serialNumber, totalTaxable, transactionNumber).toUtf8() + '\n';

    const bool sparse = bytes > smallLedgerBytes;
    QFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && writeFileAt(file, 0, content);
    if (sparse) {
        // For 100,000,000 bytes and a line of 57, the integrity line starts at 99,999,943 and the
        // line feed before it sits at 99,999,942. Resizing to that point makes the hole, which
        // reads as zeros and costs hardly any disk space or time where the file system supports
        // sparse files.
        const qint64 integrityOffset = bytes - integrity.size();
        written = written && file.resize(integrityOffset - 1) && writeFileAt(file, integrityOffset - 1, "\n")
            && writeFileAt(file, integrityOffset, integrity);
    } else {
        written = written && writeFileAt(file, content.size(), integrity);
    }
    if (!written)
        fail(QStringLiteral("cannot write %1").arg(path));
}

// Takes the counters as they stand after the newest ledger file, so backup and ledger agree. The
// library's own encoding is used, since the Accounter is what reads this file.
void writeBackupFile(const QString& directory, int totalTaxable, int transactionNumber)
{
    QFile file(directory + QLatin1Char('/') + backupFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !writeFileAt(file, 0, FilesManager::encodeBackupValues(totalTaxable, transactionNumber)))
        fail(QStringLiteral("cannot write %1").arg(file.fileName()));
}

// Older files are small; the newest one, the one the Accounter opens, has
// the shape's size.
void writeLedgerDirectories(const AccounterDirectories& directories, const LedgerShape& shape)
{
    // Shared by all the files, which are written from oldest to newest: each continues where the
    // last one stopped, and the final values go into the backup.
    int totalTaxable = 0;
    int transactionNumber = 0;
    for (int index = 0; index < shape.files; ++index) {
        const bool newest = index == shape.files - 1;
        writeLedgerFile(directories.ledger + QLatin1Char('/') + FilesManager::ledgerFileName(index),
                        newest ? shape.lastFileBytes : smallLedgerBytes, totalTaxable, transactionNumber);
    }
    writeBackupFile(directories.backup, totalTaxable, transactionNumber);
}

// The constructor alone; the destructor, which only stops an idle thread, is
// left out. The median of several, the first one untimed.
double medianConstructorSeconds(const AccounterDirectories& directories, int repeats)
{
    std::vector<double> durations;
    // Runs once more than repeats: 15 repeats make 16 constructions, of which the first is
    // discarded below.
    for (int i = 0; i <= repeats; ++i) {
        const Clock::time_point start = Clock::now();
        // On the heap, so that the clock can be read between construction and destruction. The
        // delete comes before the next round, so there is never more than one Accounter on these
        // directories.
        auto* accounter = new Accounter(directories.ledger, directories.backup, serialNumber, separator, rawHeaders);
        const Clock::time_point end = Clock::now();
        delete accounter;
        if (i > 0)
            durations.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    return percentile(durations, 0.5) / 1e9;
}

// Returns one figure per shape in the order of the shapes, which addStartUpRows() relies on to
// match them up. The ledgers are written before the timing starts.
std::vector<double> measureStartUp(const QString& base, const std::vector<LedgerShape>& shapes, int repeats)
{
    std::vector<double> seconds;
    for (const LedgerShape& shape : shapes) {
        const AccounterDirectories directories(subdirectory(base, QStringLiteral("startup-") + shape.name));
        writeLedgerDirectories(directories, shape);
        seconds.push_back(medianConstructorSeconds(directories, repeats));
    }
    return seconds;
}

// ------------------------------------------------------------------ memory

long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // VmHWM is the kernel's high-water mark of resident memory and does not fall when memory
        // is freed. strtol() skips the blanks and stops at the unit, so "VmHWM:  5120 kB" gives
        // 5120. If the line is missing the result is -1.
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// How many transactions the worker has recorded, read from the counters it
// syncs to the backup file after each one.
class RecordedCounter
{
public:
    explicit RecordedCounter(const QString& backupDirectory)
        : path(QFile::encodeName(backupDirectory + QLatin1Char('/') + backupFileName))
    {
    }

    // Opens the file afresh for each reading and reports -1 when it is missing, short or does not
    // decode as valid. The caller then treats the reading as no progress and tries again.
    int recorded() const
    {
        char bytes[backupBytes];
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        const bool complete = fd != -1 && ::pread(fd, bytes, sizeof bytes, 0) == backupBytes;
        if (fd != -1)
            ::close(fd);
        int totalTaxable = 0;
        int transactionNumber = 0;
        if (!complete
            || FilesManager::decodeBackupValues(QByteArray(bytes, sizeof bytes), totalTaxable, transactionNumber)
                != FilesManager::BackupContent::Valid)
            return -1;
        return transactionNumber;
    }

private:
    // Converted once in the constructor, because recorded() is called about every half millisecond
    // while the worker is being fed.
    QByteArray path;
};

// Hands over transactions until target have been recorded, never more than
// backlog ahead of the worker, so the queue stays the same size from the
// first thousand transactions to the millionth and only what the library
// keeps per transaction could grow. Runs the host's event loop meanwhile, as
// a Qt host does: the worker's status replies are queued to this thread and
// would otherwise pile up here, one per transaction.
void feedWithBoundedBacklog(Accounter& accounter, const RecordedCounter& counter, int& handedOver, int target)
{
    // With nothing recorded yet, 1000 transactions are handed over. Once 400 are recorded the
    // limit moves to 1400, and 400 more follow.
    constexpr int backlog = 1000;
    constexpr auto stallLimit = std::chrono::seconds(30);
    // A backup file that cannot be read yet counts as zero recorded.
    int recorded = std::max(0, counter.recorded());
    Clock::time_point lastProgress = Clock::now();
    while (recorded < target) {
        const int limit = std::min(target, recorded + backlog);
        // handedOver belongs to the caller and lives on between calls, so the second call tops up
        // from where the first one ended.
        for (; handedOver < limit; ++handedOver)
            accounter.recordTransaction(sampleSale, sampleAmount);
        QCoreApplication::processEvents();
        // Keeps the polling from taking a whole processor and from reading the backup file without
        // pause.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        const int now = counter.recorded();
        if (now > recorded) {
            recorded = now;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > stallLimit) {
            fail(QStringLiteral("the worker stopped recording at transaction %1").arg(recorded));
        }
    }
    // Delivers the replies that came in during the last pause, so they are not still waiting when
    // the caller reads the memory.
    QCoreApplication::processEvents();
}

int runMemoryChild(const QString& base, int smallCount, int largeCount)
{
    const AccounterDirectories directories(base);
    const RecordedCounter counter(directories.backup);
    Accounter accounter(directories.ledger, directories.backup, serialNumber, separator, rawHeaders);
    // Counts from zero, while the counter reads the number in the backup file, so the two can be
    // compared only if the directory starts out empty.
    int handedOver = 0;
    feedWithBoundedBacklog(accounter, counter, handedOver, smallCount);
    const long afterSmall = peakResidentKiB();
    // The same Accounter carries on up to the larger total; it does not record largeCount on top
    // of the first batch.
    feedWithBoundedBacklog(accounter, counter, handedOver, largeCount);
    const long afterLarge = peakResidentKiB();
    // The parent expects exactly two numbers, so the child must print nothing else on stdout.
    std::printf("%ld %ld\n", afterSmall, afterLarge);
    return 0;
}

struct PeakMemory
{
    long afterSmallKiB = -1;
    long afterLargeKiB = -1;
};

PeakMemory measurePeakMemory(const QString& base, int smallCount, int largeCount)
{
    QProcess child;
    // Lets the child's error messages through to the terminal while its stdout stays captured for
    // the figures.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("memory"), subdirectory(base, QStringLiteral("memory")),
                 QString::number(smallCount), QString::number(largeCount)});
    // No time limit, because a million transactions may take far longer than the default of 30
    // seconds. A child that could not be started fails the same test.
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        fail(QStringLiteral("the memory run failed"));
    // simplified() removes the trailing line feed and merges runs of blanks, so "5120 5300" and a
    // line feed split into two parts and not three.
    const QStringList figures = QString::fromLatin1(child.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    if (figures.size() != 2)
        fail(QStringLiteral("the memory run printed no figures"));
    PeakMemory peak;
    peak.afterSmallKiB = figures.at(0).toLong();
    peak.afterLargeKiB = figures.at(1).toLong();
    return peak;
}

// ------------------------------------------------------------------- table

class Table
{
public:
    void heading(const QString& text) { rows.push_back({text, QString(), QString(), QString(), true}); }

    void add(const QString& measurement, const QString& result, const QString& goal = QString(),
             const QString& verdict = QString())
    {
        rows.push_back({measurement, result, goal, verdict, false});
    }

    // Printing waits until all rows are known, because one long cell widens its column for every
    // row. The titles are not among the rows and have to be measured separately.
    void print() const
    {
        const Row titles{QStringLiteral("Measurement"), QStringLiteral("Result"), QStringLiteral("Goal"),
                         QStringLiteral("Verdict"), false};
        int widths[4] = {0, 0, 0, 0};
        for (const Row& row : rows)
            widen(widths, row);
        widen(widths, titles);
        printRow(widths, titles);
        std::printf("|%s|%s|%s|%s|\n", dashes(widths[0]).constData(), dashes(widths[1]).constData(),
                    dashes(widths[2]).constData(), dashes(widths[3]).constData());
        for (const Row& row : rows)
            printRow(widths, row);
    }

private:
    struct Row
    {
        QString cells[4];
        bool heading;
    };

    // Headings get two asterisks on each side. Both widen() and printRow() go through here, so the
    // four extra characters are counted in the width as well.
    static QString shown(const Row& row, int column)
    {
        return row.heading && column == 0 ? QStringLiteral("**") + row.cells[0] + QStringLiteral("**")
                                          : row.cells[column];
    }

    static void widen(int* widths, const Row& row)
    {
        for (int column = 0; column < 4; ++column)
            widths[column] = std::max(widths[column], static_cast<int>(shown(row, column).size()));
    }

    // Two more than the column's width, for the blank that printRow() puts on either side of a
    // cell.
    static QByteArray dashes(int width) { return QByteArray(width + 2, '-'); }

    static void printRow(const int* widths, const Row& row)
    {
        QString text = QStringLiteral("|");
        // Padded while still a QString, where µ or ≥ counts as one character. Padding by printf()
        // would count UTF-8 bytes and push those rows out of line.
        for (int column = 0; column < 4; ++column)
            text += QLatin1Char(' ') + shown(row, column).leftJustified(widths[column]) + QStringLiteral(" |");
        std::printf("%s\n", text.toUtf8().constData());
    }

    std::vector<Row> rows;
};

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString verdict(bool passed)
{
    return passed ? QStringLiteral("pass") : QStringLiteral("MISS");
}

QString microseconds(double seconds)
{
    // One decimal below a millisecond, none from there on: 0.0000123 s gives 12.3 µs and 0.0025 s
    // gives 2500 µs.
    return number(seconds * 1e6, seconds < 1e-3 ? 1 : 0) + QStringLiteral(" µs");
}

QString transactionsPerSecond(double rate)
{
    return number(rate, 0) + QStringLiteral(" tx/s");
}

QString kibibytes(long kib)
{
    return QString::number(kib) + QStringLiteral(" KiB");
}

// ------------------------------------------------------------------- run

struct Settings
{
    QString diskDirectory;
    // Empty means there is no tmpfs: those measurements are skipped and the table shows the text
    // of tmpfsUnavailable instead.
    QString tmpfsDirectory;
    QString tmpfsUnavailable;
    // Plain text from the command line, put into the table as it stands; empty means not measured.
    QString instructions;
    int diskTransactions = 500;
    int tmpfsTransactions = 10000;
    // Four contenders times eight placements, so by default each placement sees every order once
    // on the real disk.
    int rounds = 32;
    int hostCalls = 10000;
    int startUpRepeats = 15;
    int memorySmall = 10000;
    int memoryLarge = 1000000;
};

// Removed again when the run ends.
std::unique_ptr<QTemporaryDir> temporaryRunDirectory(const QString& base)
{
    if (!QDir().mkpath(base))
        fail(QStringLiteral("cannot create %1").arg(base));
    // The X characters are replaced by random ones, so runs in the same place do not meet. The
    // caller has to keep the pointer for as long as it uses the path, because the destructor
    // deletes the directory with all its content.
    auto directory = std::make_unique<QTemporaryDir>(base + QStringLiteral("/accountingbench-XXXXXX"));
    if (!directory->isValid())
        fail(QStringLiteral("cannot create a directory in %1").arg(base));
    return directory;
}

void addStorageRows(Table& table, const StorageRates& disk)
{
    const double ratio = disk.accounterToFloor;
    table.heading(QStringLiteral("1. Storage floor (real disk, 3 syncs per tx; medians of %1 rounds of %2 tx)")
                      .arg(disk.rounds)
                      .arg(disk.transactions));
    table.add(QStringLiteral("Accounter, end to end"), transactionsPerSecond(disk.accounter));
    table.add(QStringLiteral("Plain POSIX, same writes and syncs"), transactionsPerSecond(disk.floor));
    // The verdict takes the unrounded ratio: 0.9496 is printed as 0.950 and is still a miss.
    table.add(QStringLiteral("Ratio Accounter / POSIX"), number(ratio, 3), QStringLiteral("≥ 0.95"),
              verdict(ratio >= 0.95));
}

void addTmpfsRows(Table& table, const Settings& settings, const StorageRates& tmpfs)
{
    // Returns before the divisions below, as the rates are all zero when nothing was measured.
    if (settings.tmpfsDirectory.isEmpty()) {
        table.heading(QStringLiteral("2. Library overhead (tmpfs)"));
        table.add(QStringLiteral("Accounter, end to end"), QStringLiteral("unavailable: ") + settings.tmpfsUnavailable);
        return;
    }
    table.heading(QStringLiteral("2. Library overhead (tmpfs; medians of %1 rounds of %2 tx)")
                      .arg(tmpfs.rounds)
                      .arg(tmpfs.transactions));
    table.add(QStringLiteral("Accounter, end to end"), microseconds(1 / tmpfs.accounter) + QStringLiteral(" per tx"));
    table.add(QStringLiteral("Plain POSIX, same writes and syncs"),
              microseconds(1 / tmpfs.floor) + QStringLiteral(" per tx"));
    // The reciprocal of a rate is the seconds per transaction, and these can be subtracted where
    // rates cannot: 100000 per second is 10 µs, 200000 is 5 µs, so the library adds 5 µs.
    table.add(QStringLiteral("Library time above the floor"),
              microseconds(1 / tmpfs.accounter - 1 / tmpfs.floor) + QStringLiteral(" per tx"));
    table.add(QStringLiteral("Instructions per tx, user space (callgrind)"),
              settings.instructions.isEmpty() ? QStringLiteral("not measured (run through bench/run)")
                                              : settings.instructions + QStringLiteral(" per tx"));
}

void addHostCallRows(Table& table, const CallTimes& calls)
{
    table.heading(QStringLiteral("3. Host-thread call, worker busy on the real disk (%1 calls, one per %2 µs)")
                      .arg(calls.calls)
                      .arg(calls.intervalUs, 0, 'f', 0));
    table.add(QStringLiteral("recordTransaction(), median"), number(calls.medianNs, 0) + QStringLiteral(" ns"),
              QStringLiteral("< 5000 ns"), verdict(calls.medianNs < 5000));
    table.add(QStringLiteral("recordTransaction(), 99th percentile"), number(calls.p99Ns, 0) + QStringLiteral(" ns"),
              QStringLiteral("< 50000 ns"), verdict(calls.p99Ns < 50000));
}

void addStartUpRows(Table& table, const std::vector<LedgerShape>& shapes, const std::vector<double>& seconds,
                    int repeats)
{
    table.heading(QStringLiteral("4. Start-up: constructor, median of %1 (real disk)").arg(repeats));
    for (size_t i = 0; i < shapes.size(); ++i)
        table.add(shapes[i].name, microseconds(seconds[i]));
    // Positions 0 and 2 are the 1 kB and the 1 GB ledger in startUpShapes(). A shape inserted
    // before either of them means these indices have to change too.
    const double growth = seconds[2] / seconds[0];
    table.add(QStringLiteral("1 GB ledger / 1 kB ledger"), number(growth, 2) + QStringLiteral("×"),
              QStringLiteral("≤ 2×"), verdict(growth <= 2));
}

void addMemoryRows(Table& table, const Settings& settings, const PeakMemory& peak)
{
    table.heading(QStringLiteral("5. Peak resident memory (tmpfs)"));
    if (settings.tmpfsDirectory.isEmpty()) {
        table.add(QStringLiteral("Peak resident"), QStringLiteral("unavailable: ") + settings.tmpfsUnavailable);
        return;
    }
    // Both readings come from one process and its peak, so memory that was used and freed in
    // between still shows as growth.
    const long growth = peak.afterLargeKiB - peak.afterSmallKiB;
    table.add(QStringLiteral("After %1 transactions").arg(settings.memorySmall), kibibytes(peak.afterSmallKiB));
    table.add(QStringLiteral("After %1 transactions").arg(settings.memoryLarge), kibibytes(peak.afterLargeKiB));
    table.add(QStringLiteral("Growth"), kibibytes(growth), QStringLiteral("≤ 1024 KiB"), verdict(growth <= 1024));
}

void addPeerRows(Table& table, const StorageRates& disk)
{
    // Uses the figures of the first section's run, so the peer was timed in the same rounds as the
    // Accounter it is compared with.
    table.heading(QStringLiteral("6. Peer: SQLite, synchronous=FULL (real disk, same rounds as 1.)"));
    table.add(QStringLiteral("SQLite WAL"), transactionsPerSecond(disk.sqliteWal));
    table.add(QStringLiteral("Ratio Accounter / SQLite WAL"), number(disk.accounterToSqliteWal, 2) + QStringLiteral("×"));
    table.add(QStringLiteral("SQLite rollback journal"), transactionsPerSecond(disk.sqliteRollback));
    table.add(QStringLiteral("Ratio Accounter / SQLite rollback"),
              number(disk.accounterToSqliteRollback, 2) + QStringLiteral("×"));
}

// Two series: the first three shapes vary the size of a single file, the last three the number of
// small files. Each begins with its own 1 kB baseline, measured in a directory of its own.
std::vector<LedgerShape> startUpShapes()
{
    constexpr qint64 megabyte = 1000 * 1000;
    return {
        {QStringLiteral("1 kB ledger"), smallLedgerBytes, 1},
        {QStringLiteral("100 MB ledger (sparse)"), 100 * megabyte, 1},
        {QStringLiteral("1 GB ledger (sparse)"), 1000 * megabyte, 1},
        {QStringLiteral("1 ledger file (1 kB)"), smallLedgerBytes, 1},
        {QStringLiteral("100 ledger files (1 kB each)"), smallLedgerBytes, 100},
        {QStringLiteral("1000 ledger files (1 kB each)"), smallLedgerBytes, 1000},
    };
}

int runTable(const Settings& settings)
{
    // Held until the function returns, since every path below lies inside this directory or the
    // tmpfs one.
    const std::unique_ptr<QTemporaryDir> diskRun = temporaryRunDirectory(settings.diskDirectory);
    const QString disk = diskRun->path();
    const std::unique_ptr<QTemporaryDir> tmpfsRun =
        settings.tmpfsDirectory.isEmpty() ? nullptr : temporaryRunDirectory(settings.tmpfsDirectory);
    const QString tmpfs = tmpfsRun ? tmpfsRun->path() : QString();

    std::fprintf(stderr, "Real disk (%s): Accounter, POSIX floor and SQLite side by side, %d rounds of %d\n",
                 disk.toLocal8Bit().constData(), settings.rounds, settings.diskTransactions);
    const StorageRates onDisk = measureOnStorage(subdirectory(disk, QStringLiteral("rates")),
                                                 settings.diskTransactions, settings.rounds, true);

    // Needs the rate just measured, which is why the side-by-side comparison comes first.
    const std::chrono::microseconds interval = hostCallInterval(onDisk.accounter);
    std::fprintf(stderr, "Host-thread calls on the real disk\n");
    const CallTimes calls = measureHostCalls(disk, settings.hostCalls, interval);

    std::fprintf(stderr, "Start-up\n");
    const std::vector<LedgerShape> shapes = startUpShapes();
    const std::vector<double> startUp = measureStartUp(disk, shapes, settings.startUpRepeats);

    // Both keep their initial values when there is no tmpfs; addTmpfsRows() and addMemoryRows()
    // then print the reason and never read them.
    StorageRates onTmpfs;
    PeakMemory peak;
    if (!tmpfs.isEmpty()) {
        std::fprintf(stderr, "tmpfs (%s): Accounter and POSIX floor side by side, %d rounds of %d\n",
                     tmpfs.toLocal8Bit().constData(), settings.rounds, settings.tmpfsTransactions);
        onTmpfs = measureOnStorage(subdirectory(tmpfs, QStringLiteral("rates")), settings.tmpfsTransactions,
                                   settings.rounds, false);
        std::fprintf(stderr, "Peak memory on tmpfs, %d and %d transactions\n", settings.memorySmall,
                     settings.memoryLarge);
        peak = measurePeakMemory(tmpfs, settings.memorySmall, settings.memoryLarge);
    }

    Table table;
    addStorageRows(table, onDisk);
    addTmpfsRows(table, settings, onTmpfs);
    addHostCallRows(table, calls);
    addStartUpRows(table, shapes, startUp, settings.startUpRepeats);
    addMemoryRows(table, settings, peak);
    addPeerRows(table, onDisk);
    table.print();
    return 0;
}

// Zero is refused along with negative numbers and text, because the results divide by rates that
// come from these counts and the percentiles need samples.
int intOption(const QCommandLineParser& parser, const QString& name)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value <= 0)
        fail(QStringLiteral("--%1 needs a positive number").arg(name));
    return value;
}

Settings parseSettings(const QCoreApplication& app)
{
    // Supplies the fallback texts below, so the default numbers are written once, in Settings, and
    // --help shows the same ones.
    const Settings defaults;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures libAccounting and prints one table."));
    parser.addHelpOption();
    const auto option = [&parser](const char* name, const char* description, const QString& fallback) {
        parser.addOption({QString::fromLatin1(name), QString::fromLatin1(description), QStringLiteral("value"),
                          fallback});
    };
    option("disk-dir", "directory on the real disk to measure in", QDir::currentPath());
    option("tmpfs-dir", "directory on a tmpfs to measure in", QString());
    option("tmpfs-unavailable", "why there is no tmpfs, for the table", QStringLiteral("no --tmpfs-dir given"));
    option("instructions", "instructions per transaction measured by callgrind, for the table", QString());
    option("disk-transactions", "transactions per round on the real disk", QString::number(defaults.diskTransactions));
    option("tmpfs-transactions", "transactions per round on tmpfs", QString::number(defaults.tmpfsTransactions));
    option("rounds", "interleaved rounds of each side-by-side comparison", QString::number(defaults.rounds));
    option("host-calls", "timed recordTransaction() calls", QString::number(defaults.hostCalls));
    option("memory-small", "transactions before the first memory reading", QString::number(defaults.memorySmall));
    option("memory-large", "transactions before the second memory reading", QString::number(defaults.memoryLarge));
    // Does not return for --help or an unknown option: it prints its message and ends the process.
    parser.process(app);

    Settings settings;
    settings.diskDirectory = parser.value(QStringLiteral("disk-dir"));
    settings.tmpfsDirectory = parser.value(QStringLiteral("tmpfs-dir"));
    settings.tmpfsUnavailable = parser.value(QStringLiteral("tmpfs-unavailable"));
    settings.instructions = parser.value(QStringLiteral("instructions"));
    settings.diskTransactions = intOption(parser, QStringLiteral("disk-transactions"));
    settings.tmpfsTransactions = intOption(parser, QStringLiteral("tmpfs-transactions"));
    settings.rounds = intOption(parser, QStringLiteral("rounds"));
    settings.hostCalls = intOption(parser, QStringLiteral("host-calls"));
    settings.memorySmall = intOption(parser, QStringLiteral("memory-small"));
    settings.memoryLarge = intOption(parser, QStringLiteral("memory-large"));
    return settings;
}

int runRecordOnly(const QString& base, int transactions)
{
    // The time is dropped. This takes the same path as the table's Accounter figure, so an
    // instruction count taken here describes the same work.
    secondsToRecordThroughAccounter(AccounterDirectories(base), transactions);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Has to exist before the arguments are read, and the memory run needs it to process events.
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // The two plain forms are recognised by their word and their exact number of arguments, and
    // this comes before the option parser, which does not know them. Anything else is treated as
    // options for the table.
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("record"))
        return runRecordOnly(arguments.at(2), arguments.at(3).toInt());
    // measurePeakMemory() starts this same program again and enters here.
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String("memory"))
        return runMemoryChild(arguments.at(2), arguments.at(3).toInt(), arguments.at(4).toInt());
    return runTable(parseSettings(app));
}
