/*
 * Turns packing modes into words or shown names, and words back into modes, by scanning the table
 * in mode.h, so a new row there needs no change here.
 */
#include "mode.h"

namespace tolvan {

namespace {

const PackingModeName& nameOf(Mode mode)
{
    for (const PackingModeName& name : kPackingModeNames) {
        if (name.mode == mode)
            return name;
    }
    // A value with no row, such as an out-of-range cast, reads as Classic.
    return kPackingModeNames[0];
}

} // namespace

QString modeWord(Mode mode)
{
    return QString::fromLatin1(nameOf(mode).word);
}

QString modeShownName(Mode mode)
{
    return QString::fromLatin1(nameOf(mode).shown);
}

std::optional<Mode> modeForWord(QStringView word)
{
    for (const PackingModeName& name : kPackingModeNames) {
        if (word == QLatin1StringView(name.word))
            return name.mode;
    }
    return std::nullopt;
}

QStringList modeWords()
{
    QStringList words;
    for (const PackingModeName& name : kPackingModeNames)
        words.append(QString::fromLatin1(name.word));
    return words;
}

QString modeWordChoices()
{
    // A third row would give "a or b or c".
    return modeWords().join(QStringLiteral(" or "));
}

} // namespace tolvan
