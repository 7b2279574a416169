#include "ledgeraudit.h"

#include "childprocess.h"

#include <filesmanager.h>
#include <ledgerformat.h>
#include <signaturestrategy1.h>

#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcessEnvironment>
#include <QStringList>

namespace LedgerAudit {

namespace {
constexpr int finalLineSize = integrityLineSize + 1;

QString finalLine(const QByteArray& content)
{
    if (content.size() < finalLineSize || !content.endsWith('\n'))
        return QString();
    return QString::fromUtf8(content.right(finalLineSize).left(integrityLineSize));
}

// "    -101,10" as hundredths.
bool parseAmount(const QString& text, int& hundredths)
{
    const QString trimmed = text.trimmed();
    const bool negative = trimmed.startsWith(QLatin1Char('-'));
    const QStringList parts = trimmed.mid(negative ? 1 : 0).split(QLatin1Char(','));
    if (parts.size() != 2 || parts.at(1).size() != 2)
        return false;
    bool unitsOk = false;
    bool centsOk = false;
    const qint64 value = parts.at(0).toLongLong(&unitsOk) * 100 + parts.at(1).toInt(&centsOk);
    if (!unitsOk || !centsOk)
        return false;
    hundredths = int(negative ? -value : value);
    return true;
}
} // namespace

bool endsWithIntegrityLine(const QByteArray& content)
{
    SignatureStrategy1 signer;
    const QString line = finalLine(content);
    return !line.isEmpty() && LedgerFormat::integrityLineValid(signer, line);
}

bool endsWithIntegrityLineOfItsOwn(const QByteArray& content)
{
    const qint64 start = content.size() - finalLineSize;
    return endsWithIntegrityLine(content) && (start == 0 || content.at(start - 1) == '\n');
}

bool finalCounters(const QByteArray& content, Counters& counters)
{
    if (!endsWithIntegrityLine(content))
        return false;
    const QStringList fields = finalLine(content).split(QLatin1Char(';'));
    bool numberOk = false;
    counters.transactionNumber = fields.at(3).trimmed().toInt(&numberOk);
    return numberOk && parseAmount(fields.at(4), counters.totalTaxable);
}

Counters backupCounters(const QByteArray* backup)
{
    Counters counters;
    if (!backup)
        return counters;
    // A file cut short after its magic and version still gives what could
    // be read, and 0 for the rest.
    int total = 0;
    int number = 0;
    const FilesManager::BackupContent content = FilesManager::decodeBackupValues(*backup, total, number);
    if (content == FilesManager::BackupContent::Valid || content == FilesManager::BackupContent::Truncated) {
        counters.totalTaxable = total;
        counters.transactionNumber = number;
    }
    return counters;
}

QList<TransactionLine> transactionLines(const QByteArray& content)
{
    SignatureStrategy1 signer;
    QList<TransactionLine> lines;
    qint64 offset = 0;
    for (const QByteArray& bytes : content.split('\n')) {
        const QString text = QString::fromUtf8(bytes);
        LedgerFormat::TransactionFields fields;
        if (LedgerFormat::parseTransactionLine(text, fields) && fields.protocol == signer.version()
            && LedgerFormat::lineSignatureValid(signer, text)) {
            TransactionLine line;
            line.number = fields.transactionNumber.toInt();
            line.hostFields = fields.hostFields;
            line.amount = fields.taxableAmount.toInt();
            line.total = fields.totalTaxable.toInt();
            line.offset = offset;
            lines << line;
        }
        offset += bytes.size() + 1;
    }
    return lines;
}

qint64 firstDifference(const QByteArray& a, const QByteArray& b)
{
    const qint64 common = qMin(a.size(), b.size());
    for (qint64 i = 0; i < common; ++i) {
        if (a.at(i) != b.at(i))
            return i;
    }
    return a.size() == b.size() ? -1 : common;
}

QStringList ledgerFileNames(const QString& directory)
{
    QStringList names;
    for (int index : FilesManager::ledgerIndexesOnDisk(directory))
        names << FilesManager::ledgerFileName(index);
    return names;
}

QString verifyToolPath()
{
    return QStringLiteral(ACCOUNTING_TOOL_PATH);
}

VerifyRun runVerify(const QString& ledgerDirectory, const QString& backupDirectory)
{
    VerifyRun run;
    const ChildProcess::Result child = ChildProcess::run(verifyToolPath(),
                                                         {QStringLiteral("verify"), QStringLiteral("--backup-dir"),
                                                          backupDirectory, QStringLiteral("--json"), ledgerDirectory},
                                                         QProcessEnvironment::systemEnvironment().toStringList());
    run.output = child.output;
    run.errors = child.errors;
    if (!child.failure.isEmpty()) {
        run.failure = QStringLiteral("verify: %1").arg(child.failure);
        return run;
    }
    run.exitCode = child.exitCode;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(run.output, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        run.failure = QStringLiteral("verify --json printed no JSON object: %1").arg(parseError.errorString());
    else
        run.report = document.object();
    return run;
}

} // namespace LedgerAudit
