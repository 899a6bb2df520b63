#pragma once

#include <QString>

namespace tolvan {

// Makes value safe to paste between double quotes in bash text: every backslash, double quote,
// dollar sign and backquote gets one backslash in front; everything else, line feeds and
// non-ASCII letters included, stays as it is, so bash reads the value literally as one word.
QString quoteForBash(const QString& value);

}  // namespace tolvan
