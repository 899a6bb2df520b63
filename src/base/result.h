#pragma once

#include <QString>

#include <expected>

namespace tolvan {

// A step that can fail carries a short sentence in plain words for the user, such as
// "the disk is full"; callers turn it into a status text.
template <typename T = void>
using Result = std::expected<T, QString>;

inline std::unexpected<QString> failure(QString reason)
{
    return std::unexpected<QString>(std::move(reason));
}

// Plain words for an errno value from a file operation.
QString describeFileError(int errnoValue);

}  // namespace tolvan
