// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "sqliteexport.h"

#include "filenames.h"
#include "toolversion.h"

#include <QDateTime>
#include <QJsonDocument>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {
// The export's own columns of the transactions table, in order; the host
// columns follow.
const QStringList fixedColumns{
    QStringLiteral("file"),           QStringLiteral("line"),           QStringLiteral("offset"),
    QStringLiteral("number"),         QStringLiteral("serialNumber"),   QStringLiteral("amount"),
    QStringLiteral("total"),          QStringLiteral("signatureValid"), QStringLiteral("fieldsMatchHeader"),
    QStringLiteral("unmatchedFields")};

// The tables whose columns are the same for every export. The transactions table is not among
// them, as its host columns are known only once begin() gets their names.
const char* const schema = R"sql(
CREATE TABLE export (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT
);
CREATE TABLE files (
    file TEXT PRIMARY KEY NOT NULL,
    lines INTEGER NOT NULL,
    bytes INTEGER NOT NULL,
    sha256 TEXT NOT NULL
);
CREATE TABLE findings (
    file TEXT NOT NULL,
    line INTEGER NOT NULL,
    kind TEXT NOT NULL,
    severity TEXT NOT NULL,
    message TEXT NOT NULL,
    expected TEXT NOT NULL,
    found TEXT NOT NULL,
    errorLogEntry TEXT
);
)sql";

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// Flushes a file or, with O_DIRECTORY in flags, a directory. A descriptor opened for reading is
// enough: fsync() writes out what the system holds for the file, whichever descriptor it was
// written through.
bool syncPath(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd == -1)
        return false;
    // The result is kept rather than returned at once, so that the descriptor is closed on failure
    // too.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}
} // namespace

// The partial file lies in the target's own directory, because rename() cannot move a file across
// file systems. The process id keeps two runs with the same target apart: process 4242 exporting
// to "out.db" writes "out.db.partial-4242".
SqliteExport::SqliteExport(const QString& path)
    : path(path)
    , partialPath(path + QStringLiteral(".partial-%1").arg(::getpid()))
{
}

SqliteExport::~SqliteExport()
{
    // The statement goes before the connection: sqlite3_close() refuses to close a database that
    // still has statements.
    if (insertTransaction)
        sqlite3_finalize(insertTransaction);
    if (database)
        sqlite3_close(database);
    // Unless finish() has renamed it, the partial file is removed here, whichever step the run
    // stopped at.
    if (!committed)
        std::remove(FileNames::encode(partialPath).constData());
}

QString SqliteExport::quotedIdentifier(const QString& name)
{
    QString quoted = name;
    // A quote inside the name would end the identifier early, so it is doubled: a"b becomes
    // "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool SqliteExport::failed(const QString& what)
{
    // SQLite leaves the handle null when it has no memory to allocate one, and then there is no
    // connection to ask for a message. Returning false lets a caller report and leave in one
    // statement.
    error = QStringLiteral("%1 %2: %3")
                .arg(what, FileNames::shown(path),
                     database ? QString::fromUtf8(sqlite3_errmsg(database)) : QStringLiteral("out of memory"));
    return false;
}

bool SqliteExport::execute(const QString& statement)
{
    char* message = nullptr;
    if (sqlite3_exec(database, utf8(statement).constData(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = QStringLiteral("cannot write %1: %2").arg(FileNames::shown(path), QString::fromUtf8(message));
    // The message was allocated by SQLite and is the caller's to free, once its text has been
    // copied into error.
    sqlite3_free(message);
    return false;
}

// A fresh file of its own: nothing of an earlier run's is read or kept. The
// journal is off, as a run that fails leaves the partial file to be removed
// and never renamed into place.
bool SqliteExport::open()
{
    std::remove(FileNames::encode(partialPath).constData());
    // SQLite can hand back a handle even when opening fails; it stays in database, so that
    // failed() can read its message and the destructor closes it.
    if (sqlite3_open_v2(FileNames::encode(partialPath).constData(), &database,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK)
        return failed(QStringLiteral("cannot create"));
    // One transaction spans the export, from the schema to the COMMIT in finish(), which spares a
    // commit per row. SQLite's own syncing is off because finish() syncs the file once, before the
    // rename.
    return execute(QStringLiteral("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;"))
        && execute(QString::fromUtf8(schema));
}

bool SqliteExport::addAudit(const LedgerVerifier& verifier, const QString& ledgerDirectory, qint64 from, qint64 to)
{
    sqlite3_stmt* statement = nullptr;
    // The three lambdas share one statement by reference: text() and step() work on whichever was
    // prepared last.
    const auto prepare = [&](const char* sql) {
        return sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) == SQLITE_OK;
    };
    const auto text = [&](int place, const QString& value) {
        const QByteArray bytes = utf8(value);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which are gone when the lambda returns.
        // The size is given in bytes of UTF-8, not in characters.
        return sqlite3_bind_text(statement, place, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    };
    const auto step = [&]() {
        const bool done = sqlite3_step(statement) == SQLITE_DONE;
        // A statement must be reset before it can be bound again. The old bindings survive that,
        // but each row here binds all its places anew.
        sqlite3_reset(statement);
        return done;
    };
    bool ok = prepare("INSERT INTO export (key, value) VALUES (?, ?)");
    // Each entry becomes a row of its own. A bound that does not limit the range, such as from 0
    // or to -1, is left empty here and stored as NULL by the loop below.
    const QList<QPair<QString, QString>> entries{
        {QStringLiteral("tool"), ToolVersion::version()},
        {QStringLiteral("saltFingerprint"), ToolVersion::saltFingerprint()},
        {QStringLiteral("exportedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("ledgerDirectory"), ledgerDirectory},
        {QStringLiteral("from"), from > 0 ? QString::number(from) : QString()},
        {QStringLiteral("to"), to >= 0 ? QString::number(to) : QString()}};
    for (const auto& entry : entries) {
        ok = ok && text(1, entry.first)
            && (entry.second.isEmpty() ? sqlite3_bind_null(statement, 2) == SQLITE_OK : text(2, entry.second))
            && step();
    }
    sqlite3_finalize(statement);
    ok = ok && prepare("INSERT INTO files (file, lines, bytes, sha256) VALUES (?, ?, ?, ?)");
    for (const LedgerVerifier::FileEvidence& file : verifier.fileEvidence()) {
        ok = ok && text(1, file.name) && sqlite3_bind_int64(statement, 2, file.lines) == SQLITE_OK
            && sqlite3_bind_int64(statement, 3, file.bytes) == SQLITE_OK && text(4, QString::fromLatin1(file.sha256))
            && step();
    }
    sqlite3_finalize(statement);
    // The expected and found values go in as compact JSON text; an empty object is written as {},
    // which satisfies NOT NULL. A finding without an error log entry gets NULL there.
    ok = ok
        && prepare("INSERT INTO findings (file, line, kind, severity, message, expected, found, errorLogEntry) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Finding& finding : verifier.findings()) {
        ok = ok && text(1, finding.file) && sqlite3_bind_int64(statement, 2, finding.line) == SQLITE_OK
            && text(3, finding.kind) && text(4, Finding::severityName(finding.severity)) && text(5, finding.message)
            && text(6, QString::fromUtf8(QJsonDocument(finding.expected).toJson(QJsonDocument::Compact)))
            && text(7, QString::fromUtf8(QJsonDocument(finding.found).toJson(QJsonDocument::Compact)))
            && (finding.errorLogEntry.isEmpty() ? sqlite3_bind_null(statement, 8) == SQLITE_OK
                                                : text(8, finding.errorLogEntry))
            && step();
    }
    sqlite3_finalize(statement);
    return ok || failed(QStringLiteral("cannot write"));
}

// The host columns become TEXT columns after the export's own; SQLite tells
// column names apart regardless of the letter case of ASCII letters, so a
// name that differs from one before it only so is renamed as a repeated
// name is ("Qty (2)").
bool SqliteExport::begin(const QStringList& columns)
{
    // Starting from the fixed names keeps a host column from clashing with them, and each name
    // given out is added, so later ones are checked against it too.
    QStringList taken = fixedColumns;
    QString definitions = QStringLiteral(
        "CREATE TABLE transactions (file TEXT NOT NULL REFERENCES files (file), line INTEGER, offset INTEGER NOT "
        "NULL, number INTEGER NOT NULL, serialNumber TEXT NOT NULL, amount INTEGER NOT NULL, total INTEGER NOT "
        "NULL, signatureValid INTEGER NOT NULL, fieldsMatchHeader INTEGER NOT NULL, unmatchedFields TEXT");
    QString places = QStringLiteral("?, ?, ?, ?, ?, ?, ?, ?, ?, ?");
    // SQLite counts places from 1, so after the ten fixed columns the first host column is bound
    // at 11.
    firstHostPlace = int(fixedColumns.size()) + 1;
    int place = firstHostPlace;
    for (const QString& column : columns) {
        const QString name = LedgerExporter::uniqueName(column, taken, true);
        taken << name;
        // The key is the host's own name, not the one made unique, because add() looks up the
        // names as the record carries them.
        columnPlaces.insert(column, place++);
        definitions += QStringLiteral(", ") + quotedIdentifier(name) + QStringLiteral(" TEXT");
        places += QStringLiteral(", ?");
    }
    definitions += QStringLiteral(")");
    if (!execute(definitions))
        return false;
    // The INSERT names no columns, so the order of the places must be that of the table's
    // definition. It can be prepared only now that the table exists.
    const QByteArray insert = utf8(QStringLiteral("INSERT INTO transactions VALUES (%1)").arg(places));
    if (sqlite3_prepare_v2(database, insert.constData(), int(insert.size()), &insertTransaction, nullptr) != SQLITE_OK)
        return failed(QStringLiteral("cannot write"));
    return true;
}

bool SqliteExport::add(const ExportRecord& record)
{
    sqlite3_stmt* statement = insertTransaction;
    const auto text = [&](int place, const QString& value) {
        const QByteArray bytes = utf8(value);
        return sqlite3_bind_text(statement, place, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    };
    // A reset keeps the last row's values. Without clearing them, a record that lacks some host
    // columns, or does not match its header, would repeat those of the record before it; cleared
    // places are NULL.
    sqlite3_clear_bindings(statement);
    // A negative line number means that none is known and is stored as NULL. The raw host fields
    // go to unmatchedFields only when they do not match the header.
    bool ok = text(1, record.file)
        && (record.line >= 0 ? sqlite3_bind_int64(statement, 2, record.line) : sqlite3_bind_null(statement, 2))
            == SQLITE_OK
        && sqlite3_bind_int64(statement, 3, record.offset) == SQLITE_OK
        && sqlite3_bind_int64(statement, 4, record.number) == SQLITE_OK && text(5, record.serialNumber)
        && sqlite3_bind_int64(statement, 6, record.amount) == SQLITE_OK
        && sqlite3_bind_int64(statement, 7, record.total) == SQLITE_OK
        && sqlite3_bind_int(statement, 8, record.signatureValid ? 1 : 0) == SQLITE_OK
        && sqlite3_bind_int(statement, 9, record.matched ? 1 : 0) == SQLITE_OK
        && (record.matched ? sqlite3_bind_null(statement, 10) == SQLITE_OK : text(10, record.hostFields));
    // A column that begin() was not given yields place 0, which SQLite rejects, so the record
    // fails rather than losing a value.
    for (int i = 0; ok && record.matched && i < record.columns.size(); ++i)
        ok = text(columnPlaces.value(record.columns.at(i)), record.fields.at(i));
    ok = ok && sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return ok || failed(QStringLiteral("cannot write"));
}

// Committed, closed, synced, then renamed over the file named, and the
// directory synced: the database is in place whole, or not at all.
bool SqliteExport::finish()
{
    if (!execute(QStringLiteral("COMMIT;")))
        return false;
    sqlite3_finalize(insertTransaction);
    // Set to null so that the destructor does not finalize it a second time.
    insertTransaction = nullptr;
    if (sqlite3_close(database) != SQLITE_OK)
        return failed(QStringLiteral("cannot write"));
    database = nullptr;
    const QByteArray partial = FileNames::encode(partialPath);
    const QByteArray target = FileNames::encode(path);
    // The sync comes before the rename: the other way round, a crash could leave the target's name
    // on a file whose contents never reached the disk.
    if (!syncPath(partial, O_RDONLY) || std::rename(partial.constData(), target.constData()) != 0) {
        error = QStringLiteral("cannot write %1: %2")
                    .arg(FileNames::shown(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    committed = true;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A name without a slash lies in the current directory. For "/out.db" the slash is at 0 and
    // one character is kept, giving "/"; for "/a/out.db" it is at 2, giving "/a".
    const QByteArray directory = slash < 0 ? QByteArray(".") : FileNames::encode(path.left(slash + (slash == 0)));
    // The result is not looked at, since the rename has already taken place.
    syncPath(directory, O_RDONLY | O_DIRECTORY);
    return true;
}
