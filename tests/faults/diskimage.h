// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "scratchmount.h"

#include <QString>

#include <memory>

namespace FaultSupport {

// A journaled file system in an image file of its own, made with the
// system's mkfs, attached to a loop device and mounted on a directory, for
// tests that cut the power under a writer: what the loop device has passed
// on to the image file is what reached the device, and a copy of the image
// taken while the writer stands still is what a power cut at that moment
// leaves. Mounting the copy replays the file system's journal, as a device's
// next boot does.
//
// Needs root, a loop device, and the mounts of a test in a mount namespace
// of its own (mountUnavailableReason()), so that no mount outlives it; the
// loop device is set to detach itself once its last user is gone, so none
// does either.
class DiskImage
{
public:
    // imagePath: the image file, made by create() or copied by copyTo();
    // mountPoint: an existing directory.
    DiskImage(const QString& imagePath, const QString& mountPoint);
    ~DiskImage();
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;

    // Why a file system of this type ("ext4", "xfs") cannot be made here, or
    // an empty text: its mkfs must be installed and the kernel must know it.
    static QString unavailableReason(const QString& type);

    // A new image file of sizeBytes with a fresh file system of that type.
    bool create(const QString& type, qint64 sizeBytes);
    // Attaches the image to a free loop device and mounts it with options.
    bool mount(const QString& type, const QString& options);
    // Unmounts and detaches; the image file stays.
    bool unmount();

    // Copies the image file as the device holds it now, while nothing is
    // written to it: the file is read until two reads in a row agree, so
    // that writes the kernel still passes on to it during the copy (a journal
    // commit on a timer) cannot leave a copy that no moment of the device
    // held. Holes stay holes.
    bool copyTo(const QString& path);

    QString path() const { return mountPoint; }
    QString errorString() const { return error; }

private:
    bool attachLoopDevice();
    void detachLoopDevice();
    bool fail(const QString& what);

    const QString imagePath;
    const QString mountPoint;
    int loopDescriptor = -1;
    QString loopDevice;
    std::unique_ptr<TestSupport::ScratchMount> mounted;
    QString error;
};

} // namespace FaultSupport
