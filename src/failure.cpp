// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "failure.h"

#include "durableio.h"

#include <cerrno>

namespace AccountingPrivate {

// A path through a regular file (ENOTDIR) is a directory that is not there
// as a directory. A symbolic link, a FIFO, a device or a directory under a
// file's name is no file the library opens.
StartUpError startUpErrorFor(int systemError)
{
    switch (systemError) {
    case ENOENT:
    case ENOTDIR:
        return StartUpError::DirectoryMissing;
    case EROFS:
    case EACCES:
    case EPERM:
        return StartUpError::NotWritable;
    case ENOSPC:
    case EDQUOT:
        return StartUpError::NoSpace;
    case EISDIR:
    case ELOOP:
    case DurableIo::symbolicLinkError:
    case DurableIo::notRegularFileError:
        return StartUpError::NotARegularFile;
    default:
        return StartUpError::Other;
    }
}

} // namespace AccountingPrivate
