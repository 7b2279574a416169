// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QJsonObject>
#include <QString>

// The tool's version, and a short fingerprint of the salt settings it was
// built with: two builds that sign alike show the same fingerprint, and the
// fingerprint tells nothing about the salt itself (the first 8 hex digits of
// SHA-256 over a fixed label and the salt).
class ToolVersion
{
public:
    ToolVersion() = delete;

    static QString version();
    static QString saltFingerprint();
    // Three lines: "accounting 1.0.2", the library's version, and
    // "salt settings fingerprint: 1a2b3c4d".
    static QString text();
    // {"name", "version", "libraryVersion", "saltFingerprint"}, for JSON reports.
    static QJsonObject json();
};
