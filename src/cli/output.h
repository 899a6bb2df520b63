#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace tolvan::cli {

// Writes text and a line feed, flushed. Names that hold bytes which are not UTF-8 are written
// back as those bytes, so a path printed here can be handed back to tolvanpack.
void printLine(std::FILE* stream, const QString& text);
void printBytes(std::FILE* stream, const QByteArray& bytes);

// "tolvanpack: " + message on stderr; returns the exit status for bad input (2) or a failure (1).
int badInput(const QString& message);
int failed(const QString& message);

} // namespace tolvan::cli
