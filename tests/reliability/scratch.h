// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

// The template for the thousands of small temporary directories these tests
// make. In memory when the machine has a tmpfs at /dev/shm: only their bytes
// matter to the tests, and syncing each of them to a slow disk adds minutes.
inline QString scratchTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString parent = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    return parent + QStringLiteral("/accounting-reliability-XXXXXX");
}
