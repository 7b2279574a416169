#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a program to its end and collects what it printed. Made for many
// children started at once from plain threads: posix_spawn, not fork, since
// ThreadSanitizer does not allow a forked child of a threaded process to
// run, and no event loop is needed.
namespace ChildProcess {

struct Result
{
    QString failure; // could not start, hung, or was killed by a signal
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// environment: "NAME=value" entries, the whole environment of the child.
// A child still running after guardMilliseconds is taken to hang: a guard,
// not a measurement.
Result run(const QString& program, const QStringList& arguments, const QStringList& environment, int guardMilliseconds);

} // namespace ChildProcess
