// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "verificationkey.h"

#include "durableio.h"
#include "sealrecord.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace AccountingPrivate {

namespace {
// Turns a verification key into a text file and back. text() renders the fields as lines, write()
// puts those bytes into a newly created file and syncs it, and read() parses them into a local
// object that reaches the caller only once the format, the presence of a key and the key id have
// been checked. Writer and reader share the names below, so a change to firstLine or keyField
// makes read() refuse the files written before it.
const QByteArray firstLine = QByteArrayLiteral("# libAccounting verification key");
const QString formatField = QStringLiteral("format");
const QString serialField = QStringLiteral("serial");
const QString commissionedField = QStringLiteral("commissioned");
const QString keyIdField = QStringLiteral("key id");
const QString epochWritesField = QStringLiteral("epoch writes");
const QString epochSecondsField = QStringLiteral("epoch seconds");
const QString keyField = QStringLiteral("key");
// A key file is a few hundred bytes; anything much larger is something else.
constexpr qint64 maximumSize = 4096;

// The round trip through QString::number() admits only the plain spelling: "7" passes, while "07"
// and "+7" parse but do not come back the same, and "0" fails the range test. value is overwritten
// even when the result is false.
bool positiveInteger(const QString& text, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value > 0 && QString::number(value) == text;
}
} // namespace

QByteArray VerificationKey::text() const
{
    QByteArray text = firstLine + '\n';
    text += "# Keep this file with the auditor, off the device. It verifies every seal of the device\n"
            "# (accounting verify --verification-key FILE), and whoever holds it can make seals too.\n";
    const auto field = [&text](const QString& name, const QString& value) {
        text += (name + QStringLiteral(": ") + value).toUtf8() + '\n';
    };
    field(formatField, QString::number(formatVersion));
    field(serialField, serialNumber);
    field(commissionedField, SealRecord::formatTime(commissioned));
    field(keyIdField, QString::fromLatin1(keyId().toHex()));
    field(epochWritesField, QString::number(epochWrites));
    field(epochSecondsField, QString::number(epochSeconds));
    field(keyField, key.toHex());
    return text;
}

bool VerificationKey::write(const QString& path, QString& error) const
{
    // O_EXCL makes the call fail when the path exists, so an earlier key file is left as it is and
    // the unlink() below concerns a file created here.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd == -1) {
        error = QStringLiteral("cannot create %1: %2").arg(path, DurableIo::errorText(errno));
        return false;
    }
    QByteArray bytes = text();
    qint64 done = 0;
    // write() may take fewer bytes than offered: after 100 of 300, the next turn offers the
    // remaining 200 from offset 100. An interrupted call is simply repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // Computed before the wipe and the close, which could change errno. A write that returned 0
    // need not set errno; EIO then keeps the short write from counting as success.
    const int writeError = done == bytes.size() ? 0 : errno != 0 ? errno : EIO;
    SealKey::wipe(bytes);
    const int syncError = writeError == 0 && ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    // The directory is synced as well, since fsync() on the file alone need not make its new name
    // durable.
    const int directoryError = writeError == 0 && syncError == 0 ? DurableIo::syncDirectory(QFileInfo(path).path()) : 0;
    const int failure = writeError != 0 ? writeError : syncError != 0 ? syncError : directoryError;
    if (failure == 0)
        return true;
    // A partial file is removed, or the next attempt would stop at O_EXCL.
    error = QStringLiteral("cannot write %1: %2").arg(path, DurableIo::errorText(failure));
    ::unlink(QFile::encodeName(path).constData());
    return false;
}

bool VerificationKey::read(const QString& path, VerificationKey& key, QString& error)
{
    DurableIo file;
    if (!file.openForReading(path)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // The extra byte tells a file over the limit from one exactly at it: 4096 bytes pass the size
    // test below, 4097 do not.
    QByteArray bytes(int(maximumSize + 1), '\0');
    const qint64 read = file.readAt(0, bytes.data(), bytes.size());
    if (read < 0) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        SealKey::wipe(bytes);
        return false;
    }
    bytes.truncate(int(read));
    const auto notAKey = [&](const QString& why) {
        SealKey::wipe(bytes);
        error = QStringLiteral("%1 is not a verification key file: %2").arg(path, why);
        return false;
    };
    if (bytes.size() > maximumSize || !bytes.startsWith(firstLine))
        return notAKey(QStringLiteral("it does not begin with \"%1\"").arg(QString::fromLatin1(firstLine)));
    // Filled in place of key, so the caller's object is unchanged on every failure.
    VerificationKey parsed;
    QString shownKeyId;
    bool keyFound = false;
    int format = 0;
    for (const QByteArray& rawLine : bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Only the first ": " splits, so "serial: A: 1" gives the value "A: 1". Position 0 would
        // be an empty name. A name without a value is refused too, because trimmed() has taken the
        // space after its colon.
        const int colon = int(line.indexOf(QStringLiteral(": ")));
        if (colon <= 0)
            return notAKey(QStringLiteral("the line \"%1\" is not \"name: value\"").arg(line.left(40)));
        const QString name = line.left(colon);
        const QString value = line.mid(colon + 2);
        // Stays true for a name that matches no branch, so unknown fields are passed over. A
        // repeated field replaces the earlier value.
        bool ok = true;
        if (name == formatField) {
            ok = positiveInteger(value, format);
        } else if (name == serialField) {
            parsed.serialNumber = value;
        } else if (name == commissionedField) {
            const QDateTime time = QDateTime::fromString(value, Qt::ISODate);
            ok = time.isValid();
            parsed.commissioned = time.toSecsSinceEpoch();
        } else if (name == keyIdField) {
            shownKeyId = value;
        } else if (name == epochWritesField) {
            ok = positiveInteger(value, parsed.epochWrites);
        } else if (name == epochSecondsField) {
            ok = positiveInteger(value, parsed.epochSeconds);
        } else if (name == keyField) {
            ok = keyFound = SealKey::fromHex(value, parsed.key);
        }
        if (!ok)
            return notAKey(QStringLiteral("its %1 is not valid").arg(name));
    }
    SealKey::wipe(bytes);
    // format starts at 0, so a file without a format line is refused here as well.
    if (format != formatVersion)
        return notAKey(QStringLiteral("format %1, this tool reads format %2").arg(format).arg(formatVersion));
    if (!keyFound)
        return notAKey(QStringLiteral("it holds no key"));
    // Recomputing the id from the parsed key catches a key line that is valid hex but was altered.
    // The comparison waits until after the loop, so the two lines may come in either order.
    if (shownKeyId != QString::fromLatin1(parsed.keyId().toHex()))
        return notAKey(QStringLiteral("its key id does not belong to its key"));
    key = parsed;
    return true;
}

} // namespace AccountingPrivate
