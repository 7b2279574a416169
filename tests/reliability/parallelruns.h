// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

// Calls work(i) for every i from 0 to count - 1, on as many threads as the
// machine has cores. Plain threads, joined: ThreadSanitizer sees their
// start and end, which it cannot see for QThread's own waiting.
template<typename Work> void forEachInParallel(int count, Work work)
{
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < qMax(1, QThread::idealThreadCount()); ++t) {
        pool.emplace_back([&] {
            for (int i = next++; i < count; i = next++)
                work(i);
        });
    }
    for (std::thread& thread : pool)
        thread.join();
}
