// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "helptext.h"

#include <QRegularExpression>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {
constexpr int defaultWidth = 80;
// Narrower than this, help wraps one word to a line and reads no better.
constexpr int narrowestWidth = 40;
constexpr int termIndent = 2;
constexpr int termGap = 2;
// A term longer than this puts its description on the next line, so that
// one long option does not push every description to the right.
constexpr int widestTermColumn = 30;
} // namespace

HelpText::HelpText(int width)
    : width(qMax(width, narrowestWidth))
{
}

int HelpText::outputWidth()
{
    if (::isatty(STDOUT_FILENO) != 1)
        return defaultWidth;
    struct winsize size = {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return defaultWidth;
    return int(size.ws_col);
}

void HelpText::usage(const QString& text)
{
    composed += QStringLiteral("Usage: ") + text + QLatin1Char('\n');
}

void HelpText::paragraph(const QString& text)
{
    for (const QString& line : wrap(text, width, 0, 0))
        composed += line + QLatin1Char('\n');
}

void HelpText::block(const QString& title, const QList<QPair<QString, QString>>& entries)
{
    int termWidth = 0;
    for (const auto& entry : entries)
        termWidth = qMax(termWidth, int(entry.first.size()));
    const int column = qMin(termIndent + termWidth + termGap, widestTermColumn);
    composed += title + QStringLiteral(":\n");
    for (const auto& entry : entries) {
        QString line = QString(termIndent, QLatin1Char(' ')) + entry.first;
        // A term too long for the column still keeps two spaces before its
        // description, as a reader of the entries expects.
        const int used = qMax(int(line.size()) + termGap, column);
        line += QString(used - int(line.size()), QLatin1Char(' '));
        const QStringList lines = wrap(entry.second, width, used, column);
        composed += line + lines.value(0) + QLatin1Char('\n');
        for (int i = 1; i < lines.size(); ++i)
            composed += QString(column, QLatin1Char(' ')) + lines.at(i) + QLatin1Char('\n');
    }
}

void HelpText::blankLine()
{
    composed += QLatin1Char('\n');
}

QStringList HelpText::wrap(const QString& text, int width, int firstIndent, int indent)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList words = text.split(spaces, Qt::SkipEmptyParts);
    QStringList lines;
    QString line;
    int used = firstIndent;
    for (const QString& word : words) {
        const int needed = int(word.size()) + (line.isEmpty() ? 0 : 1);
        if (!line.isEmpty() && used + needed > width) {
            lines << line;
            line.clear();
            used = indent;
        }
        if (!line.isEmpty()) {
            line += QLatin1Char(' ');
            ++used;
        }
        line += word;
        used += int(word.size());
    }
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
    return lines;
}
