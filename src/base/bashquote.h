#pragma once

#include <QString>

#include <optional>

namespace tolvan {

// Makes value safe to paste between double quotes in bash text: every backslash, double quote,
// dollar sign and backquote gets one backslash in front; everything else, line feeds and
// non-ASCII letters included, stays as it is, so bash reads the value literally as one word.
QString quoteForBash(const QString& value);

// value as one bash word of its own: between single quotes, each single quote in it written as
// '\''. Nothing between single quotes is expanded, not even "$" or "`", so this is the quoting
// for a word that stands alone in a command (a URL, a path in a log's header); quoteForBash() is
// the one for text inside double quotes, as the launchers have it.
QString singleQuotedForBash(const QString& value);

// Reads back a value that quoteForBash() wrote, from just after its opening double quote; leaves
// at on the closing one. Nothing when the text ends first.
std::optional<QString> readQuotedForBash(const QString& text, qsizetype& at);

} // namespace tolvan
