#include "output.h"

#include "command.h"

#include "base/fsname.h"

namespace tolvan::cli {

void printBytes(std::FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void printLine(std::FILE* stream, const QString& text)
{
    printBytes(stream, encodeFsName(text) + '\n');
}

int badInput(const QString& message)
{
    printLine(stderr, QStringLiteral("tolvanpack: ") + message);
    return kBadInput;
}

int failed(const QString& message)
{
    printLine(stderr, QStringLiteral("tolvanpack: ") + message);
    return kFailed;
}

} // namespace tolvan::cli
