// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// The life of a device's ledger in one process, run under the iotrace shim
// so that the tests can see every write and sync it makes and where each
// request began and ended:
//
//   a fresh start, ten transactions, a restart with the same headers and a
//   transaction, a restart with other headers (a new ledger file) and a
//   transaction, an edit of the last line behind the library's back, the
//   transaction that repairs it, an empty request, five requests handed over
//   as one batch (an empty one among them, and a sale long enough to make
//   the batch's write large) and a transaction after it.
//
// ledgerscenario LEDGER_DIR BACKUP_DIR
//
// The marks (scenario.h) go to the trace named by IOTRACE_FILE. The recording
// engine is driven directly, so each request's status is known. Whatever a request
// reports, the scenario goes on: under injected faults the point is what the
// library does next. Exit status 0 when the scenario ran to its end, 1 when
// the engine answered a call with more statuses than it had requests, 2 on
// bad arguments.

#include "scenario.h"
#include "testsupport.h"

#include <accounterworker.h>
#include <ledgerdirectory.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMetaEnum>
#include <QStringList>

#include <cstdio>
#include <memory>

#include <unistd.h>

using AccountingPrivate::LedgerDirectory;

namespace {

struct Sale
{
    QString rawText;
    int amount;
};

const QList<Sale> tenSales = {
    {QStringLiteral("Espresso|3|2,50"), 750},
    {QStringLiteral("Croissant|1|1,80"), 180},
    {QStringLiteral("Orange juice, freshly pressed|2|3,90"), 780},
    {QStringLiteral("Refund: espresso|-1|2,50"), -250},
    {QStringLiteral("Sandwich|1|6,40"), 640},
    {QStringLiteral("Water|6|1,00"), 600},
    {QStringLiteral("Gift card|1|50,00"), 5000},
    {QStringLiteral("Tea|2|2,20"), 440},
    {QStringLiteral("Cake of the day, large slice with cream|1|4,80"), 480},
    {QStringLiteral("Cappuccino|4|3,10"), 1240},
};

// The long sale makes the batch's one write of transaction lines span many
// hundreds of bytes, so that a power loss can tear it inside any of its
// lines. Its text holds no ";", which the stored line separates fields with.
const QString cateringOrder = QStringLiteral("Catering for forty guests: ")
    + QStringLiteral("sandwich platter, fruit bowl, mini pastries, coffee and tea for eight, ").repeated(9)
    + QStringLiteral("|1|250,00|10%");

const QList<Sale> batchSales = {
    {QStringLiteral("Latte|2|3,40|10%"), 680},
    {cateringOrder, 25000},
    {QString(), 0},
    {QStringLiteral("Muffin|3|2,10|10%"), 630},
    {QStringLiteral("Refund: latte|-1|3,40|10%"), -340},
};

QString hexOrDash(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(bytes.toHex());
}

class ScenarioRun
{
public:
    ScenarioRun(const QString& ledgerDirectory, const QString& backupDirectory)
        : ledgerDirectory(ledgerDirectory)
        , backupDirectory(backupDirectory)
    {
        const QByteArray tracePath = qgetenv("IOTRACE_FILE");
        if (!tracePath.isEmpty())
            marks = std::fopen(tracePath.constData(), "a");
    }

    ~ScenarioRun()
    {
        if (marks)
            std::fclose(marks);
    }

    ScenarioRun(const ScenarioRun&) = delete;
    ScenarioRun& operator=(const ScenarioRun&) = delete;

    void run()
    {
        start(Scenario::freshStartStep, Scenario::firstHeaders);
        beginStep(Scenario::transactionsStep, Scenario::firstHeaders);
        for (const Sale& sale : tenSales)
            request(sale.rawText, sale.amount);

        start(Scenario::sameHeadersStep, Scenario::firstHeaders);
        request(QStringLiteral("Espresso|1|2,50"), 250);

        start(Scenario::otherHeadersStep, Scenario::otherHeaders);
        request(QStringLiteral("Espresso|1|2,50|10%"), 250);

        beginStep(Scenario::editStep, Scenario::otherHeaders);
        editLastLine();
        beginStep(Scenario::repairStep, Scenario::otherHeaders);
        request(QStringLiteral("Croissant|2|1,80|10%"), 360);

        beginStep(Scenario::emptyRequestStep, Scenario::otherHeaders);
        request(QString(), 0);

        beginStep(Scenario::batchStep, Scenario::otherHeaders);
        requestBatch(batchSales);
        request(QStringLiteral("Espresso|2|2,50|10%"), 500);

        engine.reset();
        mark(QStringLiteral("done"));
    }

    bool answeredAsAsked() const { return !extraStatuses; }

private:
    void mark(const QString& text)
    {
        if (!marks)
            return;
        // Flushed at once, so the line lands between the shim's events.
        std::fprintf(marks, "mark %s\n", text.toUtf8().constData());
        std::fflush(marks);
    }

    void beginStep(const QString& name, const QString& headers)
    {
        mark(QStringLiteral("step %1 %2").arg(name, hexOrDash(headers.toUtf8())));
    }

    // A (re)start: the previous engine is gone, its files closed, before the
    // next one is constructed.
    void start(const QString& step, const QString& headers)
    {
        engine.reset();
        beginStep(step, headers);
        engine = std::make_unique<TestSupport::Engine>(ledgerDirectory, backupDirectory, Scenario::serialNumber,
                                                       Scenario::separator, headers);
    }

    void request(const QString& rawText, int amount)
    {
        const int index = markRequest(Sale{rawText, amount});
        beginCall(index, 1);
        markStatuses(engine->record({AccountingPrivate::TransactionRequest{rawText, amount}}));
        endCall();
    }

    // Every request is marked before the engine gets any of them, and the
    // statuses once it answered, so that the trace shows whether that came
    // after the writes of the whole batch.
    void requestBatch(const QList<Sale>& sales)
    {
        QList<AccountingPrivate::TransactionRequest> batch;
        for (const Sale& sale : sales) {
            markRequest(sale);
            batch.append(AccountingPrivate::TransactionRequest{sale.rawText, sale.amount});
        }
        beginCall(requests - int(sales.size()) + 1, int(sales.size()));
        markStatuses(engine->record(batch));
        endCall();
    }

    void markStatuses(const QList<AccountingPrivate::TransactionReport>& reports)
    {
        for (const AccountingPrivate::TransactionReport& report : reports)
            markStatus(report.status);
    }

    int markRequest(const Sale& sale)
    {
        const int index = ++requests;
        mark(QStringLiteral("request %1 %2 %3").arg(index).arg(sale.amount).arg(hexOrDash(sale.rawText.toUtf8())));
        return index;
    }

    // The call under way answers the requests numbered from first, in order.
    void beginCall(int first, int count)
    {
        callFirst = first;
        callCount = count;
        answered = 0;
    }

    void markStatus(AccounterWorker::RecordingStatus status)
    {
        if (answered == callCount) {
            std::fprintf(stderr, "ledgerscenario: more than %d statuses for the requests from %d\n", callCount,
                         callFirst);
            extraStatuses = true;
            return;
        }
        const char* key = QMetaEnum::fromType<AccounterWorker::RecordingStatus>().valueToKey(status);
        mark(QStringLiteral("status %1 %2").arg(callFirst + answered++).arg(QLatin1String(key ? key : "unknown")));
    }

    // "none" for each request the worker left unanswered.
    void endCall()
    {
        while (answered < callCount)
            mark(QStringLiteral("status %1 none").arg(callFirst + answered++));
    }

    // Changes one digit of the newest ledger file's last line, as someone
    // tampering with the file would, through stdio so that the shim neither
    // traces nor counts it; the mark tells the tests what changed.
    void editLastLine()
    {
        const int index = LedgerDirectory::lastIndexOnDisk(ledgerDirectory);
        if (index < 0)
            return;
        const QString path =
            QFileInfo(QDir(ledgerDirectory).filePath(LedgerDirectory::fileName(index))).canonicalFilePath();
        std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "r+");
        if (!file)
            return;
        // The last digit of the total in an integrity line: 57 bytes before
        // the end is where the last line starts, its total ends at 46.
        constexpr long lastLineSize = 57;
        constexpr long totalLastDigit = 46;
        if (std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) >= lastLineSize) {
            const long offset = std::ftell(file) - lastLineSize + totalLastDigit;
            std::fseek(file, offset, SEEK_SET);
            const int old = std::fgetc(file);
            const char replacement = old == '0' ? '9' : '0';
            std::fseek(file, offset, SEEK_SET);
            std::fputc(replacement, file);
            std::fflush(file);
            ::fsync(fileno(file));
            mark(
                QStringLiteral("external-write %1 %2 %3").arg(offset).arg(hexOrDash(QByteArray(1, replacement)), path));
        }
        std::fclose(file);
    }

    const QString ledgerDirectory;
    const QString backupDirectory;
    std::FILE* marks = nullptr;
    std::unique_ptr<TestSupport::Engine> engine;
    int requests = 0;
    int callFirst = 0; // the requests the call under way answers
    int callCount = 0;
    int answered = 0;
    bool extraStatuses = false;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: ledgerscenario LEDGER_DIR BACKUP_DIR\n");
        return 2;
    }
    ScenarioRun scenario(arguments.at(1), arguments.at(2));
    scenario.run();
    return scenario.answeredAsAsked() ? 0 : 1;
}
