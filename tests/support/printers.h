/*
 * Writes values as text through PrintTo() overloads, which GoogleTest finds by argument-dependent
 * lookup. Each overload must therefore stay in the namespace of its type: global for Qt's, tolvan
 * for Mode and Failure.
 */
#pragma once

// Lets GoogleTest print Qt values readably in failure messages instead of as raw bytes.

#include "base/mode.h"
#include "base/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <ostream>

inline void PrintTo(const QString& value, std::ostream* os)
{
    *os << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QByteArray& value, std::ostream* os)
{
    *os << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QStringList& value, std::ostream* os)
{
    *os << '[';
    // The separator goes before each item but the first: two items give ["a", "b"], an empty list
    // gives [].
    for (qsizetype i = 0; i < value.size(); ++i)
        *os << (i ? ", " : "") << '"' << value.at(i).toStdString() << '"';
    *os << ']';
}

inline void PrintTo(const QUrl& value, std::ostream* os)
{
    *os << value.toString().toStdString();
}

namespace tolvan {

inline void PrintTo(Mode value, std::ostream* os)
{
    *os << "Mode(" << static_cast<int>(value) << ')';
}

inline void PrintTo(const Failure& value, std::ostream* os)
{
    *os << "Failure(kind " << static_cast<int>(value.kind) << ", \"" << value.reason.toStdString() << "\")";
}

} // namespace tolvan
