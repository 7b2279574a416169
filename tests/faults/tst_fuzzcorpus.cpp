// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The fuzz targets' checks, built into the ordinary build, replayed over
// every input kept in fuzz/corpus: the seeds and each crash a fuzzer found
// (files named crash-*). Each input runs in a process of its own, so that one
// that aborts fails its own row and the others still run.
extern "C" int replay_ledgerfile(const uint8_t* data, size_t size);
extern "C" int replay_backupfile(const uint8_t* data, size_t size);
extern "C" int replay_linetexts(const uint8_t* data, size_t size);
extern "C" int replay_verifyinput(const uint8_t* data, size_t size);

namespace {
using Target = int (*)(const uint8_t*, size_t);

const char* const inputVariable = "ACCOUNTING_REPLAY_INPUT";

Target targetNamed(const QString& name)
{
    if (name == QLatin1String("ledgerfile"))
        return replay_ledgerfile;
    if (name == QLatin1String("backupfile"))
        return replay_backupfile;
    if (name == QLatin1String("linetexts"))
        return replay_linetexts;
    if (name == QLatin1String("verifyinput"))
        return replay_verifyinput;
    return nullptr;
}

// In the child: ACCOUNTING_REPLAY_INPUT=<target>:<path>.
int replayOne(const QString& request)
{
    const auto colon = request.indexOf(QLatin1Char(':'));
    const Target target = targetNamed(request.left(colon));
    const QByteArray input = TestSupport::readFile(request.mid(colon + 1));
    if (colon < 0 || !target) {
        std::fprintf(stderr, "no such fuzz target in %s\n", qPrintable(request));
        return 2;
    }
    return target(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
}
} // namespace

class TestFuzzCorpus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void corpusInput_data();
    void corpusInput();
};

void TestFuzzCorpus::initTestCase() { }

void TestFuzzCorpus::corpusInput_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    const QDir corpus(QStringLiteral(FUZZ_CORPUS_DIR));
    for (const QString& target : corpus.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QVERIFY2(targetNamed(target), qPrintable(QStringLiteral("no fuzz target for corpus/%1").arg(target)));
        const QDir inputs(corpus.filePath(target));
        for (const QString& name : inputs.entryList(QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(target + QLatin1Char('/') + name)) << target << inputs.filePath(name);
    }
}

void TestFuzzCorpus::corpusInput()
{
    QFETCH(QString, target);
    QFETCH(QString, path);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(inputVariable), target + QLatin1Char(':') + path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY2(child.waitForFinished(-1), "the replay did not run to its end");
    const QByteArray errors = child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, errors.constData());
}

int main(int argc, char* argv[])
{
    const QString request = qEnvironmentVariable(inputVariable);
    if (!request.isEmpty())
        return replayOne(request);
    QCoreApplication app(argc, argv);
    TestFuzzCorpus test;
    // cppcheck-suppress unknownMacro ; QtTest's own macro, which cppcheck's Qt configuration lacks
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fuzzcorpus.moc"
