// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// One ledger file, read and written by position as FilesManager reads and
// writes it, through the store over LedgerFile's own offsets: the line by
// line reads, the header, the last line with the bytes around it, the
// positioned writes with their refusals, and writes the device refuses. And
// LedgerFile's offsets themselves: each write says where its bytes end.
// Every case works on a real file in a temporary directory of its own.

#include "ledgerfile.h"
#include "ledgerstore.h"
#include "logtexts.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

using AccountingPrivate::LedgerFile;
using AccountingPrivate::LedgerStore;

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {
// Every byte, zero bytes included (Qt 5's QByteArray overload stops at one).
QString latin1WithZeros(const QByteArray& bytes)
{
    // The explicit length makes the conversion run over the whole array: each byte becomes the
    // character of the same value, so a zero byte ends up as U+0000 in the expected text instead
    // of ending it.
    return QString::fromLatin1(bytes.constData(), int(bytes.size()));
}

// Characters of an integrity line without its line feed. On disk the line takes lineSize + 1 = 57
// bytes, the number that the row names and the offset sums below work with.
constexpr int lineSize = 56;

const QString ledgerName = QStringLiteral("accounting.csv");

// An ASCII text of the given length; seed makes different texts.
QByteArray ascii(int size, char seed = 'a')
{
    // Stepping by 7 through 26 letters meets each letter once before the pattern repeats, so text
    // that is shifted or cut at the wrong place shows up in a comparison. Seed 'a' gives
    // "ahovcjqx...", seed 'k' gives "kryf...": two different lowercase seeds differ at every
    // position. A shorter text is a prefix of a longer one with the same seed.
    QByteArray text;
    for (int k = 0; k < size; ++k)
        text.append(char('a' + (seed - 'a' + k * 7) % 26));
    return text;
}

QString asciiText(int size, char seed = 'a')
{
    return QString::fromLatin1(ascii(size, seed));
}

// The size has to be given and must count the zero bytes: taken as a plain C string, "ab\0cd\n"
// would end after two bytes instead of six.
QByteArray raw(const char* bytes, int size)
{
    return QByteArray(bytes, size);
}

QString withZero(const QString& before, const QString& after)
{
    // Joins the parts around one U+0000 character; either part may be empty, which puts the zero
    // first or last in the text.
    return before + QChar(u'\0') + after;
}

// One character in two bytes here and one in three bytes below, so that a length or an offset
// counted in characters gives a different result from one counted in bytes.
const QByteArray eAcute = "\xc3\xa9";   // U+00E9 in UTF-8
const QByteArray euro = "\xe2\x82\xac"; // U+20AC in UTF-8

// The reads and writes of a store's ledger file by position, under the
// names this test gives them: each works where the last one ended.
class PositionedLedger
{
public:
    // Only a reference is kept, so the store must outlive this object. The position is kept by the
    // store, not here: two wrappers over one store would share it.
    explicit PositionedLedger(LedgerStore& store)
        : store(store)
    {
    }

    QString header() { return store.headers(); }
    QString readLine() { return store.readLine(); }
    // Leaves the position at the end, after the line read.
    QString readLastLine(bool& standsAlone)
    {
        // Two reads of the same end of the file: the first gives the text, the second is made for
        // the flag alone and its result is dropped.
        QString line = store.readIntegrityLine();
        store.readLastLine(standsAlone);
        return line;
    }
    bool headerMatches(const QString& header) { return store.ledgerHeaderIs(header); }
    bool writeLine(const QString& text) { return store.writeLine(text); }
    bool writeHeader(const QString& header) { return store.writeHeaders(header); }
    bool writeTransactionLine(const QString& line) { return store.writeTransactionLine(line); }
    bool writeIntegrityLine(const QString& line) { return store.writeIntegrityLine(line); }
    // Unlike writeLine(), this goes to the end of the file wherever the position is, and puts a
    // line feed in front when the last byte is not one.
    bool append(const QString& text) { return store.writeError(text); }

private:
    LedgerStore& store;
};

// A ledger file holding content, alone in a temporary directory, and open in
// a store of that directory.
class OpenLedger
{
public:
    // The initializers run in the order the members are declared: the directory exists first, then
    // the content is written into it, and only then is the store built over that directory. A
    // failure on the way is kept in opened, since a constructor cannot use QVERIFY to stop the
    // test.
    OpenLedger(const QByteArray& content, int size)
        : opened(directory.isValid() && writeFile(path(), content))
        , store(size, directory.path(), directory.path())
        , file(store)
    {
        // The && keeps the store from opening a ledger when the content could not be written.
        opened = opened && store.openLedger();
    }
    // file refers to the store inside this very object; a copied wrapper would go on working on
    // the ledger of the original.
    OpenLedger(const OpenLedger&) = delete;
    OpenLedger& operator=(const OpenLedger&) = delete;

    QString path() const { return directory.filePath(ledgerName); }
    QString directoryPath() const { return directory.path(); }
    // Reads the file by its path and not through the store, so the tests compare what has reached
    // the file and leave the store's position alone.
    QByteArray content() const { return readFile(path()); }

    // Whether the file was written and opened; the test checks this first.
    bool isOpen() const { return opened; }

private:
    // Keep directory, opened, store and file declared in this order, although it splits the public
    // part in two: opened is initialized by writing to a path inside directory, and file needs the
    // store.
    QTemporaryDir directory;
    bool opened;

public:
    LedgerStore store;
    PositionedLedger file;
};

// The reads that move the position, and the writes. A value a switch below
// lacks is named by the compiler's -Wswitch.
enum class Read { None, Header, LastLine, Line, TwoLines };
enum class LedgerWrite { Line, Header, TransactionLine, IntegrityLine, Append };
// The object's state before a write.
enum class FileState { NeverOpened, Closed, AfterCreatingTheNextFile, NoFileNamed };

// Moves the position with one of the reads.
void readWith(PositionedLedger& file, Read read)
{
    // Required by the call below but not looked at: the results of the reads are dropped here,
    // since only the position they leave matters.
    bool standsAlone = false;
    switch (read) {
    // The position stays where opening the ledger left it, at offset 0.
    case Read::None:
        break;
    case Read::Header:
        file.header();
        break;
    case Read::LastLine:
        file.readLastLine(standsAlone);
        break;
    case Read::Line:
        file.readLine();
        break;
    // The second read takes the position past the line after the header, or to the end of a
    // shorter file. On an empty file both reads find nothing and the position stays at 0.
    case Read::TwoLines:
        file.readLine();
        file.readLine();
        break;
    }
}

bool writeWith(PositionedLedger& file, LedgerWrite write, const QString& text)
{
    switch (write) {
    case LedgerWrite::Line:
        return file.writeLine(text);
    case LedgerWrite::Header:
        return file.writeHeader(text);
    case LedgerWrite::TransactionLine:
        return file.writeTransactionLine(text);
    case LedgerWrite::IntegrityLine:
        return file.writeIntegrityLine(text);
    case LedgerWrite::Append:
        return file.append(text);
    }
    // Reached only with a value outside the enumeration. There is no default label, because one
    // would silence the -Wswitch warning about a missing case.
    return false;
}

// These names become the start of the row tags, so that a failing row says which write it ran.
QString nameOf(LedgerWrite write)
{
    switch (write) {
    case LedgerWrite::Line:
        return QStringLiteral("writeLine");
    case LedgerWrite::Header:
        return QStringLiteral("writeHeader");
    case LedgerWrite::TransactionLine:
        return QStringLiteral("writeTransactionLine");
    case LedgerWrite::IntegrityLine:
        return QStringLiteral("writeIntegrityLine");
    case LedgerWrite::Append:
        return QStringLiteral("append");
    }
    return QString();
}

QString nameOf(FileState state)
{
    switch (state) {
    case FileState::NeverOpened:
        return QStringLiteral("never opened");
    case FileState::Closed:
        return QStringLiteral("closed");
    case FileState::AfterCreatingTheNextFile:
        return QStringLiteral("after creating the next file");
    case FileState::NoFileNamed:
        return QStringLiteral("no file named");
    }
    return QString();
}

// Filled by hand: the compiler does not notice when a new LedgerWrite value is missing here, and
// the closed-file test would then pass without trying it.
const QList<LedgerWrite> allWrites = {LedgerWrite::Line, LedgerWrite::Header, LedgerWrite::TransactionLine,
                                      LedgerWrite::IntegrityLine, LedgerWrite::Append};

// Hidden and system entries are listed too, so that a stray dot file or a dangling link left by a
// refused write is seen. QDir sorts by name unless told otherwise, which lets two listings be
// compared as they are.
QStringList entriesOf(const QString& directory)
{
    return QDir(directory).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
}

} // namespace

// QTest keeps column values in QVariant, which needs these types registered. The macro has to
// stand outside the unnamed namespace and before the first addColumn() or QFETCH() that uses the
// type.
Q_DECLARE_METATYPE(Read)
Q_DECLARE_METATYPE(LedgerWrite)
Q_DECLARE_METATYPE(FileState)

class TestLedgerFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    // Reading
    void readLine_data();
    // QTest pairs a slot with the slot of the same name ending in _data, and runs it once for each
    // row that one adds. A slot without such a partner runs once.
    void readLine();
    void header_data();
    void header();
    void readLastLine_data();
    void readLastLine();
    void positionAfterRead_data();
    void positionAfterRead();
    void readsOnClosedFile();
    void offsetsAreTheCallers();

    // Writing
    void writes_data();
    void writes();
    void transactionThenIntegrityLine();
    void writesOnClosedFile_data();
    void writesOnClosedFile();
    void lineSizeIsUsed();
};

// ---------------------------------------------------------------------------
// Reading

void TestLedgerFile::readLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("lines"); // successive reads from offset 0

    QTest::newRow("one line") << QByteArray("abc\n") << QStringList{QStringLiteral("abc")};
    QTest::newRow("no final line feed") << QByteArray("abc\ndef")
                                        << QStringList{QStringLiteral("abc"), QStringLiteral("def")};
    QTest::newRow("only a line without line feed") << QByteArray("abc") << QStringList{QStringLiteral("abc")};
    // Only the line feed ends a line and is dropped. The CR is part of the text and has to be
    // there when the line is compared.
    QTest::newRow("CR LF keeps the CR") << QByteArray("abc\r\ndef\r\n")
                                        << QStringList{QStringLiteral("abc\r"), QStringLiteral("def\r")};
    QTest::newRow("CR alone ends nothing") << QByteArray("ab\rcd\n") << QStringList{QStringLiteral("ab\rcd")};
    // An empty string compares equal to the null string that a read at the end gives. It is the
    // "x" coming third that shows the two empty lines were read as lines and not taken for the
    // end.
    QTest::newRow("empty lines") << QByteArray("\n\nx\n")
                                 << QStringList{QStringLiteral(""), QStringLiteral(""), QStringLiteral("x")};
    QTest::newRow("one line feed drops only one")
        << QByteArray("x\n\n") << QStringList{QStringLiteral("x"), QStringLiteral("")};
    // A zero byte is damage: it stays in the text, so that the line can
    // never read as the intact, shorter line in front of it.
    QTest::newRow("zero byte stays in the text")
        << raw("ab\0cd\nef\n", 9) << QStringList{QString::fromUtf8("ab\0cd", 5), QStringLiteral("ef")};
    QTest::newRow("zero byte first") << raw("\0abc\nz\n", 7)
                                     << QStringList{QString::fromUtf8("\0abc", 4), QStringLiteral("z")};
    QTest::newRow("zero byte in a line without line feed")
        << raw("ab\0cd", 5) << QStringList{QString::fromUtf8("ab\0cd", 5)};
    QTest::newRow("UTF-8 decoding") << QByteArray("caf" + eAcute + ";" + euro + "\n")
                                    << QStringList{QStringLiteral("caf\u00e9;\u20ac")};
    QTest::newRow("long line") << QByteArray(ascii(3000) + "\ny\n")
                               << QStringList{asciiText(3000), QStringLiteral("y")};
    // With the next two rows, the line feed sits at offsets 1023, 1024 and 1025, on both sides of
    // a 1024-byte boundary. A reader that took the file in pieces of that size would have to join
    // them without losing or repeating a byte, and start the next read at "tail".
    QTest::newRow("line feed at byte 1023")
        << QByteArray(ascii(1023) + "\ntail") << QStringList{asciiText(1023), QStringLiteral("tail")};
    QTest::newRow("line feed at byte 1024")
        << QByteArray(ascii(1024) + "\ntail") << QStringList{asciiText(1024), QStringLiteral("tail")};
    QTest::newRow("line feed at byte 1025")
        << QByteArray(ascii(1025) + "\ntail") << QStringList{asciiText(1025), QStringLiteral("tail")};
    // The first byte of the character is at offset 1023 and the second at 1024. Decoding the two
    // halves apart would give replacement characters, so the line has to be complete before it is
    // decoded.
    QTest::newRow("character across byte 1024")
        << QByteArray(ascii(1023) + eAcute + "\nz")
        << QStringList{asciiText(1023) + QStringLiteral("\u00e9"), QStringLiteral("z")};
    QTest::newRow("long line without line feed") << QByteArray(ascii(5000)) << QStringList{asciiText(5000)};
    QTest::newRow("many short lines") << QByteArray("1\n2\n3\n4\n5\n")
                                      << QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                                     QStringLiteral("4"), QStringLiteral("5")};
}

// The reads are chained: the first starts at offset 0 after opening, and each later one starts
// after the line feed of the line before it. A read that left the position one byte off would
// therefore spoil the line that follows.
void TestLedgerFile::readLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, lines);
    OpenLedger ledger(content, lineSize);
    QVERIFY(ledger.isOpen());
    for (const QString& expected : lines)
        QCOMPARE(ledger.file.readLine(), expected);
    // At the end of the file there is nothing left to read.
    QCOMPARE(ledger.file.readLine(), QString());
    // Reading at the end must not move the position or start over, so a second read finds nothing
    // either.
    QCOMPARE(ledger.file.readLine(), QString());
    QCOMPARE(ledger.content(), content);
}

void TestLedgerFile::header_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("header");
    QTest::newRow("header and more") << QByteArray("a;b;c\nrest\n" + ascii(lineSize) + '\n') << "a;b;c";
    QTest::newRow("no line feed") << QByteArray("a;b;c") << "a;b;c";
    QTest::newRow("CR LF") << QByteArray("a;b;c\r\nx\n") << "a;b;c\r";
    QTest::newRow("empty file") << QByteArray() << "";
    QTest::newRow("empty first line") << QByteArray("\nsecond\n") << "";
    QTest::newRow("UTF-8") << QByteArray(eAcute + ";" + euro + "\n") << "\u00e9;\u20ac";
    // The length is given because a plain literal streamed into a QString column, as in the rows
    // above, is converted only up to its first zero byte and would leave "ab".
    QTest::newRow("zero byte") << raw("ab\0cd\nx\n", 8) << QString::fromUtf8("ab\0cd", 5);
    QTest::newRow("long header") << QByteArray(ascii(2500) + "\nx\n") << asciiText(2500);
}

// header() reads from offset 0 wherever the position is.
void TestLedgerFile::header()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, header);
    OpenLedger ledger(content, lineSize);
    QVERIFY(ledger.isOpen());
    // Called four times in effect from different places: here at offset 0 after opening, below
    // with the position at the end of the file, and then right after a header() that left it
    // behind the first line.
    QCOMPARE(ledger.file.header(), header);
    ledger.file.readLine();
    readWith(ledger.file, Read::LastLine);
    QCOMPARE(ledger.file.header(), header);
    QCOMPARE(ledger.file.header(), header);
}

void TestLedgerFile::readLastLine_data()
{
    // The expected values are those of a read that starts 57 bytes before the end and runs to the
    // next line feed or to the end of the file. standsAlone is true only when that read gives 56
    // bytes, a line feed closes them, and they begin the file or follow another line feed. A file
    // of fewer than 57 bytes gives an empty text and false.
    const QByteArray line = ascii(lineSize);
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("standsAlone");
    QTest::newRow("header and integrity line")
        << QByteArray("H;A\n" + line + '\n') << QString::fromLatin1(line) << true;
    // The line starts at offset 0. The start of the file counts as the start of a line, so no line
    // feed is needed in front of it.
    QTest::newRow("exactly 57 bytes") << QByteArray(line + '\n') << QString::fromLatin1(line) << true;
    QTest::newRow("56 bytes") << QByteArray(ascii(lineSize - 1) + '\n') << "" << false;
    QTest::newRow("short file") << QByteArray("abc\n") << "" << false;
    QTest::newRow("empty file") << QByteArray() << "" << false;
    QTest::newRow("two integrity lines") << QByteArray("H\n" + ascii(lineSize, 'q') + '\n' + line + '\n')
                                         << QString::fromLatin1(line) << true;
    // The file has 58 bytes, so the read starts at offset 58 - 57 = 1, on the line feed after the
    // H, and gives an empty line. With one more byte in the next row it starts at offset 2 and
    // gives the 57 characters up to the end.
    QTest::newRow("no final line feed") << QByteArray("H\n" + line) << "" << false;
    QTest::newRow("no final line feed, 57-byte last line") << QByteArray("H\n" + ascii(57)) << asciiText(57) << false;
    QTest::newRow("zero byte in place of the final line feed")
        << QByteArray("H\n" + line + '\0') << latin1WithZeros(line + '\0') << false;
    QTest::newRow("CR LF") << QByteArray("H\r\n" + ascii(lineSize - 1) + "\r\n")
                           << asciiText(lineSize - 1) + QStringLiteral("\r") << true;
    QTest::newRow("zero byte") << QByteArray("H\n" + ascii(20) + '\0' + ascii(35) + '\n')
                               << latin1WithZeros(ascii(20) + '\0' + ascii(35)) << true;
    // Two bytes and 54 letters make 56 bytes but only 55 characters: the line stands alone because
    // its size is measured in bytes.
    QTest::newRow("UTF-8 last line") << QByteArray("H\n" + eAcute + ascii(54) + '\n')
                                     << QStringLiteral("\u00e9") + asciiText(54) << true;
    // 2 + 70 + 1 = 73 bytes, so the read starts at offset 16, inside the long line. It gives 56
    // bytes, but the byte in front of them is a letter and the line does not stand alone.
    QTest::newRow("longer last line: its last 56 bytes")
        << QByteArray("H\n" + ascii(70) + '\n') << asciiText(70).right(lineSize) << false;
    // 60 + 1 + 6 = 67 bytes, so the read starts at offset 10 and stops at the line feed after the
    // 60 letters. That gives the last 50 of them, and "short" is not reached.
    QTest::newRow("shorter last line: from inside the line before")
        << QByteArray(ascii(60) + "\nshort\n") << asciiText(60).right(lineSize - 6) << false;
}

// A reader of a file it does not hold open finds the same.
void TestLedgerFile::readLastLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QFETCH(bool, standsAlone);
    OpenLedger ledger(content, lineSize);
    QVERIFY(ledger.isOpen());
    // Preset to the opposite of what is expected, so that a read which leaves the flag untouched
    // fails the comparison.
    bool alone = !standsAlone;
    QCOMPARE(ledger.file.readLastLine(alone), expected);
    QCOMPARE(alone, standsAlone);
    // Takes the position back behind the first line: the last line has to be found from the end of
    // the file, not from where the previous read stopped.
    ledger.file.header();
    alone = !standsAlone;
    QCOMPARE(ledger.file.readLastLine(alone), expected);
    QCOMPARE(alone, standsAlone);
    QCOMPARE(ledger.content(), content);

    const LedgerFile::End end = LedgerFile::readEndOf(ledger.path(), lineSize);
    QCOMPARE(end.lastLine, expected);
    QCOMPARE(end.standsAlone, standsAlone);
}

// The position after a read is seen by writeIntegrityLine, which writes
// where the preceding read ended.
void TestLedgerFile::positionAfterRead_data()
{
    const QByteArray line = ascii(lineSize);
    // Seed 'k' differs from seed 'a' at every position, so the expected bytes show exactly which
    // ones were overwritten.
    const QByteArray other = ascii(lineSize, 'k');
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Read>("read");
    QTest::addColumn<QByteArray>("expected");
    // The 57 bytes go to offset 0 of a 59-byte file. They cover "H\n" and 55 letters of the old
    // line, and leave its last letter and its line feed.
    QTest::newRow("after opening") << QByteArray("H\n" + line + '\n') << Read::None
                                   << QByteArray(other + '\n' + line.right(1) + '\n');
    QTest::newRow("after header()") << QByteArray("H\n" + line + "\nrest\n") << Read::Header
                                    << QByteArray("H\n" + other + "\nrest\n");
    QTest::newRow("after readLine() of a CR LF line")
        << QByteArray("H\r\n" + line + "\n") << Read::Line << QByteArray("H\r\n" + other + "\n");
    QTest::newRow("after readLastLine(): the end")
        << QByteArray("H\n" + line + '\n') << Read::LastLine << QByteArray("H\n" + line + '\n' + other + '\n');
    // The position is 5, the end of the file, and the new line follows "abc" directly:
    // writeIntegrityLine() adds no line feed in front, unlike append().
    QTest::newRow("after a line without line feed: the end")
        << QByteArray("H\nabc") << Read::TwoLines << QByteArray("H\nabc" + other + '\n');
    QTest::newRow("after a line with a zero byte: past its line feed")
        << QByteArray(raw("ab\0cd\n", 6) + line + '\n') << Read::Line << QByteArray(raw("ab\0cd\n", 6) + other + '\n');
    QTest::newRow("after a long line") << QByteArray(ascii(3000) + '\n' + line + '\n') << Read::Line
                                       << QByteArray(ascii(3000) + '\n' + other + '\n');
    // The first line has 2 + 3 + 1 = 6 bytes but only 3 characters. A position counted in
    // characters would put the write at offset 3, inside the euro sign.
    QTest::newRow("after a UTF-8 line: bytes, not characters")
        << QByteArray(eAcute + euro + "\n" + line + '\n') << Read::Line
        << QByteArray(eAcute + euro + "\n" + other + '\n');
}

void TestLedgerFile::positionAfterRead()
{
    QFETCH(QByteArray, content);
    QFETCH(Read, read);
    QFETCH(QByteArray, expected);
    OpenLedger ledger(content, lineSize);
    QVERIFY(ledger.isOpen());
    readWith(ledger.file, read);
    QVERIFY(ledger.file.writeIntegrityLine(asciiText(lineSize, 'k')));
    QCOMPARE(ledger.content(), expected);
}

void TestLedgerFile::readsOnClosedFile()
{
    const QByteArray content = "H\n" + ascii(lineSize) + '\n';
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    QVERIFY(writeFile(directory.filePath(ledgerName), content));
    // A check that fails in here returns from the lambda only. QTest has recorded the failure by
    // then, and the test goes on with the lines after the call.
    auto checkNothingRead = [](LedgerStore& store) {
        PositionedLedger file(store);
        bool standsAlone = true;
        QCOMPARE(file.header(), QString());
        QCOMPARE(file.readLastLine(standsAlone), QString());
        QVERIFY(!standsAlone);
        QCOMPARE(file.readLine(), QString());
        QVERIFY(!file.headerMatches(QStringLiteral("H")));
    };
    LedgerStore store(lineSize, directory.path(), directory.path());
    // Never opened.
    checkNothingRead(store);
    // Opened, then closed.
    QVERIFY(store.openLedger());
    // Shows that the same store does read this file while it is open, so the empty results after
    // closeLedger() come from the closing and not from a wrong path.
    QCOMPARE(store.headers(), QStringLiteral("H"));
    QVERIFY(store.ledgerHeaderIs(QStringLiteral("H")));
    store.closeLedger();
    checkNothingRead(store);
    // No file named at all.
    QTemporaryDir empty;
    QVERIFY2(empty.isValid(), qPrintable(empty.errorString()));
    LedgerStore nothing(lineSize, empty.path(), empty.path());
    // Opening must fail here and not create a ledger in the empty directory.
    QVERIFY(!nothing.openLedger());
    checkNothingRead(nothing);
    QCOMPARE(readFile(directory.filePath(ledgerName)), content);
}

// LedgerFile's offsets are its caller's: a line read from an offset says
// where the next one starts, and a write where its bytes end, whether it
// succeeded or stopped at a zero byte.
void TestLedgerFile::offsetsAreTheCallers()
{
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    const QString path = directory.filePath(ledgerName);
    QVERIFY(writeFile(path, "H\n" + ascii(lineSize) + '\n'));
    LedgerFile file(lineSize);
    file.setFileName(path);
    QVERIFY(file.open());
    // An offset no read can give, so that the comparison below fails if next is not set.
    qint64 next = -1;
    QCOMPARE(file.readLineAt(0, &next), QStringLiteral("H"));
    QCOMPARE(next, qint64(2));
    // The same variable gives the offset to read from and receives the next one, which is how a
    // caller walks through the file. The 56 characters and their line feed take it from 2 to 59,
    // and the read at the end below leaves it at 59.
    QCOMPARE(file.readLineAt(next, &next), asciiText(lineSize));
    QCOMPARE(next, qint64(2 + lineSize + 1));
    QCOMPARE(file.readLineAt(next, &next), QString());
    QCOMPARE(next, qint64(2 + lineSize + 1));
    // The file size less the integrity line with its line feed: 59 - 57 = 2.
    QCOMPARE(file.integrityLineOffset(), qint64(2));
    QCOMPARE(file.endOffset(), qint64(2 + lineSize + 1));

    qint64 end = -1;
    // 7 + 60 + 1 = 68 bytes. Written at offset 2 it ends at 70, beyond the old end at 59, so
    // nothing of the old integrity line is left.
    const QByteArray transaction = "A;SN;1;" + ascii(60, 't') + '\n';
    QVERIFY(file.write(file.integrityLineOffset(), transaction, end));
    QCOMPARE(end, qint64(2 + transaction.size()));
    // end is both the offset to write at and the place for the result: the new line goes from 70
    // to 70 + 57 = 127.
    QVERIFY(file.writeIntegrityLine(end, ascii(lineSize, 'n') + '\n', end));
    QCOMPARE(end, qint64(2 + transaction.size() + lineSize + 1));
    QCOMPARE(file.endOffset(), end);
    // Two bytes are written before the zero byte stops the write. The result is false, but end
    // still moves from 127 to 129, so the caller knows where the partial line stops.
    QVERIFY(!file.write(end, QByteArray("ab\0cd\n", 6), end));
    QCOMPARE(end, qint64(2 + transaction.size() + lineSize + 1 + 2));
    // A text refused for its zero byte is not an error of the device, and error() must keep the
    // two apart.
    QCOMPARE(file.error(), 0);
    QCOMPARE(readFile(path), QByteArray("H\n" + transaction + ascii(lineSize, 'n') + "\nab"));
}

// ---------------------------------------------------------------------------
// Writing

// Each write, on a file holding content, after the read given moved the
// position: what it returns, and the file it leaves. A line refused for its
// zero byte is no failed sync: nothing is reported.
void TestLedgerFile::writes_data()
{
    QTest::addColumn<LedgerWrite>("operation");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Read>("read"); // how the position is set first
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");
    // Puts the name of the write into the row tag and fills the first column, so a row below goes
    // on with content, read, text, ok and expected in that order.
    auto row = [](LedgerWrite operation, const char* name) -> QTestData& {
        return QTest::newRow(qPrintable(nameOf(operation) + QStringLiteral(": ") + QLatin1String(name))) << operation;
    };
    const QByteArray line = ascii(lineSize);

    // writeLine(): at the position.
    row(LedgerWrite::Line, "empty file") << QByteArray() << Read::None << "abc" << true << QByteArray("abc\n");
    row(LedgerWrite::Line, "at offset 0, nothing truncated")
        << QByteArray("0123456789\n") << Read::None << "ab" << true << QByteArray("ab\n3456789\n");
    // After the header the position is 2. "Z\n" replaces "re", and "st\n" stays because a write
    // does not cut the file.
    row(LedgerWrite::Line, "at the current position")
        << QByteArray("H\nrest\n") << Read::Header << "Z" << true << QByteArray("H\nZ\nst\n");
    row(LedgerWrite::Line, "at the end") << QByteArray("H\n" + line + '\n') << Read::LastLine << "T" << true
                                         << QByteArray("H\n" + line + "\nT\n");
    row(LedgerWrite::Line, "empty text") << QByteArray() << Read::None << "" << true << QByteArray("\n");
    row(LedgerWrite::Line, "UTF-8") << QByteArray() << Read::None << "\u00e9\u20ac" << true
                                    << QByteArray(eAcute + euro + '\n');
    row(LedgerWrite::Line, "long text") << QByteArray() << Read::None << asciiText(100000) << true
                                        << QByteArray(ascii(100000) + '\n');
    // The text is written up to the zero character and then refused: "ab" stays in the file
    // without a line feed and the result is false. A caller that gets false can therefore not
    // assume that the file is unchanged.
    row(LedgerWrite::Line, "U+0000 in the middle")
        << QByteArray() << Read::None << withZero(QStringLiteral("ab"), QStringLiteral("cd")) << false
        << QByteArray("ab");
    row(LedgerWrite::Line, "U+0000 first")
        << QByteArray() << Read::None << withZero(QStringLiteral(""), QStringLiteral("ab")) << false << QByteArray();
    row(LedgerWrite::Line, "U+0000 last")
        << QByteArray() << Read::None << withZero(QStringLiteral("ab"), QStringLiteral("")) << false
        << QByteArray("ab");
    row(LedgerWrite::Line, "U+0000 over existing bytes")
        << QByteArray("XXXXXXXX\n") << Read::None << withZero(QStringLiteral("ab"), QStringLiteral("cd")) << false
        << QByteArray("abXXXXXX\n");
    row(LedgerWrite::Line, "U+0000 after UTF-8")
        << QByteArray() << Read::None << withZero(QStringLiteral("\u00e9"), QStringLiteral("x")) << false << eAcute;

    // writeHeader(): at offset 0 wherever the position is.
    const Read past = Read::TwoLines;
    row(LedgerWrite::Header, "empty file") << QByteArray() << past << "a;b" << true << QByteArray("a;b\n");
    // "new\n" replaces the four bytes "old;", and the rest of the old header becomes a line of its
    // own.
    row(LedgerWrite::Header, "in place at offset 0") << QByteArray("old;header\n" + line + '\n') << past << "new"
                                                     << true << QByteArray("new\nheader\n" + line + '\n');
    // The new header has 2 + 10 + 1 = 13 bytes and the old one had 2, so the first 11 letters of
    // the line behind it are overwritten: nothing is moved to make room.
    row(LedgerWrite::Header, "longer than the old header")
        << QByteArray("h\n" + line + '\n') << past << QStringLiteral("h;") + asciiText(10) << true
        << QByteArray("h;" + ascii(10) + '\n' + line.mid(11) + '\n');
    row(LedgerWrite::Header, "UTF-8") << QByteArray() << past << "\u00e9;\u00fc" << true
                                      << QByteArray(eAcute + ";\xc3\xbc\n");
    // An empty header is refused before a byte is written, whereas writeLine() takes an empty text
    // and writes a lone line feed.
    row(LedgerWrite::Header, "empty header") << QByteArray("old\n" + line + '\n') << past << QStringLiteral("") << false
                                             << QByteArray("old\n" + line + '\n');
    row(LedgerWrite::Header, "null header")
        << QByteArray("old\n" + line + '\n') << past << QString() << false << QByteArray("old\n" + line + '\n');
    row(LedgerWrite::Header, "empty header, empty file") << QByteArray() << past << QString() << false << QByteArray();
    row(LedgerWrite::Header, "U+0000") << QByteArray("XXXX\n") << past
                                       << withZero(QStringLiteral("a"), QStringLiteral("b")) << false
                                       << QByteArray("aXXX\n");

    // writeIntegrityLine(): at the position, exactly lineSize characters, in
    // bytes as well.
    const QByteArray healthy = "H\n" + line + '\n';
    const Read end = Read::LastLine;
    row(LedgerWrite::IntegrityLine, "56 characters at the end")
        << healthy << end << asciiText(lineSize, 'm') << true << QByteArray(healthy + ascii(lineSize, 'm') + '\n');
    row(LedgerWrite::IntegrityLine, "56 characters at the current position")
        << healthy << Read::Header << asciiText(lineSize, 'm') << true
        << QByteArray("H\n" + ascii(lineSize, 'm') + '\n');
    row(LedgerWrite::IntegrityLine, "55 characters") << healthy << end << asciiText(55) << false << healthy;
    row(LedgerWrite::IntegrityLine, "57 characters") << healthy << end << asciiText(57) << false << healthy;
    row(LedgerWrite::IntegrityLine, "BAD INTEGRITY") << healthy << end << "BAD INTEGRITY" << false << healthy;
    row(LedgerWrite::IntegrityLine, "empty") << healthy << end << QString() << false << healthy;
    // Both counts have to be 56. This text has 56 characters but 57 bytes; the one with 55
    // characters and 56 bytes below is refused as well. A line of another size could not be found
    // again from the end of the file.
    row(LedgerWrite::IntegrityLine, "56 characters, 57 UTF-8 bytes")
        << healthy << end << QStringLiteral("\u00e9") + asciiText(55) << false << healthy;
    row(LedgerWrite::IntegrityLine, "56 characters, 58 UTF-8 bytes")
        << healthy << end << QStringLiteral("\u20ac") + asciiText(55) << false << healthy;
    row(LedgerWrite::IntegrityLine, "55 characters, 56 UTF-8 bytes")
        << healthy << end << QStringLiteral("\u00e9") + asciiText(54) << false << healthy;
    // 10 + 1 + 45 = 56 characters and as many bytes, so the size check lets the text through and
    // the write stops only at the zero character, after ten letters.
    row(LedgerWrite::IntegrityLine, "56 characters with U+0000: written up to it")
        << healthy << end << withZero(asciiText(10, 'm'), asciiText(45, 'm')) << false
        << QByteArray(healthy + ascii(10, 'm'));

    // writeTransactionLine(): over the last 57 bytes, wherever the position is.
    const QByteArray content = "H;X\n" + line + '\n';
    // The write starts at 61 - 57 = 4. "T;1\n" covers four letters of the old line, and the other
    // 52 stay behind it with their line feed until the next integrity line overwrites them.
    row(LedgerWrite::TransactionLine, "shorter: only its own bytes change")
        << content << Read::None << "T;1" << true << QByteArray("H;X\nT;1\n" + line.mid(4) + '\n');
    row(LedgerWrite::TransactionLine, "longer than 57 bytes")
        << content << Read::None << asciiText(80, 't') << true << QByteArray("H;X\n" + ascii(80, 't') + '\n');
    row(LedgerWrite::TransactionLine, "exactly 57 bytes replaced")
        << content << Read::None << asciiText(lineSize, 't') << true
        << QByteArray("H;X\n" + ascii(lineSize, 't') + '\n');
    row(LedgerWrite::TransactionLine, "wherever the position is")
        << content << Read::Header << "T;1" << true << QByteArray("H;X\nT;1\n" + line.mid(4) + '\n');
    row(LedgerWrite::TransactionLine, "position at the end")
        << content << end << "T;1" << true << QByteArray("H;X\nT;1\n" + line.mid(4) + '\n');
    row(LedgerWrite::TransactionLine, "file of exactly 57 bytes")
        << QByteArray(line + '\n') << Read::None << "T" << true << QByteArray("T\n" + line.mid(2) + '\n');
    // Without 57 bytes there is no place for an integrity line, so there is nothing to write over
    // and the file stays as it is.
    row(LedgerWrite::TransactionLine, "file of 56 bytes")
        << QByteArray(ascii(55) + '\n') << Read::None << "T" << false << QByteArray(ascii(55) + '\n');
    row(LedgerWrite::TransactionLine, "empty file") << QByteArray() << Read::None << "T" << false << QByteArray();
    row(LedgerWrite::TransactionLine, "UTF-8 line")
        << content << Read::None << QStringLiteral("\u00e9;") + asciiText(60, 't') << true
        << QByteArray("H;X\n" + eAcute + ";" + ascii(60, 't') + '\n');
    row(LedgerWrite::TransactionLine, "U+0000: written up to it")
        << content << Read::None << withZero(QStringLiteral("T;1"), QStringLiteral("x")) << false
        << QByteArray("H;X\nT;1" + line.mid(3) + '\n');
    // 105 - 57 = 48, which is 44 letters into the long line. "T\n" replaces two letters there and
    // 54 letters follow it: the place is counted from the end, without looking for the start of a
    // line.
    row(LedgerWrite::TransactionLine, "only the last 57 bytes of a longer tail")
        << QByteArray("H;X\n" + ascii(100, 'z') + '\n') << Read::None << "T" << true
        << QByteArray("H;X\n" + ascii(100, 'z').left(100 - lineSize) + "T\n" + ascii(100, 'z').right(lineSize - 2)
                      + '\n');

    // append(): at the end wherever the position is, after a line feed of its
    // own when the file does not end with one.
    const QString report = LogTexts::corruptionReport;
    row(LedgerWrite::Append, "ends with a line feed")
        << healthy << Read::None << report << true << QByteArray(healthy + report.toLatin1() + '\n');
    row(LedgerWrite::Append, "position does not matter")
        << healthy << Read::Header << report << true << QByteArray(healthy + report.toLatin1() + '\n');
    row(LedgerWrite::Append, "no final line feed")
        << QByteArray("H\nabc") << Read::None << report << true << QByteArray("H\nabc\n" + report.toLatin1() + '\n');
    // A CR does not count as the end of a line, so a line feed is added after it before the text
    // is written.
    row(LedgerWrite::Append, "ends with CR") << QByteArray("H\nabc\r") << Read::Line << report << true
                                             << QByteArray("H\nabc\r\n" + report.toLatin1() + '\n');
    row(LedgerWrite::Append, "empty file")
        << QByteArray() << Read::None << report << true << QByteArray(report.toLatin1() + '\n');
    row(LedgerWrite::Append, "file of one line feed")
        << QByteArray("\n") << Read::None << report << true << QByteArray("\n" + report.toLatin1() + '\n');
    // The zero byte already in the file does not stop the write: only a zero character in the new
    // text is refused. As the last byte is not a line feed, one is added first.
    row(LedgerWrite::Append, "ends with a zero byte")
        << raw("H\nab\0", 5) << Read::None << "X" << true << raw("H\nab\0\nX\n", 8);
    row(LedgerWrite::Append, "UTF-8") << healthy << Read::None << "\u00e9\u20ac" << true
                                      << QByteArray(healthy + eAcute + euro + '\n');
    row(LedgerWrite::Append, "empty text") << healthy << Read::None << "" << true << QByteArray(healthy + "\n");
}

void TestLedgerFile::writes()
{
    QFETCH(LedgerWrite, operation);
    QFETCH(QByteArray, content);
    QFETCH(Read, read);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    OpenLedger ledger(content, lineSize);
    QVERIFY(ledger.isOpen());
    readWith(ledger.file, read);
    // Taken after the reads and just before the write, so that only entries made by the write
    // itself are counted.
    const auto mark = TestSupport::errorLogMark(ledger.directoryPath());
    QCOMPARE(writeWith(ledger.file, operation, text), ok);
    QCOMPARE(ledger.content(), expected);
    // A write refused for what it holds is no failure of the device: nothing
    // is logged.
    QCOMPARE(TestSupport::errorLogEntriesSince(mark), QStringList());
    // A transaction line's target is exactly the last 57 bytes: nothing before
    // them changed.
    if (operation == LedgerWrite::TransactionLine && content.size() > lineSize)
        QCOMPARE(expected.left(content.size() - lineSize - 1), content.left(content.size() - lineSize - 1));
    // A second append goes after the first, on its own line.
    if (operation == LedgerWrite::Append) {
        // Moves the position back behind the first line, so the second append has to find the end
        // again by itself.
        ledger.file.header();
        QVERIFY(ledger.file.append(QStringLiteral("second")));
        QCOMPARE(ledger.content(), expected + "second\n");
    }
}

// The recording sequence: a transaction line over the integrity line, then a
// new integrity line right after it; the file ends with that line again.
void TestLedgerFile::transactionThenIntegrityLine()
{
    const QByteArray headerBytes = "PROTOCOL;SERIAL;NUMBER";
    OpenLedger ledger(QByteArray(), lineSize);
    QVERIFY(ledger.isOpen());
    // On the empty file this leaves the position after the header, which is where the integrity
    // line below goes.
    QVERIFY(ledger.file.writeHeader(QString::fromLatin1(headerBytes)));
    QVERIFY(ledger.file.writeIntegrityLine(asciiText(lineSize, 'a')));
    QByteArray expected = headerBytes + '\n';
    bool standsAlone = false;
    for (int n = 1; n <= 5; ++n) {
        // The transaction line has 48 to 52 bytes with its line feed counted in from the second to
        // the last round at most 55, so it stays shorter than the 57 bytes it is written over.
        const QString transaction = QStringLiteral("A;SN;%1;").arg(n) + asciiText(40 + n, 't');
        const QString integrity = asciiText(lineSize, char('a' + n));
        // The integrity line of the previous round: seed 'a' was written before the loop, and
        // round n writes seed 'a' + n.
        QCOMPARE(ledger.file.readLastLine(standsAlone), asciiText(lineSize, char('a' + n - 1)));
        QVERIFY(standsAlone);
        QVERIFY(ledger.file.writeTransactionLine(transaction));
        // Must follow the transaction line directly, because it is written where that one ended.
        // Its 57 bytes reach past the rest of the old integrity line whatever the length of the
        // transaction, so the file again ends with one whole line.
        QVERIFY(ledger.file.writeIntegrityLine(integrity));
        expected += transaction.toLatin1() + '\n';
        QCOMPARE(ledger.content(), expected + integrity.toLatin1() + '\n');
        // Also moves the position away from the end, so the next round starts from the end only
        // because readLastLine() looks for it there.
        QCOMPARE(ledger.file.header(), QString::fromLatin1(headerBytes));
        QVERIFY(ledger.file.headerMatches(QString::fromLatin1(headerBytes)));
        QCOMPARE(ledger.file.readLastLine(standsAlone), integrity);
        QVERIFY(standsAlone);
    }
}

// Four states and five writes make 20 rows, each run on directories of its own.
void TestLedgerFile::writesOnClosedFile_data()
{
    QTest::addColumn<LedgerWrite>("operation");
    QTest::addColumn<FileState>("state");
    for (FileState state :
         {FileState::NeverOpened, FileState::Closed, FileState::AfterCreatingTheNextFile, FileState::NoFileNamed}) {
        for (LedgerWrite operation : allWrites)
            QTest::newRow(qPrintable(nameOf(operation) + QStringLiteral(", ") + nameOf(state))) << operation << state;
    }
}

void TestLedgerFile::writesOnClosedFile()
{
    QFETCH(LedgerWrite, operation);
    QFETCH(FileState, state);
    const QByteArray content = "H\n" + ascii(lineSize) + '\n';
    const QString nextName = QStringLiteral("accounting1.csv");
    QTemporaryDir directory;
    QVERIFY2(directory.isValid(), qPrintable(directory.errorString()));
    QTemporaryDir empty;
    QVERIFY2(empty.isValid(), qPrintable(empty.errorString()));
    QVERIFY(writeFile(directory.filePath(ledgerName), content));
    // With no file named, the store gets the empty directory, and the ledger in the other one
    // shows that nothing outside its own directory is touched.
    const QString storeDirectory = state == FileState::NoFileNamed ? empty.path() : directory.path();
    LedgerStore store(lineSize, storeDirectory, storeDirectory);
    PositionedLedger file(store);
    if (state == FileState::Closed) {
        QVERIFY(store.openLedger());
        store.closeLedger();
    } else if (state == FileState::AfterCreatingTheNextFile) {
        QVERIFY(store.openLedger());
        // From here on the store names accounting1.csv, which exists but has not been opened.
        // Writes have to be refused until it is, and must not fall back to the first ledger.
        QVERIFY(store.createNextLedgerFile());
        QCOMPARE(store.ledgerPath(), directory.filePath(nextName));
        QVERIFY(store.ledgerExists());
    }
    // Taken after the next file was created, so that file belongs to the expected entries and only
    // what the writes add would differ.
    const QStringList before = entriesOf(directory.path());
    // The text has exactly 56 characters, so writeIntegrityLine() cannot refuse it for its size.
    // The write is tried twice because the first refusal must not leave the store open for the
    // second.
    QVERIFY(!writeWith(file, operation, asciiText(lineSize, 'w')));
    QVERIFY(!writeWith(file, operation, asciiText(lineSize, 'w')));
    QCOMPARE(entriesOf(directory.path()), before);
    QCOMPARE(entriesOf(empty.path()), QStringList());
    QCOMPARE(readFile(directory.filePath(ledgerName)), content);
    if (state == FileState::AfterCreatingTheNextFile)
        QCOMPARE(readFile(directory.filePath(nextName)), QByteArray());
}

// lineSize is the object's, not a fixed 56.
void TestLedgerFile::lineSizeIsUsed()
{
    const QByteArray content = "H\n" + ascii(56) + "\n0123456789\n";
    // With a line size of 10 the last line is looked for 11 bytes before the end, which is where
    // "0123456789" starts.
    OpenLedger ledger(content, 10);
    QVERIFY(ledger.isOpen());
    bool standsAlone = false;
    QCOMPARE(ledger.file.readLastLine(standsAlone), QStringLiteral("0123456789"));
    QVERIFY(standsAlone);
    QVERIFY(!ledger.file.writeIntegrityLine(asciiText(56)));
    QVERIFY(!ledger.file.writeIntegrityLine(asciiText(11)));
    // Lands at the end of the file: readLastLine() left the position there, and the two refused
    // writes did not move it.
    QVERIFY(ledger.file.writeIntegrityLine(QStringLiteral("abcdefghij")));
    QCOMPARE(ledger.content(), content + "abcdefghij\n");
    // Goes over the last 11 bytes, the line just added: "T\n" replaces "ab" and "cdefghij\n"
    // stays.
    QVERIFY(ledger.file.writeTransactionLine(QStringLiteral("T")));
    QCOMPARE(ledger.content(), content + "T\ncdefghij\n");

    // The file shrinks behind the object's back: the next read measures it again.
    OpenLedger shortLedger(QByteArray("0123456789\n"), 10);
    QVERIFY(shortLedger.isOpen());
    QCOMPARE(shortLedger.file.readLastLine(standsAlone), QStringLiteral("0123456789"));
    // Leaves 10 bytes, one fewer than a line of this size needs. A size remembered from the read
    // before would still promise a full line.
    QVERIFY(writeFile(shortLedger.path(), "012345678\n"));
    QCOMPARE(shortLedger.file.readLastLine(standsAlone), QString());
    QVERIFY(!standsAlone);
}

// Supplies main() with a QCoreApplication, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLedgerFile)
#include "tst_ledgerfile.moc"
