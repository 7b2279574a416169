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
// reported Recorded, which is only after every write of the request was
// synced, and "failed <i> <status>" otherwise. It stops after COUNT requests
// (exit 0), or when its output is gone; without COUNT it runs until killed.
//
// BATCHES, sizes such as "3,1,7", hands the requests over in batches of those
// sizes, in turn and from the first again once all were used, each to the
// worker's recording engine at once, as an Accounter's thread hands over what
// is queued; a batch that would go past COUNT is cut to it. The lines of a
// batch are printed together once it was recorded, in one write. Without
// BATCHES each request is recorded on its own with the worker's
// recordTransaction().

#include "testsupport.h"

#include <accounterworker.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QMetaEnum>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <memory>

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
        for (const AccountingPrivate::TransactionReport& answer : engine->record(batch))
            statuses << answer.status;
        return report(outcomes(first, size));
    }

private:
    QByteArray outcomes(long long first, long long size) const
    {
        const QMetaEnum statusNames = QMetaEnum::fromType<AccounterWorker::RecordingStatus>();
        QByteArray lines;
        for (long long k = 0; k < size; ++k) {
            const QByteArray number = QByteArray::number(first + k);
            const int status = k < statuses.size() ? statuses.at(int(k)) : -1;
            const char* name = status < 0 ? "none" : statusNames.valueToKey(status);
            lines += status == AccounterWorker::Recorded ? "ack " + number + '\n'
                                                         : "failed " + number + ' ' + QByteArray(name) + '\n';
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
};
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
