// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// A child program for tst_errorlog: what the first log of a process decides
// holds for the rest of that process, so each case that checks it runs this
// program afresh. It is a tiny command interpreter over its arguments,
// executed left to right:
//
//   create DIR                  construct a FilesManager on DIR (ledger and
//                               backup directory) and keep it; logs nothing
//   log DIR MESSAGE WHERE       FilesManager::logError(MESSAGE, WHERE) through
//                               the FilesManager kept for DIR (constructed
//                               first when there is none)
//   mkdir DIR                   create the directory DIR
//   threads COUNT LINES DIR...  COUNT threads, released together, each with a
//                               FilesManager of its own on DIR[t % number of
//                               DIRs], each logging LINES messages
//                               "thread T line K <padding>" with the where
//                               text "thread T"
//
// Exit code 0 when every command ran, 2 for a malformed command line.

#include "filesmanager.h"

#include <QCoreApplication>
#include <QDir>

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int lineSize = 56;

int usage(const char* reason)
{
    std::fprintf(stderr, "errorlogprobe: %s\n", reason);
    return 2;
}

QString threadMessage(int thread, int line)
{
    // Long enough that a line is written in more than one piece if the
    // stream is not locked for the whole call.
    return QStringLiteral("thread %1 line %2 ").arg(thread).arg(line)
        + QString(3000, QLatin1Char(static_cast<char>('0' + thread % 10)));
}

void runThreads(int count, int lines, const QStringList& directories)
{
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            FilesManager files(lineSize, directories.at(t % directories.size()),
                               directories.at(t % directories.size()));
            {
                std::unique_lock<std::mutex> lock(mutex);
                released.wait(lock, [&] { return go; });
            }
            for (int k = 0; k < lines; ++k)
                files.logError(threadMessage(t, k), QStringLiteral("thread %1").arg(t));
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    released.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    std::map<QString, std::unique_ptr<FilesManager>> managers;
    auto managerFor = [&](const QString& directory) -> FilesManager& {
        std::unique_ptr<FilesManager>& manager = managers[directory];
        if (!manager)
            manager = std::make_unique<FilesManager>(lineSize, directory, directory);
        return *manager;
    };

    for (int n = 0; n < arguments.size();) {
        const QString& command = arguments.at(n);
        const int left = int(arguments.size()) - n - 1;
        if (command == QLatin1String("create") && left >= 1) {
            managerFor(arguments.at(n + 1));
            n += 2;
        } else if (command == QLatin1String("log") && left >= 3) {
            managerFor(arguments.at(n + 1)).logError(arguments.at(n + 2), arguments.at(n + 3));
            n += 4;
        } else if (command == QLatin1String("mkdir") && left >= 1) {
            if (!QDir().mkpath(arguments.at(n + 1)))
                return usage("mkdir failed");
            n += 2;
        } else if (command == QLatin1String("threads") && left >= 3) {
            bool countOk = false;
            bool linesOk = false;
            const int count = arguments.at(n + 1).toInt(&countOk);
            const int lines = arguments.at(n + 2).toInt(&linesOk);
            if (!countOk || !linesOk || count < 1 || lines < 0)
                return usage("threads COUNT LINES DIR...");
            const QStringList directories = arguments.mid(n + 3);
            runThreads(count, lines, directories);
            n = int(arguments.size());
        } else {
            return usage(qPrintable(QStringLiteral("bad command at argument %1: %2").arg(n + 1).arg(command)));
        }
    }
    return 0;
}
