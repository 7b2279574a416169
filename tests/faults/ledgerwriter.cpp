// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Records transactions in a loop through a recording worker of its own and
// says on standard output how each request went, for tests that kill it or
// start it on hostile storage:
//
// ledgerwriter LEDGER_DIR BACKUP_DIR RAW_HEADERS TAG [COUNT [BATCHES]]
//
// Request i (from 1) records the text "TAG N<i>|<i mod 5>" with an amount that
// goes up and down. It prints "ready" once its worker is constructed (its
// start-up done), then after each request "ack <i>" when the worker
// reported Recorded, which is only once its line was written whole and
// synced, and "failed <i> <status>" otherwise. It stops after COUNT requests
// (exit 0), or when its output is gone; without COUNT it runs until killed.
//
// BATCHES, sizes such as "3,1,7", hands the requests over in batches of those
// sizes, in turn and from the first again once all were used, each to the
// worker's recording engine at once, as an Accounter's thread hands over what
// is queued; a batch that would go past COUNT is cut to it. The lines of a
// batch are printed together once it was recorded, in one write, each with
// the transaction number the engine reported for the request (0 for none):
// "ack <i> <number>", "failed <i> <status> <number>". Without BATCHES each
// request is recorded on its own with the worker's recordTransaction().
//
// With LEDGERWRITER_FILE_SIZE_LIMIT=BYTES in its environment it runs as under
// `ulimit -f`: no file it writes may grow past BYTES (RLIMIT_FSIZE), and
// SIGXFSZ is ignored, as a shell's `trap '' XFSZ` leaves it, so that a write
// past the limit falls short or fails with EFBIG instead of killing it.

#include "testsupport.h"

#include <accounterworker.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QMetaEnum>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

#include <sys/resource.h>

namespace {
// A bound for a child its parent forgot to kill.
constexpr long long unboundedCount = 10000000;

QString transactionText(const QString& tag, long long index)
{
    return QStringLiteral("%1 N%2|%3").arg(tag).arg(index).arg(index % 5);
}

int amountOf(long long index)
{
    return int(index * 37 % 500) - 100;
}

bool report(const QByteArray& lines)
{
    return std::fwrite(lines.constData(), 1, size_t(lines.size()), stdout) == size_t(lines.size())
        && std::fflush(stdout) == 0;
}

bool parseBatchSizes(const QString& text, QList<long long>& sizes)
{
    for (const QString& field : text.split(QLatin1Char(','))) {
        bool ok = false;
        const long long size = field.toLongLong(&ok);
        if (!ok || size < 1)
            return false;
        sizes << size;
    }
    return true;
}

// Records requests first to first + size - 1 and prints how each went. A
// status missing from the answer is "none"; one too many is a line of its
// own, which the tests take as a failure.
class Writer
{
public:
    // Through the worker, one request at a time.
    Writer(AccounterWorker& worker, const QString& tag)
        : worker(&worker)
        , tag(tag)
    {
        QObject::connect(&worker, &AccounterWorker::transactionRecorded,
                         [this](AccounterWorker::RecordingStatus status) { statuses << status; });
    }
    // Through the recording engine, in batches.
    Writer(TestSupport::Engine& engine, const QString& tag)
        : engine(&engine)
        , tag(tag)
    {
    }

    bool recordAlone(long long index)
    {
        statuses.clear();
        worker->recordTransaction(transactionText(tag, index), amountOf(index));
        return report(outcomes(index, 1));
    }

    bool recordBatch(long long first, long long size)
    {
        QList<AccountingPrivate::TransactionRequest> batch;
        for (long long index = first; index < first + size; ++index)
            batch << AccountingPrivate::TransactionRequest{transactionText(tag, index), amountOf(index)};
        statuses.clear();
        numbers.clear();
        for (const AccountingPrivate::TransactionReport& answer : engine->record(batch)) {
            statuses << answer.status;
            numbers << answer.transactionNumber;
        }
        return report(outcomes(first, size));
    }

private:
    QByteArray outcomes(long long first, long long size) const
    {
        const QMetaEnum statusNames = QMetaEnum::fromType<AccounterWorker::RecordingStatus>();
        QByteArray lines;
        for (long long k = 0; k < size; ++k) {
            const QByteArray index = QByteArray::number(first + k);
            const int status = k < statuses.size() ? statuses.at(int(k)) : -1;
            const char* key = status < 0 ? "none" : statusNames.valueToKey(status);
            const QByteArray name = key ? QByteArray(key) : QByteArray::number(status);
            QByteArray line = status == AccounterWorker::Recorded ? "ack " + index : "failed " + index + ' ' + name;
            if (engine)
                line += ' ' + QByteArray::number(k < numbers.size() ? numbers.at(int(k)) : 0);
            lines += line + '\n';
        }
        if (statuses.size() > size)
            lines += QByteArray::number(statuses.size()) + " statuses for " + QByteArray::number(size)
                + " requests from " + QByteArray::number(first) + '\n';
        return lines;
    }

    AccounterWorker* worker = nullptr;
    TestSupport::Engine* engine = nullptr;
    const QString tag;
    QList<int> statuses; // those of the call under way
    QList<int> numbers;  // the transaction number of each, in batches
};

// As `ulimit -f` in the shell that starts it, with SIGXFSZ ignored.
bool limitFileSize(const QByteArray& text)
{
    bool ok = false;
    const qulonglong bytes = text.toULongLong(&ok);
    if (!ok)
        return false;
    const struct rlimit limit = {rlim_t(bytes), rlim_t(bytes)};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 && std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 5 || arguments.size() > 7) {
        std::fprintf(stderr, "usage: ledgerwriter LEDGER_DIR BACKUP_DIR RAW_HEADERS TAG [COUNT [BATCHES]]\n");
        return 2;
    }
    bool countOk = true;
    const long long count = arguments.size() >= 6 ? arguments[5].toLongLong(&countOk) : unboundedCount;
    if (!countOk || count < 0) {
        std::fprintf(stderr, "ledgerwriter: COUNT must be a number of requests\n");
        return 2;
    }
    QList<long long> batchSizes;
    if (arguments.size() == 7 && !parseBatchSizes(arguments[6], batchSizes)) {
        std::fprintf(stderr, "ledgerwriter: BATCHES must be sizes of at least 1, separated by commas\n");
        return 2;
    }

    const QByteArray fileSizeLimit = qgetenv("LEDGERWRITER_FILE_SIZE_LIMIT");
    if (!fileSizeLimit.isEmpty() && !limitFileSize(fileSizeLimit)) {
        std::fprintf(stderr, "ledgerwriter: LEDGERWRITER_FILE_SIZE_LIMIT must be a number of bytes it can set\n");
        return 2;
    }

    const QString serialNumber = QStringLiteral("SN-WRITER");
    std::unique_ptr<AccounterWorker> worker;
    std::unique_ptr<TestSupport::Engine> engine;
    std::unique_ptr<Writer> recorder;
    if (batchSizes.isEmpty()) {
        worker = std::make_unique<AccounterWorker>(arguments[1], arguments[2], serialNumber, '|', arguments[3]);
        recorder = std::make_unique<Writer>(*worker, arguments[4]);
    } else {
        engine = std::make_unique<TestSupport::Engine>(arguments[1], arguments[2], serialNumber, '|', arguments[3]);
        recorder = std::make_unique<Writer>(*engine, arguments[4]);
    }
    if (!report("ready\n"))
        return 1;

    long long index = 1;
    for (int batch = 0; index <= count; ++batch) {
        if (batchSizes.isEmpty()) {
            if (!recorder->recordAlone(index))
                return 1;
            ++index;
            continue;
        }
        const long long size = std::min(batchSizes.at(batch % batchSizes.size()), count - index + 1);
        if (!recorder->recordBatch(index, size))
            return 1;
        index += size;
    }
    return 0;
}
