#pragma once

#include <QString>

#include <optional>

namespace tolvan {

// Makes value safe to paste between double quotes in bash text: every backslash, double quote,
// dollar sign and backquote gets one backslash in front; everything else, line feeds and
// non-ASCII letters included, stays as it is, so bash reads the value literally as one word.
QString quoteForBash(const QString& value);

// Reads back a value that quoteForBash() wrote, from just after its opening double quote; leaves
// at on the closing one. Nothing when the text ends first.
std::optional<QString> readQuotedForBash(const QString& text, qsizetype& at);

}  // namespace tolvan
