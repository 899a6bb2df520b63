/*
 * Writes text as bash words, with one function for each kind of quotes, and reads the
 * double-quoted form back by dropping each escaping backslash.
 */
#include "bashquote.h"

namespace tolvan {

QString quoteForBash(const QString& value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('`'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString singleQuotedForBash(const QString& value)
{
    QString quoted = value;
    // The quoting closes, an escaped quote follows, and it opens again: a'b becomes 'a'\''b'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

std::optional<QString> readQuotedForBash(const QString& text, qsizetype& at)
{
    QString value;
    while (at < text.size()) {
        const QChar c = text.at(at);
        if (c == QLatin1Char('"'))
            return value;
        if (c == QLatin1Char('\\')) {
            if (++at >= text.size())
                return std::nullopt;
        }
        // An escaped character lands here untested, so from a\"b" the value is a"b and at ends at
        // 4.
        value += text.at(at++);
    }
    return std::nullopt;
}

} // namespace tolvan
