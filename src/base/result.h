#pragma once

#include <QString>

#include <expected>

namespace tolvan {

// What kind of failure a step met. Callers branch on the kind (a front end picks its exit status
// from it, the model its status text); the reason is only ever shown to people.
enum class FailureKind {
    Refused, // the input cannot be used as it is: not a file or a folder, the Desktop itself
    Missing, // something that was chosen or is needed is not there
    DiskFull, // no room left on the disk
    NotWritable, // permission denied, or a read-only disk
    NameTooLong, // the file system cannot hold a name or path this long
    Interrupted, // stopped on request (a signal, a closing window) before it was done
    NotStarted, // a program could not be started
    Io, // anything else the system reported
};

// A failed step: its kind, and a short sentence in plain words for the user, such as
// "the disk is full".
struct Failure {
    FailureKind kind = FailureKind::Io;
    QString reason;

    bool operator==(const Failure&) const = default;
};

// The value of a step that can fail, or why it failed. A dropped Result is a compiler warning:
// a failure is handled, reported, or left alone on purpose with a (void) and a comment why.
template <typename T = void> class [[nodiscard]] Result : public std::expected<T, Failure> {
public:
    using std::expected<T, Failure>::expected;
    Result() = default;
    Result(const std::expected<T, Failure>& other)
        : std::expected<T, Failure>(other)
    {
    }
    Result(std::expected<T, Failure>&& other)
        : std::expected<T, Failure>(std::move(other))
    {
    }
};

inline std::unexpected<Failure> failure(FailureKind kind, QString reason)
{
    return std::unexpected<Failure>(Failure { kind, std::move(reason) });
}

inline std::unexpected<Failure> failure(Failure failed)
{
    return std::unexpected<Failure>(std::move(failed));
}

// Plain words for an errno value from a file operation.
QString describeFileError(int errnoValue);

// The kind of failure an errno value from a file operation stands for.
FailureKind kindOfFileError(int errnoValue);

// Both at once: the failure an errno value from a file operation stands for. For a caller that
// says itself which file or step failed.
Failure fileFailure(int errnoValue);
// The same, naming the file or folder it befell: "PATH: permission was denied".
Failure fileFailure(const QString& path, int errnoValue);

} // namespace tolvan
