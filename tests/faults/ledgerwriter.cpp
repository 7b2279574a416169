// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// Records transactions in a loop through a recording worker of its own and
// says on standard output how each request went, for tests that kill it or
// start it on hostile storage:
//
// ledgerwriter LEDGER_DIR BACKUP_DIR RAW_HEADERS TAG [COUNT]
//
// Request i (from 1) records the text "TAG N<i>|<i mod 5>" with an amount that
// goes up and down. It prints "ready" once its worker is constructed (its
// start-up done), then after each request "ack <i>" when the worker
// reported Recorded, which is only after every write of the request was
// synced, and "failed <i> <status>" otherwise. It stops after COUNT requests
// (exit 0), or when its output is gone; without COUNT it runs until killed.

#include <accounterworker.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaEnum>
#include <QStringList>

#include <cstdio>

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

bool report(const QByteArray& line)
{
    return std::fwrite(line.constData(), 1, size_t(line.size()), stdout) == size_t(line.size())
        && std::fflush(stdout) == 0;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5 && arguments.size() != 6) {
        std::fprintf(stderr, "usage: ledgerwriter LEDGER_DIR BACKUP_DIR RAW_HEADERS TAG [COUNT]\n");
        return 2;
    }
    bool countOk = true;
    const long long count = arguments.size() == 6 ? arguments[5].toLongLong(&countOk) : unboundedCount;
    if (!countOk || count < 0) {
        std::fprintf(stderr, "ledgerwriter: COUNT must be a number of requests\n");
        return 2;
    }

    AccounterWorker worker(arguments[1], arguments[2], QStringLiteral("SN-WRITER"), '|', arguments[3]);
    int status = -1;
    QObject::connect(&worker, &AccounterWorker::transactionRecorded,
                     [&status](AccounterWorker::RecordingStatus reported) { status = reported; });
    const QMetaEnum statusNames = QMetaEnum::fromType<AccounterWorker::RecordingStatus>();
    if (!report("ready\n"))
        return 1;

    for (long long index = 1; index <= count; ++index) {
        status = -1;
        worker.recordTransaction(transactionText(arguments[4], index), amountOf(index));
        // cppcheck-suppress knownConditionTrueFalse ; the transactionRecorded connection sets it during the call
        const QByteArray line = status == AccounterWorker::Recorded
            ? "ack " + QByteArray::number(index) + '\n'
            : "failed " + QByteArray::number(index) + ' ' + QByteArray(statusNames.valueToKey(status)) + '\n';
        if (!report(line))
            return 1;
    }
    return 0;
}
