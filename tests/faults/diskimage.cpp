// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "diskimage.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace FaultSupport {

namespace {
// unavailableReason() checks access to this node, and attachLoopDevice() opens it to ask for a
// free device number.
const QString loopControl = QStringLiteral("/dev/loop-control");
// Another test may take the free loop device between the question and the
// attach; the next free one is tried then, this many times.
constexpr int attachAttempts = 20;
// A copy is taken again while the image still changes under it; the kernel
// writes to it only on a timer once the writer stands still, so two reads
// agree at the second attempt nearly always.
constexpr int copyAttempts = 50;
// Bounds the bytes of one Extent, and is also the unit in which writeSparse() leaves out zeros: a
// shorter run of zeros beside other data is written as it is.
constexpr qint64 copyChunk = qint64(1024) * 1024;

// Reads errno, so it must run before anything that may overwrite it: callers that still have a
// descriptor to close take the text first.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString mkfsProgram(const QString& type)
{
    // The sbin directories are searched only when PATH gives nothing, since the PATH of a test run
    // may lack them. Empty when neither search finds the program.
    const QString name = QStringLiteral("mkfs.") + type;
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty()
        ? QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
        : found;
}

// ext4 with its inode tables and journal written at once, so that no kernel
// thread initialises them in the background while the tests copy the image.
QStringList mkfsArguments(const QString& type, const QString& image)
{
    if (type == QLatin1String("xfs"))
        return {QStringLiteral("-q"), QStringLiteral("-f"), image};
    // Any type but xfs gets these options. -F lets mkfs go ahead on a plain file, which is no
    // block device.
    return {QStringLiteral("-q"),
            QStringLiteral("-F"),
            QStringLiteral("-b"),
            QStringLiteral("4096"),
            QStringLiteral("-E"),
            QStringLiteral("lazy_itable_init=0,lazy_journal_init=0"),
            image};
}

bool fileSystemKnown(const QString& type)
{
    QFile list(QStringLiteral("/proc/filesystems"));
    if (!list.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : list.readAll().split('\n')) {
        // A line reads "nodev", a tab and the name, or only a tab and the name, so the name is the
        // last field in both forms.
        if (line.trimmed().split('\t').last() == type.toLatin1())
            return true;
    }
    return false;
}

// What of a file holds data, in chunks, with the offset of each.
struct Extent
{
    qint64 offset = 0;
    QByteArray bytes;
    // Offsets count as well as bytes, so two reads differ even when a hole has merely become a
    // stored range of zeros.
    bool operator==(const Extent& other) const { return offset == other.offset && bytes == other.bytes; }
};

// Steps from data range to hole to data range. A 3 MiB file with data from 1 MiB to 2.5 MiB gives
// two extents: 1 MiB at offset 1 MiB and 0.5 MiB at offset 2 MiB. The size is returned apart,
// since a hole at the end leaves no extent.
bool readExtents(int descriptor, QList<Extent>& extents, qint64& size)
{
    extents.clear();
    size = ::lseek(descriptor, 0, SEEK_END);
    if (size < 0)
        return false;
    qint64 position = 0;
    while (position < size) {
        const off_t data = ::lseek(descriptor, off_t(position), SEEK_DATA);
        if (data < 0)
            return errno == ENXIO; // only a hole up to the end
        const off_t hole = ::lseek(descriptor, data, SEEK_HOLE);
        if (hole < 0)
            return false;
        for (qint64 offset = data; offset < hole; offset += copyChunk) {
            // The last chunk of a range is cut at the hole, so no byte of the hole is read or
            // stored.
            Extent extent{offset, QByteArray(int(std::min(copyChunk, qint64(hole) - offset)), Qt::Uninitialized)};
            if (::pread(descriptor, extent.bytes.data(), size_t(extent.bytes.size()), off_t(offset))
                != extent.bytes.size())
                return false;
            extents << extent;
        }
        position = hole;
    }
    return true;
}

bool allZeros(const QByteArray& bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char byte) { return byte == 0; });
}

bool writeSparse(const QString& path, const QList<Extent>& extents, qint64 size)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    // The full length is set before any data, so ranges skipped below stay holes that read as
    // zeros, a hole at the end included.
    bool ok = ::ftruncate(descriptor, off_t(size)) == 0;
    for (const Extent& extent : extents) {
        if (ok && !allZeros(extent.bytes))
            ok = ::pwrite(descriptor, extent.bytes.constData(), size_t(extent.bytes.size()), off_t(extent.offset))
                == extent.bytes.size();
    }
    // close() stands first so that the descriptor is released after a failed write too; an error
    // that only close() reports also fails the copy.
    return ::close(descriptor) == 0 && ok;
}
} // namespace

DiskImage::DiskImage(const QString& imagePath, const QString& mountPoint)
    : imagePath(imagePath)
    , mountPoint(mountPoint)
{
}

DiskImage::~DiskImage()
{
    // The result is lost here, so a test that must know whether unmounting worked calls unmount()
    // itself first.
    unmount();
}

QString DiskImage::unavailableReason(const QString& type)
{
    if (::access(QFile::encodeName(loopControl).constData(), R_OK | W_OK) != 0)
        return QStringLiteral("no loop device here (%1: %2)").arg(loopControl, systemError());
    if (mkfsProgram(type).isEmpty())
        return QStringLiteral("mkfs.%1 is not installed (scripts/install-deps installs it)").arg(type);
    if (!fileSystemKnown(type))
        return QStringLiteral("the kernel offers no %1 file system (/proc/filesystems)").arg(type);
    return QString();
}

bool DiskImage::fail(const QString& what)
{
    error = what;
    return false;
}

bool DiskImage::create(const QString& type, qint64 sizeBytes)
{
    QFile image(imagePath);
    // Truncating drops the content of an earlier image, and resize() gives mkfs a file of the
    // wanted length without writing data to it.
    if (!image.open(QIODevice::WriteOnly | QIODevice::Truncate) || !image.resize(sizeBytes))
        return fail(QStringLiteral("cannot make the image file %1: %2").arg(imagePath, image.errorString()));
    image.close();
    QProcess mkfs;
    // mkfs complains on standard error; merged, its words reach the readAll() of the failure text.
    mkfs.setProcessChannelMode(QProcess::MergedChannels);
    mkfs.start(mkfsProgram(type), mkfsArguments(type, imagePath));
    // Waits without a limit. A program that could not be started, one that crashed and one with a
    // nonzero status all count as failures.
    if (!mkfs.waitForFinished(-1) || mkfs.exitStatus() != QProcess::NormalExit || mkfs.exitCode() != 0)
        return fail(QStringLiteral("mkfs.%1 %2 failed: %3%4")
                        .arg(type, imagePath, mkfs.errorString(), QString::fromLocal8Bit(mkfs.readAll())));
    return true;
}

bool DiskImage::attachLoopDevice()
{
    const int control = ::open(QFile::encodeName(loopControl).constData(), O_RDWR | O_CLOEXEC);
    if (control < 0)
        return fail(QStringLiteral("open %1: %2").arg(loopControl, systemError()));
    for (int attempt = 0; attempt < attachAttempts; ++attempt) {
        // The number is only a hint and reserves nothing, so the configuring ioctl below decides
        // who gets the device.
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0)
            break;
        const QString device = QStringLiteral("/dev/loop%1").arg(number);
        const int descriptor = ::open(QFile::encodeName(device).constData(), O_RDWR | O_CLOEXEC);
        if (descriptor < 0)
            break;
        const int backing = ::open(QFile::encodeName(imagePath).constData(), O_RDWR | O_CLOEXEC);
        if (backing < 0) {
            ::close(descriptor);
            break;
        }
        // Detached by the kernel once its last user, the mount or this
        // descriptor, is gone: a test that dies leaves no loop device behind.
        loop_config config = {};
        config.fd = quint32(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        int result = ::ioctl(descriptor, LOOP_CONFIGURE, &config);
        // Older kernels lack the one-step call, so the file is attached first and the autoclear
        // flag set second. Should the flag be refused, the file is detached again, as the device
        // would otherwise outlive the test.
        if (result != 0 && (errno == EINVAL || errno == ENOTTY)) { // a kernel before 5.8
            result = ::ioctl(descriptor, LOOP_SET_FD, backing);
            loop_info64 info = {};
            info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (result == 0 && ::ioctl(descriptor, LOOP_SET_STATUS64, &info) != 0) {
                ::ioctl(descriptor, LOOP_CLR_FD, 0);
                result = -1;
            }
        }
        // Kept now because the close() calls that follow may change errno.
        const int attachError = errno;
        ::close(backing);
        if (result == 0) {
            ::close(control);
            // The descriptor stays open as the device's user until the mount exists; with
            // autoclear set, closing it here would detach the image at once.
            loopDescriptor = descriptor;
            loopDevice = device;
            return true;
        }
        ::close(descriptor);
        // EBUSY means that another process took the device in between, so the next round asks for
        // a new number. Any other error would only repeat itself.
        if (attachError != EBUSY) {
            errno = attachError;
            break;
        }
    }
    // Reached by each break above and when the attempts run out; the text is made before close()
    // can change errno.
    const QString reason = systemError();
    ::close(control);
    return fail(QStringLiteral("cannot attach %1 to a loop device: %2").arg(imagePath, reason));
}

void DiskImage::detachLoopDevice()
{
    // A negative descriptor means nothing is attached, which makes a second call, or one from the
    // destructor after unmount(), do nothing.
    if (loopDescriptor < 0)
        return;
    ::ioctl(loopDescriptor, LOOP_CLR_FD, 0);
    ::close(loopDescriptor);
    loopDescriptor = -1;
    loopDevice.clear();
}

// Pairs with unmount(), which clears the descriptor and the mount set here; call that before
// mounting again.
bool DiskImage::mount(const QString& type, const QString& options)
{
    if (!attachLoopDevice())
        return false;
    mounted = std::make_unique<TestSupport::ScratchMount>(mountPoint);
    if (!mounted->mountDevice(loopDevice, type, options)) {
        // The text is copied out before reset() destroys the object that holds it.
        error = mounted->errorString();
        mounted.reset();
        detachLoopDevice();
        return false;
    }
    return true;
}

// The mount goes before the loop device it stands on. The device is let go even when unmounting
// fails, and only the unmounting decides the result; with nothing mounted it is true.
bool DiskImage::unmount()
{
    bool ok = true;
    if (mounted) {
        ok = mounted->unmount();
        if (!ok)
            error = mounted->errorString();
        mounted.reset();
    }
    detachLoopDevice();
    return ok;
}

bool DiskImage::copyTo(const QString& path)
{
    const int descriptor = ::open(QFile::encodeName(imagePath).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return fail(QStringLiteral("open %1: %2").arg(imagePath, systemError()));
    QList<Extent> previous;
    // No file has this size, so the first read never agrees and at least two are made.
    qint64 previousSize = -1;
    bool agreed = false;
    for (int attempt = 0; attempt < copyAttempts && !agreed; ++attempt) {
        QList<Extent> extents;
        qint64 size = 0;
        if (!readExtents(descriptor, extents, size)) {
            const QString reason = systemError();
            ::close(descriptor);
            return fail(QStringLiteral("cannot read %1: %2").arg(imagePath, reason));
        }
        agreed = size == previousSize && extents == previous;
        // Keeps the newest read for the next comparison. When reads give X, Y, Y, the third agrees
        // and Y is what gets written.
        previous.swap(extents);
        previousSize = size;
    }
    ::close(descriptor);
    if (!agreed)
        return fail(QStringLiteral("%1 kept changing over %2 reads").arg(imagePath).arg(copyAttempts));
    // Written from memory, so a change of the image after the agreeing reads cannot enter the
    // copy.
    if (!writeSparse(path, previous, previousSize))
        return fail(QStringLiteral("cannot write the copy %1: %2").arg(path, systemError()));
    return true;
}

} // namespace FaultSupport
