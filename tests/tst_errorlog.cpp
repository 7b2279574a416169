// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// The error log. Its lines, their timestamps and the file handling are
// checked on logs of their own (ErrorLog) given a clock and a locale, and
// each ledger directory's log through the stores that write it. The first
// lines of a process, logged while the locale's data is set up, can only be
// seen from a fresh one: that case runs the child program errorlogprobe
// (tests/errorlogprobe.cpp) afresh through QProcess and reads the file it
// leaves behind.

#include "errorlog.h"
#include "filesmanager.h"
#include "logtexts.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>

using AccountingPrivate::ErrorLog;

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

using TestSupport::appendFile;
using TestSupport::readFile;
using TestSupport::writeFile;

// The moment most cases log at, in this process's local time, and how it
// reads in the C locale.
const QDateTime exampleTime(QDate(2021, 10, 19), QTime(9, 5, 0));
const QByteArray exampleStamp = "Tue Oct 19 09:05:00 2021";

// A clock that always reads msecs since the epoch.
ErrorLog::Clock fixedClock(qint64 msecs)
{
    return [msecs] {
        return msecs;
    };
}

ErrorLog::Clock exampleClock()
{
    return fixedClock(exampleTime.toMSecsSinceEpoch());
}

// What a log on the example's clock, in the C locale, writes.
QByteArray exampleLine(const QString& where, const QString& message)
{
    return exampleStamp + ' ' + TestSupport::logEntry(where, message).toUtf8() + '\n';
}

bool localEncodingIsUtf8()
{
    return QString(QChar(0xe9)).toLocal8Bit() == QByteArray("\xc3\xa9");
}

// TZ set for the lifetime of the object, then put back as it was.
class LocalTimeZone
{
public:
    explicit LocalTimeZone(const QByteArray& zone)
        : previous(qgetenv("TZ"))
        , wasSet(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~LocalTimeZone()
    {
        if (wasSet)
            qputenv("TZ", previous);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    LocalTimeZone(const LocalTimeZone&) = delete;
    LocalTimeZone& operator=(const LocalTimeZone&) = delete;

private:
    const QByteArray previous;
    const bool wasSet;
};

struct Probe
{
    int exitCode = -1;
    QString errors;

    bool succeeded() const { return exitCode == 0; }
    // What a failed run said, for the test's failure message.
    QString failure() const { return QStringLiteral("errorlogprobe exit %1: %2").arg(exitCode).arg(errors); }
};

// Runs errorlogprobe with the arguments and LC_ALL=C; returns its exit code
// (-1: did not run to its end, -2: crashed). A probe that hangs is left to
// CTest's timeout for this test.
Probe runProbe(const QStringList& arguments)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(ERRORLOGPROBE_PATH), arguments);
    Probe result;
    if (!probe.waitForFinished(-1))
        return result;
    result.errors = QString::fromLocal8Bit(probe.readAllStandardError());
    result.exitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -2;
    return result;
}

// The words of an ASCII text, for the probe's scripts in a table.
QStringList words(const char* text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '));
}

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

// What is wrong with the timestamp, or an empty text: it must name a moment
// between before and after (a minute of slack either side), and its day name
// must be the weekday of its date, with the given names.
QString timestampProblem(const LogLine& line, const QDateTime& before, const QDateTime& after, const QStringList& days,
                         const QStringList& months)
{
    const int month = static_cast<int>(months.indexOf(line.monthName)) + 1;
    if (month == 0)
        return QStringLiteral("month name \"%1\" not among %2").arg(line.monthName, months.join(QLatin1Char(' ')));
    const QDate date(line.year, month, line.day);
    if (!date.isValid())
        return QStringLiteral("no such date");
    if (line.dayName != days.at(date.dayOfWeek() - 1))
        return QStringLiteral("day name \"%1\", expected \"%2\"").arg(line.dayName, days.at(date.dayOfWeek() - 1));
    const QDateTime stamp(date, line.time);
    if (stamp < before.addSecs(-60) || stamp > after.addSecs(60))
        return QStringLiteral("time %1 is not the local time %2 .. %3")
            .arg(stamp.toString(Qt::ISODate), before.toString(Qt::ISODate), after.toString(Qt::ISODate));
    return QString();
}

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

// The lines the logging threads write, as errorlogprobe writes them too: long
// enough that a line is written in more than one piece if the stream is not
// locked for the whole call.
QString threadMessage(int thread, int line)
{
    return QStringLiteral("thread %1 line %2 ").arg(thread).arg(line)
        + QString(3000, QLatin1Char(static_cast<char>('0' + thread % 10)));
}

// Every line whole, each thread's lines in its own order, none lost or
// doubled: threads that each logged linesPerThread times threadMessage(t, k)
// with the where text "thread t". The parsed lines go to parsed.
void checkThreadLines(const QList<QByteArray>& lines, int threads, int linesPerThread, QList<LogLine>* parsed)
{
    QCOMPARE(lines.size(), threads * linesPerThread);
    static const QRegularExpression messagePattern(
        QStringLiteral("^\\[ thread ([0-9]+) \\] : thread ([0-9]+) line ([0-9]+) [0-9]+$"));
    QVector<int> nextLine(threads, 0);
    for (const QByteArray& line : lines) {
        const LogLine parsedLine = parse(QString::fromLatin1(line));
        QVERIFY2(parsedLine.valid, line.left(200).constData());
        const QRegularExpressionMatch match = messagePattern.match(parsedLine.rest);
        QVERIFY2(match.hasMatch(), line.left(200).constData());
        const int thread = match.captured(1).toInt();
        QCOMPARE(match.captured(2).toInt(), thread);
        QVERIFY(thread >= 0 && thread < threads);
        QCOMPARE(match.captured(3).toInt(), nextLine[thread]);
        QCOMPARE(
            parsedLine.rest,
            TestSupport::logEntry(QStringLiteral("thread %1").arg(thread), threadMessage(thread, nextLine[thread])));
        ++nextLine[thread];
        parsed->append(parsedLine);
    }
    QCOMPARE(nextLine, QVector<int>(threads, linesPerThread));
}

} // namespace

class TestErrorLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One line, as formatted
    void entryFormat_data();
    void entryFormat();
    void timestamps_data();
    void timestamps();
    void localeNames_data();
    void localeNames();
    void localTime_data();
    void localTime();
    void systemClockAndLocale();

    // The file
    void unopenedLog();
    void nonAsciiDirectory();
    void existingLogGrows();
    void flushedAtTheEnd();
    void concurrentWriters();

    // Each ledger directory's log
    void eachDirectoryItsOwnLog_data();
    void eachDirectoryItsOwnLog();
    void logOpensOnceItCan();
    void onlyARegularFileIsOpened_data();
    void onlyARegularFileIsOpened();
    void concurrentThreads();

    // In fresh processes
    void concurrentFirstCalls();
};

// ---------------------------------------------------------------------------
// One line, as formatted

void TestErrorLog::entryFormat_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("expected"); // after the timestamp
    QTest::addColumn<bool>("utf8");           // expected holds UTF-8 for the local 8-bit encoding
    QTest::newRow("bad magic") << LogTexts::readBackupValuesWhere << LogTexts::badMagic
                               << QByteArray(" [ bool FilesManager::readBackupValues(int&, int&) ] : bad magic\n")
                               << false;
    QTest::newRow("with a path") << LogTexts::initAccounterWhere
                                 << LogTexts::csvOpenFailed(QStringLiteral("/data/ledger/accounting3.csv"))
                                 << QByteArray(" [ void AccounterWorker::initAccounter() ] : failed to open csv file "
                                               "/data/ledger/accounting3.csv\n")
                                 << false;
    QTest::newRow("empty where") << QString() << LogTexts::invalidIntegrityLineSize
                                 << QByteArray(" [  ] : invalid integrity line size\n") << false;
    QTest::newRow("empty message") << LogTexts::createNewCSVWhere << QString()
                                   << QByteArray(" [ void AccounterWorker::createNewCSV() ] : \n") << false;
    QTest::newRow("both empty") << QString() << QString() << QByteArray(" [  ] : \n") << false;
    QTest::newRow("printf directives are text")
        << "%s [ %s ] : %s"
        << "%s %d %n %% %1" << QByteArray(" [ %s [ %s ] : %s ] : %s %d %n %% %1\n") << false;
    QTest::newRow("brackets and colons") << "[ x ]"
                                         << "a ] : b" << QByteArray(" [ [ x ] ] : a ] : b\n") << false;
    QTest::newRow("leading and trailing blanks") << "  w  "
                                                 << "  m  " << QByteArray(" [   w   ] :   m  \n") << false;
    QTest::newRow("long message") << "w" << QString(20000, QLatin1Char('m'))
                                  << QByteArray(" [ w ] : " + QByteArray(20000, 'm') + '\n') << false;
    QTest::newRow("non-ASCII, in the local 8-bit encoding") << "o\u00f9"
                                                            << "\u00e9chec \u20ac"
                                                            << QByteArray(" [ o\xc3\xb9 ] : \xc3\xa9"
                                                                          "chec \xe2\x82\xac\n")
                                                            << true;
    QTest::newRow("U+0000 ends each part")
        << QStringLiteral("w") + QChar(0) + QStringLiteral("x") << QStringLiteral("m") + QChar(0) + QStringLiteral("y")
        << QByteArray(" [ w ] : m\n") << false;
}

// Exactly: timestamp, " [ ", where, " ] : ", message, line feed.
void TestErrorLog::entryFormat()
{
    QFETCH(QString, where);
    QFETCH(QString, message);
    QFETCH(QByteArray, expected);
    QFETCH(bool, utf8);
    if (utf8 && !localEncodingIsUtf8())
        QSKIP("the local 8-bit encoding is not UTF-8 (run with LC_ALL=C.UTF-8)");
    QCOMPARE(ErrorLog::formatEntry(exampleTime, QLocale::c(), where, message), exampleStamp + expected);
}

void TestErrorLog::timestamps_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");
    const QLocale c = QLocale::c();
    QTest::newRow("the example") << exampleTime << c << "Tue Oct 19 09:05:00 2021";
    QTest::newRow("one-digit day") << QDateTime(QDate(2021, 10, 5), QTime(9, 5, 0)) << c << "Tue Oct 5 09:05:00 2021";
    QTest::newRow("two digits for hours, minutes and seconds")
        << QDateTime(QDate(2021, 10, 19), QTime(5, 5, 1)) << c << "Tue Oct 19 05:05:01 2021";
    QTest::newRow("first of January") << QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)) << c << "Sat Jan 1 00:00:00 2000";
    QTest::newRow("leap day") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 40)) << c << "Thu Feb 29 23:59:40 2024";
    QTest::newRow("past 2038") << QDateTime(QDate(2038, 1, 19), QTime(3, 14, 10)) << c << "Tue Jan 19 03:14:10 2038";
    QTest::newRow("past 2106") << QDateTime(QDate(2106, 2, 7), QTime(6, 28, 16)) << c << "Sun Feb 7 06:28:16 2106";
    // Locales whose names are the three-letter English abbreviations.
    for (const char* name : {"POSIX", "C.UTF-8", "en_US.UTF-8"})
        QTest::newRow(name) << exampleTime << QLocale(QString::fromLatin1(name)) << "Tue Oct 19 09:05:00 2021";
    const QLocale german(QLocale::German, QLocale::Germany);
    QTest::newRow("German") << QDateTime(QDate(2021, 3, 2), QTime(13, 0, 0)) << german
                            << german.dayName(2, QLocale::ShortFormat) + QLatin1Char(' ')
            + german.monthName(3, QLocale::ShortFormat) + QStringLiteral(" 2 13:00:00 2021");
}

void TestErrorLog::timestamps()
{
    QFETCH(QDateTime, time);
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    QCOMPARE(ErrorLog::formatEntry(time, locale, QStringLiteral("w"), QStringLiteral("m")),
             expected.toLocal8Bit() + " [ w ] : m\n");
}

void TestErrorLog::localeNames_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("French") << QLocale(QLocale::French, QLocale::France);
}

// In a non-English locale the names are that locale's short names, every
// day and every month, whatever the Qt version (Qt 6 renders Qt::TextDate in
// English).
void TestErrorLog::localeNames()
{
    QFETCH(QLocale, locale);
    const QStringList days = localeDays(locale);
    const QStringList months = localeMonths(locale);
    QVERIFY(days != englishDays);
    QVERIFY(months != englishMonths);
    // 2021-03-01 is a Monday.
    for (int day = 1; day <= 7; ++day) {
        const QDateTime time(QDate(2021, 3, day), QTime(12, 0, 0));
        const LogLine line = parse(QString::fromLocal8Bit(ErrorLog::formatEntry(time, locale, {}, {}).chopped(1)));
        QVERIFY(line.valid);
        QCOMPARE(line.dayName, days.at(day - 1));
    }
    for (int month = 1; month <= 12; ++month) {
        const QDateTime time(QDate(2021, month, 1), QTime(12, 0, 0));
        const LogLine line = parse(QString::fromLocal8Bit(ErrorLog::formatEntry(time, locale, {}, {}).chopped(1)));
        QVERIFY(line.valid);
        QCOMPARE(line.monthName, months.at(month - 1));
        QCOMPARE(line.dayName, days.at(time.date().dayOfWeek() - 1));
    }
}

void TestErrorLog::localTime_data()
{
    QTest::addColumn<QByteArray>("zone"); // POSIX TZ: local time = UTC - offset
    QTest::addColumn<qint64>("msecsSinceEpoch");
    QTest::addColumn<QString>("expected");
    const qint64 example = qint64(1634634300) * 1000; // 2021-10-19 09:05:00 UTC
    QTest::newRow("UTC") << QByteArray("UTC") << example << "Tue Oct 19 09:05:00 2021";
    QTest::newRow("west of UTC, two digits each")
        << QByteArray("XXX+04:00") << example + 1000 << "Tue Oct 19 05:05:01 2021";
    QTest::newRow("east of UTC, the next day")
        << QByteArray("XXX-03:00") << example - qint64(10 * 3600 + 35 * 60) * 1000 << "Tue Oct 19 01:30:00 2021";
    QTest::newRow("milliseconds cut, not rounded") << QByteArray("UTC") << example + 999 << "Tue Oct 19 09:05:00 2021";
    QTest::newRow("past 2038") << QByteArray("CET-1") << qint64(2147483648) * 1000 << "Tue Jan 19 04:14:08 2038";
}

// The clock gives the time since the epoch; the line shows it in the local
// time of the process's time zone.
void TestErrorLog::localTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, msecsSinceEpoch);
    QFETCH(QString, expected);
    const LocalTimeZone timeZone(zone);
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    const QString path = directory.filePath(logName);
    {
        ErrorLog log(path, fixedClock(msecsSinceEpoch), QLocale::c());
        QVERIFY(log.isOpen());
        QVERIFY(log.write(QStringLiteral("m"), QStringLiteral("w")));
    }
    QCOMPARE(readFile(path), expected.toLatin1() + " [ w ] : m\n");
}

// Without a clock and a locale of its own, a log takes the system's: the
// current time in local time, and the system locale's names, whatever
// default locale the host has set.
void TestErrorLog::systemClockAndLocale()
{
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    const QString path = directory.filePath(logName);
    const QLocale hostDefault;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime before = QDateTime::currentDateTime();
    {
        ErrorLog log(path);
        QVERIFY(log.write(QStringLiteral("m"), QStringLiteral("w")));
    }
    const QDateTime after = QDateTime::currentDateTime();
    QLocale::setDefault(hostDefault);
    const QList<QByteArray> lines = logLines(readFile(path));
    QCOMPARE(lines.size(), 1);
    const LogLine parsed = parse(QString::fromLocal8Bit(lines.at(0)));
    QVERIFY2(parsed.valid, lines.at(0).constData());
    QCOMPARE(parsed.rest, TestSupport::logEntry(QStringLiteral("w"), QStringLiteral("m")));
    const QString problem =
        timestampProblem(parsed, before, after, localeDays(QLocale::system()), localeMonths(QLocale::system()));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// ---------------------------------------------------------------------------
// The file

// A log whose directory is missing does not open: it writes and creates
// nothing, and stays closed once the directory exists. A log opened after
// that writes normally.
void TestErrorLog::unopenedLog()
{
    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    const QString missing = root.filePath(QStringLiteral("missing"));
    const QString path = missing + QLatin1Char('/') + logName;
    ErrorLog log(path, exampleClock(), QLocale::c());
    QVERIFY(!log.isOpen());
    QVERIFY(!log.write(QStringLiteral("m1"), QStringLiteral("w")));
    QVERIFY(QDir().mkpath(missing));
    QVERIFY(!log.write(QStringLiteral("m2"), QStringLiteral("w")));
    QVERIFY(!log.isOpen());
    QCOMPARE(QDir(missing).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());

    ErrorLog later(path, exampleClock(), QLocale::c());
    QVERIFY(later.isOpen());
    QVERIFY(later.write(QStringLiteral("m3"), QStringLiteral("w")));
    QCOMPARE(readFile(path), exampleLine(QStringLiteral("w"), QStringLiteral("m3")));
}

// The path is converted to the local 8-bit encoding for opening.
void TestErrorLog::nonAsciiDirectory()
{
    if (!localEncodingIsUtf8())
        QSKIP("the local 8-bit encoding is not UTF-8 (run with LC_ALL=C.UTF-8)");
    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    const QString directory = root.filePath(QStringLiteral("r\u00e9pertoire \u20ac"));
    QVERIFY(QDir().mkpath(directory));
    const QString path = directory + QLatin1Char('/') + logName;
    {
        ErrorLog log(path, exampleClock(), QLocale::c());
        QVERIFY(log.isOpen());
        QVERIFY(log.write(QStringLiteral("m"), QStringLiteral("w")));
    }
    QCOMPARE(readFile(path), exampleLine(QStringLiteral("w"), QStringLiteral("m")));
}

// An existing log grows at its end, also when opened again later; what it
// held stays byte for byte.
void TestErrorLog::existingLogGrows()
{
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    const QString path = directory.filePath(logName);
    const QByteArray earlier = "Mon Oct 18 23:59:59 2021 [ earlier ] : line one\n"
                               "Mon Oct 18 23:59:59 2021 [ earlier ] : line two\n"
                               "\xff\xfe binary \x01\n";
    QVERIFY(writeFile(path, earlier));
    const QString where = QStringLiteral("w");
    {
        ErrorLog log(path, exampleClock(), QLocale::c());
        QVERIFY(log.write(QStringLiteral("m1"), where));
        QVERIFY(log.write(QStringLiteral("m2"), where));
    }
    const QByteArray afterFirst =
        earlier + exampleLine(where, QStringLiteral("m1")) + exampleLine(where, QStringLiteral("m2"));
    QCOMPARE(readFile(path), afterFirst);
    {
        ErrorLog log(path, exampleClock(), QLocale::c());
        QVERIFY(log.write(QStringLiteral("m3"), where));
    }
    QCOMPARE(readFile(path), afterFirst + exampleLine(where, QStringLiteral("m3")));
}

// Each line is in the file when write() returns, not only when the log
// closes. Opened in append mode: every line goes to the end of the file as it
// is then, also after another writer added to it.
void TestErrorLog::flushedAtTheEnd()
{
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    const QString path = directory.filePath(logName);
    const QString where = QStringLiteral("w");
    ErrorLog log(path, exampleClock(), QLocale::c());
    QVERIFY(log.write(QStringLiteral("first message"), where));
    const QByteArray first = exampleLine(where, QStringLiteral("first message"));
    QCOMPARE(readFile(path), first);
    QVERIFY(appendFile(path, "written by another writer\n"));
    QVERIFY(log.write(QStringLiteral("second message"), where));
    QCOMPARE(readFile(path),
             first + "written by another writer\n" + exampleLine(where, QStringLiteral("second message")));
}

// Several threads, released together, log into one log at once.
void TestErrorLog::concurrentWriters()
{
    const int threads = 8;
    const int linesPerThread = 40;
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    const QString path = directory.filePath(logName);
    {
        ErrorLog log(path, exampleClock(), QLocale::c());
        QSemaphore released;
        std::atomic<int> failedWrites{0};
        std::vector<std::thread> writers;
        writers.reserve(size_t(threads));
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&log, &released, &failedWrites, t] {
                released.acquire();
                for (int k = 0; k < linesPerThread; ++k) {
                    if (!log.write(threadMessage(t, k), QStringLiteral("thread %1").arg(t)))
                        ++failedWrites;
                }
            });
        }
        released.release(threads);
        for (std::thread& writer : writers)
            writer.join();
        QCOMPARE(failedWrites.load(), 0);
    }
    QList<LogLine> parsed;
    checkThreadLines(logLines(readFile(path)), threads, linesPerThread, &parsed);
    if (QTest::currentTestFailed())
        return;
    for (const LogLine& line : parsed)
        QCOMPARE(line.time, exampleTime.time());
}

// ---------------------------------------------------------------------------
// Each ledger directory's log

void TestErrorLog::eachDirectoryItsOwnLog_data()
{
    QTest::addColumn<QStringList>("script");   // "log D M W": D of A, B and C; "create D"; "destroy D"
    QTest::addColumn<QStringList>("expected"); // "D:M:W", per directory in order

    QTest::newRow("interleaved") << words("log A m1 w1 log B m2 w2 log A m3 w3 log C m4 w4")
                                 << words("A:m1:w1 A:m3:w3 B:m2:w2 C:m4:w4");
    QTest::newRow("constructed first, logs later")
        << words("create B create C log A m1 w1 log C m2 w2") << words("A:m1:w1 C:m2:w2");
    // The first store gone, the next one on another directory keeps its own.
    QTest::newRow("after the first was destroyed")
        << words("log A m1 w1 destroy A log B m2 w2") << words("A:m1:w1 B:m2:w2");
    QTest::newRow("a store again on the same directory")
        << words("log A m1 w1 destroy A log A m2 w2") << words("A:m1:w1 A:m2:w2");
}

// Each store logs into its own ledger directory's log, and a directory none
// logged for gets none.
void TestErrorLog::eachDirectoryItsOwnLog()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, expected);
    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    QMap<QString, QString> directories;
    for (const QString& name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
        QVERIFY(QDir(root.path()).mkdir(name));
        directories[name] = root.filePath(name);
    }
    std::map<QString, std::unique_ptr<FilesManager>> stores;
    const auto store = [&](const QString& name) -> FilesManager& {
        auto& slot = stores[name];
        if (!slot)
            slot = std::make_unique<FilesManager>(56, directories.value(name), directories.value(name));
        return *slot;
    };
    for (int n = 0; n < script.size();) {
        const QString& command = script.at(n);
        if (command == QLatin1String("log")) {
            store(script.at(n + 1)).logError(script.at(n + 2), script.at(n + 3));
            n += 4;
        } else if (command == QLatin1String("create")) {
            store(script.at(n + 1));
            n += 2;
        } else {
            stores.erase(script.at(n + 1));
            n += 2;
        }
    }

    QMap<QString, QStringList> expectedEntries;
    for (const QString& line : expected) {
        const QStringList parts = line.split(QLatin1Char(':'));
        expectedEntries[parts.at(0)] << TestSupport::logEntry(parts.at(2), parts.at(1));
    }
    for (auto it = directories.cbegin(); it != directories.cend(); ++it) {
        const QString path = it.value() + QLatin1Char('/') + logName;
        if (!expectedEntries.contains(it.key())) {
            QVERIFY2(!QFileInfo::exists(path), qPrintable(it.key()));
            continue;
        }
        QCOMPARE(TestSupport::logEntriesOf(path), expectedEntries.value(it.key()));
    }
}

// A log whose directory is missing takes nothing and creates nothing, here
// or elsewhere; once the directory is there, the next entry opens it.
void TestErrorLog::logOpensOnceItCan()
{
    QTemporaryDir root;
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    const QString missing = root.filePath(QStringLiteral("missing"));
    FilesManager store(56, missing, missing);
    store.logError(QStringLiteral("m1"), QStringLiteral("w"));
    QCOMPARE(QDir(root.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    QVERIFY(QDir().mkpath(missing));
    store.logError(QStringLiteral("m2"), QStringLiteral("w"));
    QCOMPARE(TestSupport::logEntriesOf(missing + QLatin1Char('/') + logName),
             QStringList{TestSupport::logEntry(QStringLiteral("w"), QStringLiteral("m2"))});
}

void TestErrorLog::onlyARegularFileIsOpened_data()
{
    QTest::addColumn<QString>("entry"); // fifo, directory, link, dangling link
    QTest::addColumn<QString>("reason");

    QTest::newRow("a FIFO") << QStringLiteral("fifo") << QStringLiteral("Not a regular file");
    QTest::newRow("a directory") << QStringLiteral("directory") << QStringLiteral("Is a directory");
    QTest::newRow("a symbolic link to a file")
        << QStringLiteral("link") << QStringLiteral("Is a symbolic link, not a regular file");
    QTest::newRow("a symbolic link to nothing yet")
        << QStringLiteral("dangling link") << QStringLiteral("Is a symbolic link, not a regular file");
}

// Whatever stands under the log's name but a regular file is left as it is:
// a FIFO does not make the open wait for a reader, a link is not followed to
// where it leads (nothing is created there either). The log stays closed
// and says why.
void TestErrorLog::onlyARegularFileIsOpened()
{
    QFETCH(QString, entry);
    QFETCH(QString, reason);
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    const QString path = directory.filePath(logName);
    const QString target = directory.filePath(QStringLiteral("elsewhere"));
    if (entry == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (entry == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path));
    } else {
        if (entry == QLatin1String("link"))
            QVERIFY(writeFile(target, "kept\n"));
        QVERIFY(QFile::link(target, path));
    }

    ErrorLog log(path, exampleClock(), QLocale::c());
    QVERIFY(!log.isOpen());
    QCOMPARE(log.errorString(), reason);
    QVERIFY(!log.write(QStringLiteral("m"), QStringLiteral("w")));
    if (entry == QLatin1String("link"))
        QCOMPARE(readFile(target), QByteArray("kept\n"));
    else
        QVERIFY(!QFileInfo::exists(target));
}

// Several threads, each with a store of its own on one directory, log at
// once: every line whole, on the system clock.
void TestErrorLog::concurrentThreads()
{
    const int threads = 8;
    const int linesPerThread = 40;
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    const QDateTime before = QDateTime::currentDateTime();
    {
        QSemaphore released;
        std::vector<std::thread> writers;
        writers.reserve(size_t(threads));
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&released, &directory, t] {
                FilesManager store(56, directory.path(), directory.path());
                released.acquire();
                for (int k = 0; k < linesPerThread; ++k)
                    store.logError(threadMessage(t, k), QStringLiteral("thread %1").arg(t));
            });
        }
        released.release(threads);
        for (std::thread& writer : writers)
            writer.join();
    }
    const QDateTime after = QDateTime::currentDateTime();
    QList<LogLine> parsed;
    checkThreadLines(logLines(readFile(directory.filePath(logName))), threads, linesPerThread, &parsed);
    if (QTest::currentTestFailed())
        return;
    for (const LogLine& line : parsed) {
        const QString problem =
            timestampProblem(line, before, after, localeDays(QLocale::system()), localeMonths(QLocale::system()));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
}

// ---------------------------------------------------------------------------
// In fresh processes

// Many threads whose very first logError calls meet: every process must
// finish normally and every line carry a whole timestamp. A fault here is a
// race, so the case is run in many fresh processes.
void TestErrorLog::concurrentFirstCalls()
{
    const int runs = 20;
    const int threads = 32;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir root;
        QVERIFY2(root.isValid(), qPrintable(root.errorString()));
        QVERIFY(QDir(root.path()).mkdir(QStringLiteral("d")));
        const QString directory = root.filePath(QStringLiteral("d"));
        const QDateTime before = QDateTime::currentDateTime();
        const Probe probe = runProbe({QString::number(threads), QStringLiteral("1"), directory});
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY2(probe.succeeded(), qPrintable(QStringLiteral("run %1: ").arg(run) + probe.failure()));
        const QList<QByteArray> lines = logLines(readFile(directory + QStringLiteral("/") + logName));
        QCOMPARE(lines.size(), threads);
        for (const QByteArray& line : lines) {
            const LogLine parsed = parse(QString::fromLatin1(line));
            QVERIFY2(parsed.valid,
                     qPrintable(QStringLiteral("run %1: %2").arg(run).arg(QString::fromLatin1(line.left(80)))));
            const QString problem = timestampProblem(parsed, before, after, englishDays, englishMonths);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
    }
}

QTEST_GUILESS_MAIN(TestErrorLog)
#include "tst_errorlog.moc"
