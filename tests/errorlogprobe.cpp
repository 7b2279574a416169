// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// A child program for tst_errorlog: the first lines a process logs, while
// Qt sets up its locale data, from many threads at once, which only a fresh
// process shows.
//
//   errorlogprobe COUNT LINES DIR...
//
// COUNT threads, released together, each with a FilesManager of its own on
// DIR[t % number of DIRs], each logging LINES messages
// "thread T line K <padding>" with the where text "thread T".
//
// Exit code 0 when every thread ran, 2 for a malformed command line.

#include "filesmanager.h"

#include <QCoreApplication>

#include <condition_variable>
#include <cstddef>
#include <cstdio>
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
    bool countOk = false;
    bool linesOk = false;
    const int count = arguments.value(0).toInt(&countOk);
    const int lines = arguments.value(1).toInt(&linesOk);
    if (arguments.size() < 3 || !countOk || !linesOk || count < 1 || lines < 0)
        return usage("COUNT LINES DIR...");
    runThreads(count, lines, arguments.mid(2));
    return 0;
}
