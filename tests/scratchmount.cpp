// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "scratchmount.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace TestSupport {

namespace {
QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

ScratchMount::ScratchMount(const QString& mountPoint)
    : mountPoint(mountPoint)
{
}

ScratchMount::~ScratchMount()
{
    unmount();
}

bool ScratchMount::fail(const QString& what)
{
    error = QStringLiteral("%1 %2: %3").arg(what, mountPoint, systemError());
    return false;
}

bool ScratchMount::mountTmpfs(qint64 sizeBytes)
{
    const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0755";
    if (::mount("tmpfs", nativePath(mountPoint).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        return fail(QStringLiteral("mount -t tmpfs"));
    mounted = true;
    bound = false;
    return true;
}

bool ScratchMount::mountDevice(const QString& device, const QString& type, const QString& options)
{
    const QByteArray data = options.toLatin1();
    if (::mount(nativePath(device).constData(), nativePath(mountPoint).constData(), type.toLatin1().constData(),
                MS_NOSUID | MS_NODEV, data.isEmpty() ? nullptr : data.constData())
        != 0)
        return fail(QStringLiteral("mount -t %1 %2").arg(type, device));
    mounted = true;
    bound = false;
    return true;
}

bool ScratchMount::bind(const QString& source, bool readOnly)
{
    if (::mount(nativePath(source).constData(), nativePath(mountPoint).constData(), nullptr, MS_BIND, nullptr) != 0)
        return fail(QStringLiteral("mount --bind %1").arg(source));
    mounted = true;
    bound = true;
    return !readOnly || remountReadOnly();
}

bool ScratchMount::remount(bool readOnly)
{
    // A bind mount's own read-only flag is changed with MS_BIND; without it
    // the remount would try to change the file system under it.
    unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    if (bound)
        flags |= MS_BIND;
    if (::mount(nullptr, nativePath(mountPoint).constData(), nullptr, flags, nullptr) != 0)
        return fail(readOnly ? QStringLiteral("remount read-only") : QStringLiteral("remount read-write"));
    return true;
}

bool ScratchMount::remountReadOnly()
{
    return remount(true);
}

bool ScratchMount::remountReadWrite()
{
    return remount(false);
}

bool ScratchMount::unmount()
{
    if (!mounted)
        return true;
    // A file still open on the mount (a worker the test could not destroy)
    // makes a plain unmount fail; detach it then, so nothing stays mounted.
    if (::umount2(nativePath(mountPoint).constData(), 0) != 0
        && ::umount2(nativePath(mountPoint).constData(), MNT_DETACH) != 0)
        return fail(QStringLiteral("umount"));
    mounted = false;
    return true;
}

} // namespace TestSupport
