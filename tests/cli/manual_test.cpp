// The manual pages against the help texts the programs print: each usage, paragraph, option and
// exit status of the help is in the page as man sets it, and man finds nothing to warn about.

#include "manual.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tolvan::cli;

namespace {

struct ProgramRun {
    int code = -1;
    QString out;
    QString err;
};

ProgramRun run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramRun result;
    if (!process.waitForFinished(60000))
        return result;
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Text as a reader sees it, whatever the formatter made of dashes and quotes and however it broke
// and padded the lines.
QString normalized(QString text)
{
    for (const char16_t dash : { u'\u2010', u'\u2011', u'\u2212' })
        text.replace(QChar(dash), QLatin1Char('-'));
    for (const char16_t quote : { u'\u2018', u'\u2019' })
        text.replace(QChar(quote), QLatin1Char('\''));
    return text.simplified();
}

// The page as `man` shows it, on a wide terminal, and what man --warnings says of it.
ProgramRun renderManual(const QString& page)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("160"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("MAN_KEEP_FORMATTING"));
    return run(QStringLiteral("man"), { QStringLiteral("--warnings"), QStringLiteral("-l"), page }, environment);
}

// The pieces of a help text that a manual page must carry: the usage, each paragraph of the
// description, each option with its explanation, the exit status.
QStringList piecesOf(const QString& help)
{
    QStringList pieces;
    const QStringList blocks = help.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    for (const QString& block : blocks) {
        if (block.startsWith(QLatin1String("Usage: "))) {
            pieces.append(block.mid(7));
        } else if (block.startsWith(QLatin1String("Options:\n")) || block.startsWith(QLatin1String("Commands:\n"))) {
            // One piece per entry: its term and its text, wherever the text started.
            QString entry;
            for (const QString& line : block.split(QLatin1Char('\n')).mid(1)) {
                if (line.startsWith(QLatin1String("   ")) && !entry.isEmpty()) {
                    entry += QLatin1Char(' ') + line;
                    continue;
                }
                if (!entry.isEmpty())
                    pieces.append(entry);
                entry = line;
            }
            if (!entry.isEmpty())
                pieces.append(entry);
        } else {
            pieces.append(block);
        }
    }
    return pieces;
}

void expectPageCarries(const QString& page, const QString& help, const std::string& what)
{
    const QString text = normalized(page);
    const QStringList pieces = piecesOf(help);
    EXPECT_GE(pieces.size(), 4) << what << ": " << help.toStdString();
    for (const QString& piece : pieces)
        EXPECT_TRUE(text.contains(normalized(piece)))
            << what << ": the manual page lacks\n  " << normalized(piece).toStdString();
}

QStringList commandNames(const QString& overview)
{
    QStringList names;
    const qsizetype start = overview.indexOf(QLatin1String("\nCommands:\n"));
    const qsizetype end = overview.indexOf(QLatin1String("\n\n"), start + 1);
    const QStringList lines = overview.mid(start, end - start).split(QLatin1Char('\n'));
    static const QRegularExpression entry(QStringLiteral("^  ([a-z][a-z0-9-]*)"));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = entry.match(line);
        if (match.hasMatch() && match.captured(1) != QLatin1String("help"))
            names.append(match.captured(1));
    }
    return names;
}

} // namespace

TEST(Manual, TolvanpackPageCarriesEveryHelpText)
{
    const ProgramRun page = renderManual(QStringLiteral(TOLVAN_DOCS_DIR "/tolvanpack.1"));
    ASSERT_EQ(page.code, 0) << page.err.toStdString();
    EXPECT_EQ(page.err, QString()) << "man --warnings";
    const ProgramRun overview = run(QStringLiteral(TOLVANPACK_PATH), { QStringLiteral("--help") });
    ASSERT_EQ(overview.code, 0);

    // The overview's usages (its summaries are a shorter say of the descriptions checked below).
    const QString text = normalized(page.out);
    for (const QString& piece : piecesOf(overview.out)) {
        if (piece.startsWith(QLatin1String("  ")))
            continue;
        EXPECT_TRUE(text.contains(normalized(piece))) << normalized(piece).toStdString();
    }
    const QStringList names = commandNames(overview.out);
    ASSERT_GE(names.size(), 10) << overview.out.toStdString();
    for (const QString& name : names) {
        const ProgramRun help = run(QStringLiteral(TOLVANPACK_PATH), { QStringLiteral("help"), name });
        ASSERT_EQ(help.code, 0) << name.toStdString();
        expectPageCarries(page.out, help.out, name.toStdString());
        const QString usage = help.out.section(QLatin1Char('\n'), 0, 0).mid(QStringLiteral("Usage: ").size());
        EXPECT_TRUE(text.contains(QStringLiteral("COMMANDS ")) && text.contains(normalized(usage)))
            << name.toStdString();
    }
    for (const QString& option : { QStringLiteral("-h, --help show this help and exit"),
             QStringLiteral("-v, --version show the version and exit") })
        EXPECT_TRUE(text.contains(option)) << option.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("TolvanPacker " TOLVAN_VERSION))) << "the version in the page's footer";
    EXPECT_TRUE(text.contains(QStringLiteral(TOLVAN_RUN_HELPER))) << "FILES names the installed run helper";
}

#ifdef TOLVANPACKER_PATH
TEST(Manual, TolvanpackerPageCarriesItsHelpText)
{
    const ProgramRun page = renderManual(QStringLiteral(TOLVAN_DOCS_DIR "/tolvanpacker.1"));
    ASSERT_EQ(page.code, 0) << page.err.toStdString();
    EXPECT_EQ(page.err, QString()) << "man --warnings";
    // --help is answered without a display.
    QProcessEnvironment bare;
    bare.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    const ProgramRun help = run(QStringLiteral(TOLVANPACKER_PATH), { QStringLiteral("--help") }, bare);
    ASSERT_EQ(help.code, 0) << help.err.toStdString();
    expectPageCarries(page.out, help.out, "tolvanpacker");
    const ProgramRun version = run(QStringLiteral(TOLVANPACKER_PATH), { QStringLiteral("--version") }, bare);
    EXPECT_EQ(version.out, QStringLiteral("tolvanpacker " TOLVAN_VERSION "\n"));
    EXPECT_TRUE(normalized(page.out).contains(QStringLiteral("TolvanPacker " TOLVAN_VERSION)));
}
#endif

// What man(7) would misread is escaped; a paragraph's hand-made line breaks are filled again.
TEST(Manual, TextIsSetAsTyped)
{
    const struct {
        const char* text;
        const char* roff;
    } cases[] = {
        { "plain words", "plain words\n" },
        { "a back\\slash", "a back\\eslash\n" },
        { ".starts like a request", "\\&.starts like a request\n" },
        { "'starts like a request", "\\&'starts like a request\n" },
        { "use --no-menu-entry here", "use \\-\\-no\\-menu\\-entry here\n" },
        // A hyphen in a word too: groff would break a line after a plain one.
        { "a re-pack, [-0] and (--long)", "a re\\-pack, [\\-0] and (\\-\\-long)\n" },
        { "one line\n  broken by hand\n\nnext paragraph", "one line broken by hand\n.IP\nnext paragraph\n" },
        { "wrapped\n.dot at a line start", "wrapped .dot at a line start\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(roffParagraphs(QString::fromUtf8(c.text)).toStdString(), c.roff) << c.text;
}
