#pragma once

#include <QString>

namespace tolvan::cli {

class CommandLine;

// Where the manual pages and the shell completion come from: the same command table and help
// texts that tolvanpack and tolvanpacker print, so that none of them can say something else.

// What a manual page names besides the help texts.
struct ManualFacts {
    QString version; // "0.1.0"
    QString date; // of the release, "2026-12-17"
    QString runHelper; // where the installed run helper is, "/usr/libexec/tolvanpacker/tolvan-run"
};

// tolvanpack(1) and tolvanpacker(1) in man(7) markup.
QString tolvanpackManual(const CommandLine& commandLine, const ManualFacts& facts);
QString tolvanpackerManual(const ManualFacts& facts);

// The bash completion script: `completionTemplate` with its @COMMAND_TABLE@ line replaced by the
// table of commands, their options, the options that take a value (and the values, where they are
// a fixed few) and what each command's argument is.
QString bashCompletion(const CommandLine& commandLine, const QString& completionTemplate);

// Text as man(7) sets it: backslashes and the minus signs of options escaped, a paragraph's hand
// broken lines joined (the formatter fills them again), and no line that starts as a request.
QString roffParagraphs(const QString& text);

} // namespace tolvan::cli
