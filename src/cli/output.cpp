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

QString shownText(QString text)
{
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7f && u <= 0x9f);
        const bool direction
            = u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
        if (control || direction)
            c = QLatin1Char('?');
    }
    return text;
}

} // namespace tolvan::cli
