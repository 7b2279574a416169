// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "toolversion.h"

#include <accounter.h>
#include <signaturestrategy1.h>

#include <QCryptographicHash>

namespace {
// Hashed ahead of the salt, so the digest is not a plain SHA-256 of the salt. Changing one
// character here, the newline included, gives new fingerprints for unchanged salts.
const QString fingerprintLabel = QStringLiteral("libAccounting salt settings fingerprint\n");
constexpr int fingerprintDigits = 8;
} // namespace

QString ToolVersion::version()
{
    return QStringLiteral(ACCOUNTING_TOOL_VERSION);
}

QString ToolVersion::saltFingerprint()
{
    const SignatureStrategy1 signer;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(fingerprintLabel.toUtf8());
    hash.addData(signer.salt());
    // Eight hex digits are the first 4 of the digest's 32 bytes.
    return QString::fromLatin1(hash.result().toHex().left(fingerprintDigits));
}

QString ToolVersion::text()
{
    // One arg() call with three values fills the markers in a single pass, so a "%2" inside a
    // version string would not be replaced in turn.
    return QStringLiteral("accounting %1\nlibrary: %2\nsalt settings fingerprint: %3")
        .arg(version(), Accounter::libVersion(), saltFingerprint());
}

QJsonObject ToolVersion::json()
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("accounting")},
                       {QStringLiteral("version"), version()},
                       {QStringLiteral("libraryVersion"), Accounter::libVersion()},
                       {QStringLiteral("saltFingerprint"), saltFingerprint()}};
}
