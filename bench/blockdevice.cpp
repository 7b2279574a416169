// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "blockdevice.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStorageInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Fields of /sys/block/<dev>/stat, counted from 0: sectors of 512 bytes
// written, and flush requests completed.
constexpr int sectorsWrittenField = 6;
// Needs a list of at least 16 fields; a shorter one still serves for the bytes written, so this
// field is optional.
constexpr int flushesField = 15;
constexpr quint64 sectorBytes = 512;

// simplified() drops the line end and folds the padding between columns to single spaces, so that
// split() gives one entry per number. A file that cannot be opened gives an empty list, which the
// callers' size checks turn away.
QList<QByteArray> statFields(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().simplified().split(' ');
}

} // namespace

BlockDevice::BlockDevice(const QString& directory)
{
    // Called while deviceName is still empty, so that the reasons below can name the file system
    // alone; the second call, at the end, adds the device.
    describeFileSystem(directory);
    struct stat status = {};
    if (::stat(QFile::encodeName(directory).constData(), &status) != 0) {
        reason = QStringLiteral("cannot stat %1").arg(directory);
        return;
    }
    // Linux gives a file system with no device of its own major number 0.
    if (major(status.st_dev) == 0) {
        reason = QStringLiteral("%1 has no block device of its own").arg(fileSystem);
        return;
    }
    // For device number 8:1 this is /sys/dev/block/8:1, a symbolic link whose resolved target ends
    // in the device's name.
    const QString sysPath = QStringLiteral("/sys/dev/block/%1:%2").arg(major(status.st_dev)).arg(minor(status.st_dev));
    const QList<QByteArray> fields = statFields(sysPath + QStringLiteral("/stat"));
    if (fields.size() <= sectorsWrittenField) {
        reason = QStringLiteral("%1/stat cannot be read").arg(sysPath);
        return;
    }
    // Set only once the stat file has proved readable: found() tests this path, so each early
    // return above leaves it false.
    statPath = sysPath + QStringLiteral("/stat");
    deviceName = QFileInfo(QFileInfo(sysPath).canonicalFilePath()).fileName();
    flushesCounted = fields.size() > flushesField;
    describeFileSystem(directory);
}

bool BlockDevice::read(DeviceCounters& counters) const
{
    const QList<QByteArray> fields = statFields(statPath);
    if (fields.size() <= sectorsWrittenField)
        return false;
    counters.bytesWritten = fields.at(sectorsWrittenField).toULongLong() * sectorBytes;
    // Zero also stands for "not counted"; countsFlushes() tells the two apart.
    counters.flushes = flushesCounted && fields.size() > flushesField ? fields.at(flushesField).toULongLong() : 0;
    return true;
}

// An ext4 file system has a journal when jbd2 runs one for its device.
void BlockDevice::describeFileSystem(const QString& directory)
{
    const QString type = QString::fromLatin1(QStorageInfo(directory).fileSystemType());
    fileSystem = type.isEmpty() ? QStringLiteral("an unknown file system") : type;
    if (deviceName.isEmpty())
        return;
    if (type == QLatin1String("ext4")) {
        // The dash keeps one device from matching another whose name merely starts alike: vda-*
        // matches vda-8 but not vda1-8.
        const bool journaled =
            !QDir(QStringLiteral("/proc/fs/jbd2")).entryList({deviceName + QStringLiteral("-*")}, QDir::Dirs).isEmpty();
        fileSystem += journaled ? QStringLiteral(" with a journal") : QStringLiteral(" without a journal");
    }
    fileSystem += QStringLiteral(" on ") + deviceName;
}
