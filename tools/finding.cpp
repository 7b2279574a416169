// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "finding.h"

#include <QJsonValue>

// Turns a finding into the JSON object of a report, with its severity as a lower-case word. A
// severity outside the enumeration gets an empty name.
QString Finding::severityName(Severity severity)
{
    switch (severity) {
    case Severity::Error:
        return QStringLiteral("error");
    case Severity::Warning:
        return QStringLiteral("warning");
    case Severity::Notice:
        return QStringLiteral("notice");
    }
    return QString();
}

QJsonObject Finding::toJson() const
{
    // The line goes in as a double, exact up to 2^53.
    QJsonObject object{{QStringLiteral("kind"), kind},
                       {QStringLiteral("severity"), severityName(severity)},
                       {QStringLiteral("file"), file},
                       {QStringLiteral("line"), double(line)},
                       {QStringLiteral("message"), message}};
    object.insert(QStringLiteral("expected"), expected);
    object.insert(QStringLiteral("found"), found);
    // An unexplained finding gets null here, so the key is present in every object.
    object.insert(QStringLiteral("errorLogEntry"), errorLogEntry.isEmpty() ? QJsonValue() : QJsonValue(errorLogEntry));
    return object;
}
