// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>

// File names and paths as the audit handles them: the bytes the file system
// holds, whatever they are. A copy of a ledger may sit in a directory whose
// name is not UTF-8 (made on another system, or by an archiver), and a
// directory may hold such an entry; Qt's own conversions would turn those
// bytes into replacement characters and the path would name nothing.
//
// decode() keeps every byte: valid UTF-8 becomes its characters, and each
// byte of an invalid sequence becomes the lone surrogate U+DC80 + byte, the
// way Python's "surrogateescape" does; encode() gives the bytes back
// exactly. A JSON report writes such a character as its \udcXX escape, which
// Python's json module reads back as os.fsdecode() spells the name.
namespace FileNames {

QString decode(const QByteArray& bytes);
QByteArray encode(const QString& name);
// For people: each byte that is not UTF-8 written as \xHH ("caisse-\xe9t\xe9").
QString shown(const QString& name);
// Any text from the files (names, lines, log entries) as the tool prints it
// for people: as shown(), and every control character (U+0000 to U+001F,
// U+007F, U+0080 to U+009F) written as \xHH, so that what a file holds can
// neither move the cursor, nor recolour the terminal, nor start a line of
// its own. JSON reports keep the texts as they are, in JSON's own escapes.
QString printable(const QString& text);
// Whether bytes are strict UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF, no sequence cut short.
bool isUtf8(const char* bytes, qint64 size);
bool isUtf8(const QByteArray& bytes);
// The length of the longest start of bytes that is strict UTF-8, or the
// start of a sequence that more bytes could complete: size when bytes is
// UTF-8 that may only be cut short at its end.
qint64 utf8PrefixLength(const char* bytes, qint64 size);

} // namespace FileNames
