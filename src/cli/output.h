#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace tolvan::cli {

// Writes text and a line feed, flushed. Names that hold bytes which are not UTF-8 are written
// back as those bytes, so a path printed here can be handed back to tolvanpack.
void printLine(std::FILE* stream, const QString& text);
void printBytes(std::FILE* stream, const QByteArray& bytes);

// text for a terminal read by people: control characters (C0, DEL and C1) and the marks that
// turn the direction of text (U+202E and its kin) as "?", so that no name can shift columns,
// overwrite the line or show itself reversed.
QString shownText(QString text);

// "tolvanpack: " + message on stderr; returns the exit status for bad input (2) or a failure (1).
int badInput(const QString& message);
int failed(const QString& message);

} // namespace tolvan::cli
