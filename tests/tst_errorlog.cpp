// The error log. The log stream is opened once per process, so
// every case runs the child program errorlogprobe (tests/errorlogprobe.cpp)
// afresh through QProcess and reads the file it leaves behind.

#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <locale.h> // NOLINT(modernize-deprecated-headers): POSIX newlocale() and locale_t, not in <clocale>

#ifndef ERRORLOGPROBE_PATH
#error "tests/CMakeLists.txt must pass ERRORLOGPROBE_PATH"
#endif

namespace {

const QString logName = QStringLiteral("accounting.errors");

const QStringList englishDays = {QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
                                 QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat"),
                                 QStringLiteral("Sun")};
const QStringList englishMonths = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                   QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                   QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                   QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};

struct Probe
{
    int exitCode = -1;
    QString errors;
};

// Runs errorlogprobe with the arguments, LC_ALL set to locale and the extra
// environment variables; returns its exit code (-1: did not run to its end,
// -2: crashed). A probe that hangs is left to CTest's timeout for this test.
Probe runProbe(const QStringList& arguments, const QString& locale = QStringLiteral("C"),
               const QStringList& extraEnvironment = {})
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), locale);
    for (const QString& variable : extraEnvironment)
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(ERRORLOGPROBE_PATH), arguments);
    Probe result;
    if (!probe.waitForFinished(-1))
        return result;
    result.errors = QString::fromLocal8Bit(probe.readAllStandardError());
    result.exitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -2;
    return result;
}

#define RUN_PROBE(...)                                                                                             \
    do {                                                                                                           \
        const Probe probe_ = runProbe(__VA_ARGS__);                                                                \
        QVERIFY2(probe_.exitCode == 0,                                                                             \
                 qPrintable(QStringLiteral("errorlogprobe exit %1: %2").arg(probe_.exitCode).arg(probe_.errors))); \
    } while (false)

using TestSupport::readFile;
using TestSupport::writeFile;

// The lines of a log, each without its line feed; the log must end with one.
QList<QByteArray> logLines(const QByteArray& log)
{
    if (log.isEmpty())
        return {};
    QList<QByteArray> lines = log.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast();
    else
        lines.append(QByteArray("<<no final line feed>>"));
    return lines;
}

// "Tue Oct 19 09:05:00 2021 [ where ] : message", the names as any run of
// non-blanks, the day without a leading zero, the clock on 24 hours.
struct LogLine
{
    bool valid = false;
    QString dayName;
    QString monthName;
    int day = 0;
    QTime time;
    int year = 0;
    QString rest; // "[ where ] : message"
};

LogLine parse(const QString& line)
{
    static const QRegularExpression pattern(
        QStringLiteral(
            "^(\\S+) (\\S+) ([1-9]|[12][0-9]|3[01]) ([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]) ([0-9]{4}) (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(line);
    LogLine parsed;
    if (!match.hasMatch())
        return parsed;
    parsed.valid = true;
    parsed.dayName = match.captured(1);
    parsed.monthName = match.captured(2);
    parsed.day = match.captured(3).toInt();
    parsed.time = QTime(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    parsed.year = match.captured(7).toInt();
    parsed.rest = match.captured(8);
    return parsed;
}

QString entry(const QString& where, const QString& message)
{
    return QStringLiteral("[ ") + where + QStringLiteral(" ] : ") + message;
}

// The timestamp names a moment between before and after (a minute of slack
// either side) and its day name is the weekday of its date, with the given
// names.
bool checkTimestamp(const LogLine& line, const QDateTime& before, const QDateTime& after, const QStringList& days,
                    const QStringList& months, QString* why)
{
    const int month = static_cast<int>(months.indexOf(line.monthName)) + 1;
    if (month == 0) {
        *why = QStringLiteral("month name \"%1\" not among %2").arg(line.monthName, months.join(QLatin1Char(' ')));
        return false;
    }
    const QDate date(line.year, month, line.day);
    if (!date.isValid()) {
        *why = QStringLiteral("no such date");
        return false;
    }
    if (line.dayName != days.at(date.dayOfWeek() - 1)) {
        *why = QStringLiteral("day name \"%1\", expected \"%2\"").arg(line.dayName, days.at(date.dayOfWeek() - 1));
        return false;
    }
    const QDateTime stamp(date, line.time);
    if (stamp < before.addSecs(-60) || stamp > after.addSecs(60)) {
        *why = QStringLiteral("time %1 is not the local time %2 .. %3")
                   .arg(stamp.toString(Qt::ISODate), before.toString(Qt::ISODate), after.toString(Qt::ISODate));
        return false;
    }
    return true;
}

#define CHECK_TIMESTAMP(line, before, after, days, months)                                    \
    do {                                                                                      \
        QString why_;                                                                         \
        QVERIFY2(checkTimestamp(line, before, after, days, months, &why_), qPrintable(why_)); \
    } while (false)

QStringList localeDays(const QLocale& locale)
{
    QStringList days;
    for (int day = 1; day <= 7; ++day)
        days << locale.dayName(day, QLocale::ShortFormat);
    return days;
}

QStringList localeMonths(const QLocale& locale)
{
    QStringList months;
    for (int month = 1; month <= 12; ++month)
        months << locale.monthName(month, QLocale::ShortFormat);
    return months;
}

bool systemLocaleInstalled(const char* name)
{
    locale_t locale = ::newlocale(LC_ALL_MASK, name, locale_t(nullptr));
    if (!locale)
        return false;
    ::freelocale(locale);
    return true;
}

} // namespace

class TestErrorLog : public QObject
{
    Q_OBJECT

private slots:
    void lineFormat_data();
    void lineFormat();
    void emptyWhere();
    void paddedClockInLocalTime();
    void fixedDates_data();
    void fixedDates();
    void englishNames_data();
    void englishNames();
    void localeNames();
    void firstCallerDirectory_data();
    void firstCallerDirectory();
    void missingDirectory();
    void nonAsciiDirectory();
    void existingLogGrows();
    void appendsAfterOtherWriters();
    void flushedAfterEachLine();
    void concurrentThreads();
    void concurrentFirstCalls();
};

void TestErrorLog::lineFormat_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("where");
    QTest::newRow("bad magic") << "C"
                               << "bad magic"
                               << "bool FilesManager::readBackupValues(int&, int&)";
    QTest::newRow("with a path") << "C"
                                 << "failed to open csv file /data/ledger/accounting3.csv"
                                 << "void AccounterWorker::initAccounter()";
    QTest::newRow("empty where") << "C"
                                 << "invalid integrity line size" << QString();
    QTest::newRow("empty message") << "C" << QString() << "void AccounterWorker::createNewCSV()";
    QTest::newRow("both empty") << "C" << QString() << QString();
    QTest::newRow("printf directives are text") << "C"
                                                << "%s %d %n %% %1"
                                                << "%s [ %s ] : %s";
    QTest::newRow("brackets and colons") << "C"
                                         << "a ] : b"
                                         << "[ x ]";
    QTest::newRow("leading and trailing blanks") << "C"
                                                 << "  m  "
                                                 << "  w  ";
    QTest::newRow("long message") << "C" << QString(20000, QLatin1Char('m')) << "w";
    QTest::newRow("non-ASCII, UTF-8 locale") << "C.UTF-8"
                                             << "\u00e9chec \u20ac"
                                             << "o\u00f9";
}

void TestErrorLog::lineFormat()
{
    QFETCH(QString, locale);
    QFETCH(QString, message);
    QFETCH(QString, where);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QDateTime before = QDateTime::currentDateTime();
    RUN_PROBE({QStringLiteral("log"), directory.path(), message, where}, locale);
    const QDateTime after = QDateTime::currentDateTime();

    const QByteArray log = readFile(directory.filePath(logName));
    QVERIFY(log.endsWith('\n'));
    QCOMPARE(log.count('\n'), 1);
    const QString line = QString::fromUtf8(log.left(log.size() - 1));
    const LogLine parsed = parse(line);
    QVERIFY2(parsed.valid, qPrintable(line));
    QCOMPARE(parsed.rest, entry(where, message));
    CHECK_TIMESTAMP(parsed, before, after, englishDays, englishMonths);
    // Exactly: timestamp, " [ ", where, " ] : ", message, line feed.
    const QString timestamp = QStringLiteral("%1 %2 %3 %4 %5")
                                  .arg(parsed.dayName, parsed.monthName, QString::number(parsed.day),
                                       parsed.time.toString(QStringLiteral("hh:mm:ss")), QString::number(parsed.year));
    QCOMPARE(log, (timestamp + QStringLiteral(" [ ") + where + QStringLiteral(" ] : ") + message).toUtf8() + '\n');
}

void TestErrorLog::emptyWhere()
{
    QTemporaryDir directory;
    RUN_PROBE({QStringLiteral("log"), directory.path(), QStringLiteral("invalid integrity line size"), QString()});
    const QByteArray log = readFile(directory.filePath(logName));
    QVERIFY2(log.endsWith(" [  ] : invalid integrity line size\n"), log.constData());
    QVERIFY(parse(QString::fromLatin1(log.chopped(1))).valid);
}

// The time is the local time (here of a time zone chosen so that it reads
// about 05:05:01) with two digits for hours, minutes and seconds.
void TestErrorLog::paddedClockInLocalTime()
{
    const QDateTime utcBefore = QDateTime::currentDateTimeUtc();
    const int target = 5 * 3600 + 5 * 60 + 1;
    const int offset = ((utcBefore.time().msecsSinceStartOfDay() / 1000 - target) % 86400 + 86400) % 86400;
    // POSIX TZ: local time = UTC - offset.
    const QString zone = QString::asprintf("XXX+%02d:%02d:%02d", offset / 3600, offset / 60 % 60, offset % 60);
    QTemporaryDir directory;
    RUN_PROBE({QStringLiteral("log"), directory.path(), QStringLiteral("m"), QStringLiteral("w")}, QStringLiteral("C"),
              {QStringLiteral("TZ=") + zone});
    const QDateTime utcAfter = QDateTime::currentDateTimeUtc();
    const QList<QByteArray> lines = logLines(readFile(directory.filePath(logName)));
    QCOMPARE(lines.size(), 1);
    const LogLine parsed = parse(QString::fromLatin1(lines.at(0)));
    QVERIFY2(parsed.valid, lines.at(0).constData());
    const QDateTime localBefore = utcBefore.addSecs(-offset);
    const QDateTime localAfter = utcAfter.addSecs(-offset);
    const QDateTime stamp(QDate(parsed.year, static_cast<int>(englishMonths.indexOf(parsed.monthName)) + 1, parsed.day),
                          parsed.time, Qt::UTC);
    QVERIFY2(stamp >= localBefore.addSecs(-2) && stamp <= localAfter.addSecs(2),
             qPrintable(QStringLiteral("%1 in zone %2, expected %3")
                            .arg(QString::fromLatin1(lines.at(0)), zone, localBefore.toString(Qt::ISODate))));
    QCOMPARE(parsed.dayName, englishDays.at(stamp.date().dayOfWeek() - 1));
    if (localAfter.time().second() < 10 && localAfter.time().minute() == 5)
        QVERIFY2(lines.at(0).contains(" 05:05:0"), lines.at(0).constData());
    QVERIFY(
        lines.at(0).contains(QStringLiteral(" %1 ").arg(parsed.time.toString(QStringLiteral("hh:mm:ss"))).toLatin1()));
}

// With the clock set (libfaketime, when installed): the exact rendering,
// the day of the month without a leading zero.
void TestErrorLog::fixedDates_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("fakeTime");
    QTest::addColumn<QString>("prefix"); // the line starts so; the last second digit may have moved on
    QTest::newRow("the example") << "C"
                                 << "2021-10-19 09:05:00"
                                 << "Tue Oct 19 09:05:0";
    QTest::newRow("one-digit day") << "C"
                                   << "2021-10-05 09:05:00"
                                   << "Tue Oct 5 09:05:0";
    QTest::newRow("first of January") << "C"
                                      << "2000-01-01 00:00:00"
                                      << "Sat Jan 1 00:00:0";
    QTest::newRow("leap day") << "C"
                              << "2024-02-29 23:59:40"
                              << "Thu Feb 29 23:59:4";
    QTest::newRow("past 2038") << "C"
                               << "2038-01-19 03:14:10"
                               << "Tue Jan 19 03:14:1";
    const QLocale german(QLocale::German, QLocale::Germany);
    QTest::newRow("German") << "de_DE.UTF-8"
                            << "2021-03-02 13:00:00"
                            << german.dayName(2, QLocale::ShortFormat) + QLatin1Char(' ')
            + german.monthName(3, QLocale::ShortFormat) + QStringLiteral(" 2 13:00:0");
}

void TestErrorLog::fixedDates()
{
    QFETCH(QString, locale);
    QFETCH(QString, fakeTime);
    QFETCH(QString, prefix);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer runtime must be the first library loaded: no LD_PRELOAD of libfaketime");
#endif
    // Under qemu-user (scripts/cross-test) the child's LD_PRELOAD would reach
    // the emulator, not the child.
    if (qEnvironmentVariableIsSet("ACCOUNTING_QEMU"))
        QSKIP("runs under emulation: LD_PRELOAD does not reach the child");
        // The library of the probe's own architecture (Debian multiarch paths).
#if defined(__x86_64__)
    const QString library = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");
#elif defined(__aarch64__)
    const QString library = QStringLiteral("/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1");
#elif defined(__arm__)
    const QString library = QStringLiteral("/usr/lib/arm-linux-gnueabihf/faketime/libfaketime.so.1");
#elif defined(__i386__)
    const QString library = QStringLiteral("/usr/lib/i386-linux-gnu/faketime/libfaketime.so.1");
#else
    const QString library;
#endif
    // cppcheck-suppress knownConditionTrueFalse ; empty only where no path is known for the architecture
    if (library.isEmpty() || !QFileInfo::exists(library))
        QSKIP("libfaketime is not installed (Debian: libfaketime)");
    if (locale != QLatin1String("C") && !systemLocaleInstalled(locale.toLatin1().constData()))
        QSKIP("the locale is not installed");
    QTemporaryDir directory;
    RUN_PROBE(
        {QStringLiteral("log"), directory.path(), QStringLiteral("m"), QStringLiteral("w")}, locale,
        {QStringLiteral("LD_PRELOAD=") + library, QStringLiteral("FAKETIME=@") + fakeTime, QStringLiteral("TZ=UTC")});
    const QList<QByteArray> lines = logLines(readFile(directory.filePath(logName)));
    QCOMPARE(lines.size(), 1);
    const QString line = QString::fromUtf8(lines.at(0));
    QVERIFY2(line.startsWith(prefix), qPrintable(line + QStringLiteral(" / expected ") + prefix));
    const LogLine parsed = parse(line);
    QVERIFY(parsed.valid);
    QCOMPARE(parsed.rest, entry(QStringLiteral("w"), QStringLiteral("m")));
}

void TestErrorLog::englishNames_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("environment");
    QTest::newRow("C") << "C" << QStringList();
    QTest::newRow("POSIX") << "POSIX" << QStringList();
    QTest::newRow("C.UTF-8") << "C.UTF-8" << QStringList();
    QTest::newRow("C over German LANG and LC_TIME")
        << "C" << QStringList{QStringLiteral("LANG=de_DE.UTF-8"), QStringLiteral("LC_TIME=de_DE.UTF-8")};
    QTest::newRow("en_US.UTF-8") << "en_US.UTF-8" << QStringList();
}

// In the C/POSIX locale and in English the names are the three-letter
// English abbreviations.
void TestErrorLog::englishNames()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, environment);
    QTemporaryDir directory;
    const QDateTime before = QDateTime::currentDateTime();
    RUN_PROBE({QStringLiteral("log"), directory.path(), QStringLiteral("m1"), QStringLiteral("w1"),
               QStringLiteral("log"), directory.path(), QStringLiteral("m2"), QStringLiteral("w2")},
              locale, environment);
    const QDateTime after = QDateTime::currentDateTime();
    const QList<QByteArray> lines = logLines(readFile(directory.filePath(logName)));
    QCOMPARE(lines.size(), 2);
    for (int n = 0; n < 2; ++n) {
        const LogLine parsed = parse(QString::fromLatin1(lines.at(n)));
        QVERIFY2(parsed.valid, lines.at(n).constData());
        QCOMPARE(parsed.rest, entry(QStringLiteral("w%1").arg(n + 1), QStringLiteral("m%1").arg(n + 1)));
        CHECK_TIMESTAMP(parsed, before, after, englishDays, englishMonths);
    }
}

// In a non-English system locale the names are that locale's short names,
// whatever the Qt version (Qt 6 renders Qt::TextDate in English).
void TestErrorLog::localeNames()
{
    const char* name = "de_DE.UTF-8";
    if (!systemLocaleInstalled(name))
        QSKIP("the de_DE.UTF-8 locale is not installed (Debian: locales, then locale-gen)");
    const QLocale german(QLocale::German, QLocale::Germany);
    const QStringList days = localeDays(german);
    const QStringList months = localeMonths(german);
    QVERIFY(days != englishDays);

    QTemporaryDir directory;
    const QDateTime before = QDateTime::currentDateTime();
    RUN_PROBE({QStringLiteral("log"), directory.path(), QStringLiteral("bad magic"), QStringLiteral("w")},
              QString::fromLatin1(name));
    const QDateTime after = QDateTime::currentDateTime();
    const QList<QByteArray> lines = logLines(readFile(directory.filePath(logName)));
    QCOMPARE(lines.size(), 1);
    const LogLine parsed = parse(QString::fromUtf8(lines.at(0)));
    QVERIFY2(parsed.valid, lines.at(0).constData());
    QCOMPARE(parsed.rest, entry(QStringLiteral("w"), QStringLiteral("bad magic")));
    CHECK_TIMESTAMP(parsed, before, after, days, months);
    QVERIFY(!englishDays.contains(parsed.dayName));
}

void TestErrorLog::firstCallerDirectory_data()
{
    QTest::addColumn<QStringList>("script"); // A, B and C stand for three directories
    QTest::addColumn<QString>("logDirectory");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("A logs first") << QStringList{"log", "A", "m1", "w1", "log", "B", "m2", "w2", "log", "C", "m3", "w3"}
                                  << "A" << QStringList{"m1", "m2", "m3"};
    QTest::newRow("B logs first") << QStringList{"log", "B", "m1", "w1", "log", "A", "m2", "w2"} << "B"
                                  << QStringList{"m1", "m2"};
    // The first to log decides, not the first to be constructed.
    QTest::newRow("constructed first, logs later") << QStringList{"create", "B", "create", "C",  "log", "A", "m1", "w1",
                                                                  "log",    "B", "m2",     "w2", "log", "C", "m3", "w3"}
                                                   << "A" << QStringList{"m1", "m2", "m3"};
    QTest::newRow("same FilesManager again")
        << QStringList{"log", "C", "m1", "w1", "log", "C", "m2", "w2"} << "C" << QStringList{"m1", "m2"};
}

// One log per process, in the directory of the first FilesManager that
// logs; every other FilesManager writes to the same file.
void TestErrorLog::firstCallerDirectory()
{
    QFETCH(QStringList, script);
    QFETCH(QString, logDirectory);
    QFETCH(QStringList, messages);
    QTemporaryDir root;
    QMap<QString, QString> directories;
    for (const QString& name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
        QVERIFY(QDir(root.path()).mkdir(name));
        directories[name] = root.filePath(name);
    }
    QStringList arguments;
    for (int n = 0; n < script.size(); ++n) {
        const bool isDirectory =
            n > 0 && (script.at(n - 1) == QLatin1String("log") || script.at(n - 1) == QLatin1String("create"));
        arguments << (isDirectory ? directories.value(script.at(n)) : script.at(n));
    }
    RUN_PROBE(arguments);

    for (auto it = directories.cbegin(); it != directories.cend(); ++it) {
        if (it.key() != logDirectory)
            QVERIFY2(!QFileInfo::exists(it.value() + QStringLiteral("/") + logName), qPrintable(it.key()));
    }
    const QList<QByteArray> lines = logLines(readFile(directories.value(logDirectory) + QStringLiteral("/") + logName));
    QCOMPARE(lines.size(), messages.size());
    for (int n = 0; n < messages.size(); ++n) {
        const LogLine parsed = parse(QString::fromLatin1(lines.at(n)));
        QVERIFY2(parsed.valid, lines.at(n).constData());
        QCOMPARE(parsed.rest, entry(QStringLiteral("w%1").arg(n + 1), messages.at(n)));
    }
}

// When the log cannot be opened on the first call, nothing is logged for the
// rest of the process, even once the directory exists; a new process opens
// the log normally.
void TestErrorLog::missingDirectory()
{
    QTemporaryDir root;
    const QString missing = root.filePath(QStringLiteral("missing"));
    const QString existing = root.filePath(QStringLiteral("existing"));
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("existing")));
    RUN_PROBE({QStringLiteral("log"), missing, QStringLiteral("m1"), QStringLiteral("w"), QStringLiteral("mkdir"),
               missing, QStringLiteral("log"), missing, QStringLiteral("m2"), QStringLiteral("w"),
               QStringLiteral("log"), missing + QStringLiteral("/."), QStringLiteral("m3"), QStringLiteral("w"),
               QStringLiteral("log"), existing, QStringLiteral("m4"), QStringLiteral("w")});
    QVERIFY(QFileInfo(missing).isDir());
    QVERIFY(!QFileInfo::exists(missing + QStringLiteral("/") + logName));
    QVERIFY(!QFileInfo::exists(existing + QStringLiteral("/") + logName));
    QCOMPARE(QDir(missing).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    QCOMPARE(QDir(existing).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());

    RUN_PROBE({QStringLiteral("log"), missing, QStringLiteral("m5"), QStringLiteral("w")});
    const QList<QByteArray> lines = logLines(readFile(missing + QStringLiteral("/") + logName));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(parse(QString::fromLatin1(lines.at(0))).rest, entry(QStringLiteral("w"), QStringLiteral("m5")));
}

// The path is converted to the local 8-bit encoding for opening.
void TestErrorLog::nonAsciiDirectory()
{
    QTemporaryDir root;
    const QString directory = root.filePath(QStringLiteral("r\u00e9pertoire \u20ac"));
    QVERIFY(QDir().mkpath(directory));
    RUN_PROBE({QStringLiteral("log"), directory, QStringLiteral("m"), QStringLiteral("w")}, QStringLiteral("C.UTF-8"));
    const QList<QByteArray> lines = logLines(readFile(directory + QStringLiteral("/") + logName));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(parse(QString::fromUtf8(lines.at(0))).rest, entry(QStringLiteral("w"), QStringLiteral("m")));
}

// An existing log grows at its end; what it held stays byte for byte.
void TestErrorLog::existingLogGrows()
{
    QTemporaryDir directory;
    const QString path = directory.filePath(logName);
    const QByteArray earlier = "Mon Oct 18 23:59:59 2021 [ earlier ] : line one\n"
                               "Mon Oct 18 23:59:59 2021 [ earlier ] : line two\n"
                               "\xff\xfe binary \x01\n";
    QVERIFY(writeFile(path, earlier));

    RUN_PROBE({QStringLiteral("log"), directory.path(), QStringLiteral("m1"), QStringLiteral("w"),
               QStringLiteral("log"), directory.path(), QStringLiteral("m2"), QStringLiteral("w")});
    const QByteArray afterFirst = readFile(path);
    QVERIFY(afterFirst.startsWith(earlier));
    QList<QByteArray> added = logLines(afterFirst.mid(earlier.size()));
    QCOMPARE(added.size(), 2);
    QCOMPARE(parse(QString::fromLatin1(added.at(0))).rest, entry(QStringLiteral("w"), QStringLiteral("m1")));
    QCOMPARE(parse(QString::fromLatin1(added.at(1))).rest, entry(QStringLiteral("w"), QStringLiteral("m2")));

    RUN_PROBE({QStringLiteral("log"), directory.path(), QStringLiteral("m3"), QStringLiteral("w")});
    const QByteArray afterSecond = readFile(path);
    QVERIFY(afterSecond.startsWith(afterFirst));
    added = logLines(afterSecond.mid(afterFirst.size()));
    QCOMPARE(added.size(), 1);
    QCOMPARE(parse(QString::fromLatin1(added.at(0))).rest, entry(QStringLiteral("w"), QStringLiteral("m3")));
}

// Opened in append mode: every line goes to the end of the file as it is
// then, also after another writer added to it.
void TestErrorLog::appendsAfterOtherWriters()
{
    QTemporaryDir directory;
    const QString path = directory.filePath(logName);
    RUN_PROBE({QStringLiteral("log"), directory.path(), QStringLiteral("m1"), QStringLiteral("w"),
               QStringLiteral("append"), path, QStringLiteral("written by another writer\n"), QStringLiteral("log"),
               directory.path(), QStringLiteral("m2"), QStringLiteral("w")});
    const QList<QByteArray> lines = logLines(readFile(path));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(parse(QString::fromLatin1(lines.at(0))).rest, entry(QStringLiteral("w"), QStringLiteral("m1")));
    QCOMPARE(lines.at(1), QByteArray("written by another writer"));
    QCOMPARE(parse(QString::fromLatin1(lines.at(2))).rest, entry(QStringLiteral("w"), QStringLiteral("m2")));
}

// Each line is in the file when logError returns, not only at exit.
void TestErrorLog::flushedAfterEachLine()
{
    QTemporaryDir directory;
    const QString path = directory.filePath(logName);
    RUN_PROBE({QStringLiteral("log"), directory.path(), QStringLiteral("first message"), QStringLiteral("w"),
               QStringLiteral("expect"), path, QStringLiteral("] : first message\n"), QStringLiteral("log"),
               directory.path(), QStringLiteral("second message"), QStringLiteral("w"), QStringLiteral("expect"), path,
               QStringLiteral("] : second message\n")});
}

// Several threads log at once, each through a FilesManager of its own and
// on directories of their own: one log, opened once, in one of those
// directories; every line whole.
void TestErrorLog::concurrentThreads()
{
    const int threads = 8;
    const int linesPerThread = 40;
    QTemporaryDir root;
    QStringList directories;
    for (int t = 0; t < threads; ++t) {
        const QString name = QStringLiteral("d%1").arg(t);
        QVERIFY(QDir(root.path()).mkdir(name));
        directories << root.filePath(name);
    }
    const QDateTime before = QDateTime::currentDateTime();
    RUN_PROBE(QStringList{QStringLiteral("threads"), QString::number(threads), QString::number(linesPerThread)}
              + directories);
    const QDateTime after = QDateTime::currentDateTime();

    QStringList logs;
    for (const QString& directory : directories) {
        if (QFileInfo::exists(directory + QStringLiteral("/") + logName))
            logs << directory + QStringLiteral("/") + logName;
    }
    QCOMPARE(logs.size(), 1);
    const QList<QByteArray> lines = logLines(readFile(logs.at(0)));
    QCOMPARE(lines.size(), threads * linesPerThread);

    static const QRegularExpression messagePattern(
        QStringLiteral("^\\[ thread ([0-9]+) \\] : thread ([0-9]+) line ([0-9]+) ([0-9]+)$"));
    QVector<int> nextLine(threads, 0);
    for (const QByteArray& line : lines) {
        const LogLine parsed = parse(QString::fromLatin1(line));
        QVERIFY2(parsed.valid, line.left(200).constData());
        CHECK_TIMESTAMP(parsed, before, after, englishDays, englishMonths);
        const QRegularExpressionMatch match = messagePattern.match(parsed.rest);
        QVERIFY2(match.hasMatch(), line.left(200).constData());
        const int thread = match.captured(1).toInt();
        QCOMPARE(match.captured(2).toInt(), thread);
        QVERIFY(thread >= 0 && thread < threads);
        // Each thread's lines come in its own order, none lost or doubled.
        QCOMPARE(match.captured(3).toInt(), nextLine[thread]);
        ++nextLine[thread];
        QCOMPARE(match.captured(4), QString(3000, QLatin1Char('0' + thread % 10)));
    }
    QCOMPARE(nextLine, QVector<int>(threads, linesPerThread));
}

// Many threads whose very first logError calls meet: every process must
// finish normally and every line carry a whole timestamp. A fault here is a
// race, so the case is run in many fresh processes.
void TestErrorLog::concurrentFirstCalls()
{
    const int runs = 20;
    const int threads = 32;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkdir(QStringLiteral("d")));
        const QString directory = root.filePath(QStringLiteral("d"));
        const QDateTime before = QDateTime::currentDateTime();
        const Probe probe =
            runProbe({QStringLiteral("threads"), QString::number(threads), QStringLiteral("1"), directory});
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY2(
            probe.exitCode == 0,
            qPrintable(
                QStringLiteral("run %1: errorlogprobe exit %2: %3").arg(run).arg(probe.exitCode).arg(probe.errors)));
        const QList<QByteArray> lines = logLines(readFile(directory + QStringLiteral("/") + logName));
        QCOMPARE(lines.size(), threads);
        for (const QByteArray& line : lines) {
            const LogLine parsed = parse(QString::fromLatin1(line));
            QVERIFY2(parsed.valid,
                     qPrintable(QStringLiteral("run %1: %2").arg(run).arg(QString::fromLatin1(line.left(80)))));
            CHECK_TIMESTAMP(parsed, before, after, englishDays, englishMonths);
        }
    }
}

QTEST_GUILESS_MAIN(TestErrorLog)
#include "tst_errorlog.moc"
