// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "childprocess.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ChildProcess {

namespace {

// Owns NUL-terminated copies of the strings and the pointer array to them.
class CStrings
{
public:
    // Pointers are taken in a second pass, once bytes has stopped growing. The non-const data()
    // detaches each array from other holders of the same buffer, so the pointers stay valid as
    // long as this object lives.
    explicit CStrings(const QStringList& strings)
    {
        for (const QString& string : strings)
            bytes.push_back(QFile::encodeName(string));
        for (QByteArray& each : bytes)
            pointers.push_back(each.data());
        // The spawned program finds the end of its lists by this null pointer, so an empty list
        // still yields one entry.
        pointers.push_back(nullptr);
    }
    char* const* data() { return pointers.data(); }

private:
    std::vector<QByteArray> bytes;
    std::vector<char*> pointers;
};

// Sole owner of two descriptors; a copy would close the same numbers a second time.
class Pipe
{
public:
    // Close-on-exec keeps both ends out of children that other threads spawn meanwhile. A write
    // end inherited there would delay the end of file that drain waits for.
    Pipe() { ok = ::pipe2(ends, O_CLOEXEC) == 0; }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool ok = false;
    int readEnd() const { return ends[0]; }
    int writeEnd() const { return ends[1]; }
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }

private:
    // The -1 makes closing repeatable, so run can close the write end early and the destructor
    // skips it.
    void closeEnd(int which)
    {
        if (ends[which] >= 0)
            ::close(ends[which]);
        ends[which] = -1;
    }
    int ends[2] = {-1, -1};
};

// Reads both pipes until the child closes them. Returns 0, or the errno of
// a poll or read that failed.
int drain(const Pipe& out, const Pipe& err, Result& result)
{
    bool outOpen = true;
    bool errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        // poll ignores a negative descriptor, so a pipe already at its end does not wake the loop
        // again.
        pollfd fds[2] = {{outOpen ? out.readEnd() : -1, POLLIN, 0}, {errOpen ? err.readEnd() : -1, POLLIN, 0}};
        // Both pipes are watched together: reading one to its end first could leave the child
        // blocked on the other, full one.
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno != EINTR)
            return errno;
        for (int i = 0; i < 2; ++i) {
            // A closed, empty pipe may report POLLHUP alone; the read below then returns 0 and
            // ends that side.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0)
                (i == 0 ? result.output : result.errors).append(buffer, int(count));
            else if (count == 0)
                (i == 0 ? outOpen : errOpen) = false;
            else if (errno != EINTR)
                return errno;
        }
    }
    return 0;
}

} // namespace

Result run(const QString& program, const QStringList& arguments, const QStringList& environment)
{
    Result result;
    Pipe out;
    Pipe err;
    if (!out.ok || !err.ok) {
        result.failure = QStringLiteral("no pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in order. Its input is at end of file from the start, and
    // the dup2 copies lack close-on-exec, so 1 and 2 survive into the program.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.writeEnd(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.writeEnd(), 2);
    CStrings argv(QStringList(program) + arguments);
    CStrings envp(environment);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, hence strerror(spawned) below. It does not
    // search PATH.
    const int spawned =
        ::posix_spawn(&pid, QFile::encodeName(program).constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, drain cannot see end of file, so both go before it
    // starts.
    out.closeWrite();
    err.closeWrite();
    if (spawned != 0) {
        result.failure =
            QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(spawned)));
        return result;
    }
    const int readError = drain(out, err, result);
    // With nobody reading any more, the child could block on a full pipe and waitpid would wait
    // forever.
    if (readError != 0)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // Tested before the signal, since the SIGKILL sent above would otherwise be reported as the
    // cause.
    if (readError != 0)
        result.failure = QStringLiteral("%1: its output could not be read: %2")
                             .arg(program, QString::fromLocal8Bit(std::strerror(readError)));
    else if (WIFSIGNALED(status))
        result.failure = QStringLiteral("%1 was killed by signal %2: %3")
                             .arg(program)
                             .arg(WTERMSIG(status))
                             .arg(QString::fromLocal8Bit(result.errors));
    else
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace ChildProcess
