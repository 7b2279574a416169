// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "barewakeup.h"

#include "benchsupport.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace BareWakeUp {

namespace {

// Measures how long the host spends in the call that wakes a blocked thread, once through an
// eventfd and once through a condition variable. In both, a waiter thread answers each wake-up,
// and the host collects that answer outside the timed span before it pauses again, so no more than
// one wake-up is outstanding. Both threads run the same number of rounds, which is what lets
// join() return. The durations go to summarizeCalls() in nanoseconds.
bool readCount(int fd)
{
    std::uint64_t value = 0;
    return ::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool writeCount(int fd)
{
    const std::uint64_t value = 1;
    return ::write(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// Without EFD_NONBLOCK a read blocks while the count is zero, and without EFD_SEMAPHORE it takes
// the whole count and resets it, so the next read blocks again.
int newEventfd()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd == -1)
        fail(QStringLiteral("eventfd() failed"));
    return fd;
}

} // namespace

CallTimes eventfdWrite(int calls, std::chrono::microseconds pause)
{
    const int work = newEventfd();
    const int answer = newEventfd();
    std::thread waiter([&] {
        for (int i = 0; i < calls; ++i) {
            if (!readCount(work) || !writeCount(answer))
                fail(QStringLiteral("the eventfd waiter failed"));
        }
    });
    std::vector<double> durations;
    durations.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        std::this_thread::sleep_for(pause);
        const Clock::time_point start = Clock::now();
        // The result is only kept here and checked after the end time is taken, so the check stays
        // out of the figure.
        const bool written = writeCount(work);
        const Clock::time_point end = Clock::now();
        if (!written || !readCount(answer))
            fail(QStringLiteral("the eventfd wake-up failed"));
        durations.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    waiter.join();
    ::close(work);
    ::close(answer);
    return summarizeCalls(durations, pause);
}

CallTimes conditionVariable(int calls, std::chrono::microseconds pause)
{
    std::mutex mutex;
    std::condition_variable workQueued;
    std::condition_variable workDone;
    int queued = 0;
    int done = 0;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (done < calls) {
            // The condition is tested under the mutex before sleeping, so a notification sent
            // before the waiter gets here is not lost, and a spurious wake-up goes back to sleep.
            workQueued.wait(lock, [&] { return queued > done; });
            ++done;
            workDone.notify_one();
        }
    });
    std::vector<double> durations;
    durations.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        std::this_thread::sleep_for(pause);
        const Clock::time_point start = Clock::now();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++queued;
        }
        // Notified after the guard has released the mutex, so the woken thread does not run into a
        // lock this thread still holds.
        workQueued.notify_one();
        const Clock::time_point end = Clock::now();
        durations.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        std::unique_lock<std::mutex> lock(mutex);
        workDone.wait(lock, [&] { return done == queued; });
    }
    waiter.join();
    return summarizeCalls(durations, pause);
}

} // namespace BareWakeUp
