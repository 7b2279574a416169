// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Help as the tool prints it: a usage line, paragraphs of text, and blocks
// headed "Title:" whose entries are "  TERM  DESCRIPTION", a description that
// does not fit continuing on lines indented to its column. Everything is
// wrapped to a width: the terminal's, or 80 columns when standard output is
// not a terminal, so that what a script or the manual page reads does not
// depend on the window it ran in.
class HelpText
{
public:
    explicit HelpText(int width);

    // The width help is wrapped to on this process's standard output.
    static int outputWidth();

    void usage(const QString& text);
    // One paragraph: its words wrapped, each line starting in column 1.
    void paragraph(const QString& text);
    // A block of entries; terms are aligned to one column across the block.
    void block(const QString& title, const QList<QPair<QString, QString>>& entries);
    void blankLine();
    QString text() const { return composed; }

    // Words of text on lines of at most width columns, the first line after
    // firstIndent columns already used, the others indented by indent. A word
    // longer than a line stands on a line of its own.
    static QStringList wrap(const QString& text, int width, int firstIndent, int indent);

private:
    const int width;
    QString composed;
};
