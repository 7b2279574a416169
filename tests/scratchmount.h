// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

namespace TestSupport {

// A mount made by a test on a directory of its own, so that the kernel
// refuses for real (a full tmpfs, a read-only mount), and always taken down
// again when the object goes, whatever the test did in between. Mounting
// needs root (CAP_SYS_ADMIN). A test that must leave no mount behind even
// when it is killed mounts in a mount namespace of its own
// (FaultSupport::mountUnavailableReason() moves it there).
class ScratchMount
{
public:
    explicit ScratchMount(const QString& mountPoint);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool mountTmpfs(qint64 sizeBytes);
    // The file system of type on a block device (a loop device over an
    // image), with its mount options ("data=writeback"; empty for none).
    bool mountDevice(const QString& device, const QString& type, const QString& options);
    // source, seen at the mount point; read-only when asked.
    bool bind(const QString& source, bool readOnly);
    bool remountReadOnly();
    bool remountReadWrite();
    bool unmount();

    QString path() const { return mountPoint; }
    QString errorString() const { return error; }

private:
    bool remount(bool readOnly);
    bool fail(const QString& what);

    const QString mountPoint;
    bool mounted = false;
    bool bound = false;
    QString error;
};

} // namespace TestSupport
