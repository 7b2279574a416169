// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

// A host without a QCoreApplication, for the facade's tests: the one in a
// test process cannot be taken away again.
//
// hostprobe none|destroyed|wrong-thread DIR COUNT
//
// Records COUNT transactions ("Sale <i>|1", amount i * 10) into DIR (ledger
// and backup alike) through an Accounter, with no application at all, or
// with one that is destroyed right after the Accounter was constructed. It
// prints "all COUNT requests finished" when waitForFinished() says so, then
// destroys the Accounter. wrong-thread, with no application either, then
// asks isReady() from a thread of its own, which a debug build refuses.

#include <accounter.h>

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

int main(int argc, char* argv[])
{
    const auto isMode = [&](const char* mode) {
        return std::strcmp(argv[1], mode) == 0;
    };
    if (argc != 4 || !(isMode("none") || isMode("destroyed") || isMode("wrong-thread"))) {
        std::fprintf(stderr, "usage: hostprobe none|destroyed|wrong-thread DIR COUNT\n");
        return 2;
    }
    const bool withApplication = std::strcmp(argv[1], "destroyed") == 0;
    const QString directory = QString::fromLocal8Bit(argv[2]);
    const int count = QString::fromLocal8Bit(argv[3]).toInt();

    std::unique_ptr<QCoreApplication> application(withApplication ? new QCoreApplication(argc, argv) : nullptr);
    Accounter accounter(directory, directory, QStringLiteral("SN-0042"), '|', QStringLiteral("Item|Quantity"));
    application.reset();
    for (int i = 1; i <= count; ++i)
        accounter.recordTransaction(QStringLiteral("Sale %1|1").arg(i), i * 10);
    if (!accounter.waitForFinished(-1))
        return 1;
    std::printf("all %d requests finished\n", count);
    std::fflush(stdout);
    if (isMode("wrong-thread")) {
        bool ready = false;
        std::thread other([&] { ready = accounter.isReady(); });
        other.join();
        std::printf("isReady() from another thread: %d\n", int(ready));
    }
    return 0;
}
