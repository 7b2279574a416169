// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>
#include <QtGlobal>

// What a block device has done since boot, as its stat file in /sys counts it.
struct DeviceCounters
{
    quint64 bytesWritten = 0;
    quint64 flushes = 0;
};

// The block device under a directory, found through the device number of
// its file system, and what its counters say. The counters are the whole
// device's: whatever else writes to it in the same moments is counted too.
// A file system with no block device of its own (tmpfs, overlay, a network
// file system) has none to find.
class BlockDevice
{
public:
    explicit BlockDevice(const QString& directory);

    bool found() const { return !statPath.isEmpty(); }
    // The device's name (vda, loop0, ...), or why none was found.
    const QString& name() const { return deviceName; }
    const QString& unavailable() const { return reason; }
    // The file system and the device, e.g. "ext4 without a journal on vda".
    const QString& description() const { return fileSystem; }
    // Whether the kernel counts flush requests for it (since Linux 5.5).
    bool countsFlushes() const { return flushesCounted; }

    // False when the stat file could not be read.
    bool read(DeviceCounters& counters) const;

private:
    void describeFileSystem(const QString& directory);

    QString statPath;
    QString deviceName;
    QString reason;
    QString fileSystem;
    bool flushesCounted = false;
};
