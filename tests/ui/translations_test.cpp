// The texts the code says are translatable as Qt's own tools see them: lupdate extracts every
// tr() of src/ without a warning, and a translation made from what it extracted reaches the
// window's texts at run time (the status texts have a check of their own, in the core's tests). The second half is what
// catches a context that lupdate writes one way and the code looks up another (a tr() helper of its own, a class
// lupdate cannot parse), where a translator's work would silently never show.
#include "librarydelegate.h"
#include "platformtexts.h"

#include "library/apprun.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <memory>

namespace tolvan {
namespace {

// What a "translation" of source says: the source in brackets, so that a text that came through
// the translator is told apart from one that did not.
QString marked(const QString& source)
{
    return QStringLiteral("\u27EA") + source + QStringLiteral("\u27EB");
}

bool isTranslated(const QString& text)
{
    return text.startsWith(QChar(0x27EA)) && text.endsWith(QChar(0x27EB));
}

struct ToolRun {
    int exitCode = -1;
    QString output;
};

ToolRun runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit) {
        run.output = process.errorString() + QLatin1Char('\n') + QString::fromUtf8(process.readAll());
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// Writes a copy of the .ts lupdate made with every message translated as marked() says.
bool writeMarkedTranslations(const QString& extracted, const QString& translated)
{
    QFile in(extracted);
    QFile out(translated);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    QXmlStreamReader reader(&in);
    QXmlStreamWriter writer(&out);
    QString source;
    bool numerus = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("message"))
            numerus = reader.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
        if (reader.isStartElement() && reader.name() == QLatin1String("source")) {
            writer.writeCurrentToken(reader);
            source = reader.readElementText();
            writer.writeCharacters(source);
            writer.writeEndElement();
            continue;
        }
        if (reader.isStartElement() && reader.name() == QLatin1String("translation")) {
            reader.skipCurrentElement();
            writer.writeStartElement(QStringLiteral("translation"));
            if (numerus) {
                for (int form = 0; form < 2; ++form)
                    writer.writeTextElement(QStringLiteral("numerusform"), marked(source));
            } else {
                writer.writeCharacters(marked(source));
            }
            writer.writeEndElement();
            continue;
        }
        writer.writeCurrentToken(reader);
    }
    return !reader.hasError();
}

class Translations : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const QString lupdate = QStringLiteral(TOLVAN_LUPDATE);
        const QString lrelease = QStringLiteral(TOLVAN_LRELEASE);
        if (lupdate.isEmpty() || lrelease.isEmpty() || lupdate.endsWith(QLatin1String("NOTFOUND"))
            || lrelease.endsWith(QLatin1String("NOTFOUND"))) {
            s_skip = QStringLiteral("lupdate and lrelease (qt6-l10n-tools) are not installed");
            return;
        }
        s_dir = std::make_unique<QTemporaryDir>();
        const QString extracted = s_dir->filePath(QStringLiteral("extracted.ts"));
        const QString translated = s_dir->filePath(QStringLiteral("translated.ts"));
        const QString compiled = s_dir->filePath(QStringLiteral("translated.qm"));
        s_lupdate = runTool(lupdate,
            { QStringLiteral(TOLVAN_SOURCE_DIR "/src"), QStringLiteral("-locations"), QStringLiteral("none"),
                QStringLiteral("-target-language"), QStringLiteral("de"), QStringLiteral("-ts"), extracted });
        if (s_lupdate.exitCode != 0 || !writeMarkedTranslations(extracted, translated))
            return;
        s_lrelease = runTool(lrelease, { translated, QStringLiteral("-qm"), compiled });
        s_translator = std::make_unique<QTranslator>();
        if (s_lrelease.exitCode == 0 && s_translator->load(compiled))
            s_installed = QCoreApplication::installTranslator(s_translator.get());
    }

    static void TearDownTestSuite()
    {
        if (s_translator)
            QCoreApplication::removeTranslator(s_translator.get());
        s_translator.reset();
        s_dir.reset();
    }

    void SetUp() override
    {
        if (!s_skip.isEmpty())
            GTEST_SKIP() << s_skip.toStdString();
        ASSERT_EQ(s_lupdate.exitCode, 0) << s_lupdate.output.toStdString();
        ASSERT_EQ(s_lrelease.exitCode, 0) << s_lrelease.output.toStdString();
        ASSERT_TRUE(s_installed);
    }

    static inline QString s_skip;
    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<QTranslator> s_translator;
    static inline ToolRun s_lupdate;
    static inline ToolRun s_lrelease;
    static inline bool s_installed = false;
};

TEST_F(Translations, LupdateExtractsEveryTextWithoutAWarning)
{
    // lupdate says what it could not place ("lacks Q_OBJECT macro", "Cannot invoke tr() like
    // this"); each such text would be extracted into a context nobody looks up, or not at all.
    QStringList warnings;
    for (const QString& line : s_lupdate.output.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("warning"), Qt::CaseInsensitive) || line.contains(QLatin1String("lacks"))
            || line.contains(QLatin1String("Cannot invoke")))
            warnings.append(line);
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Translations, TheWindowsOwnTextsReachTheirTranslations)
{
    QStringList texts;
    for (const HostPlatform platform : { HostPlatform::MacOS, HostPlatform::Linux }) {
        const PlatformTexts platformTexts_ = platformTexts(platform);
        texts << platformTexts_.subtitle << platformTexts_.steamLine;
        for (const QString& mode : platformTexts_.modes)
            texts << mode;
    }
    for (const RowControl control : { RowControl::Log, RowControl::Launch, RowControl::Menu })
        texts << LibraryDelegate::textOf(control) << LibraryDelegate::accessibleNameOf(control, QStringLiteral("Game"));

    const QDateTime now = QDateTime::currentDateTime();
    RunState running;
    running.kind = RunState::Kind::Running;
    texts << LibraryDelegate::runStateText(running, now);
    running.pid = 42;
    running.started = now;
    texts << LibraryDelegate::runStateText(running, now);
    RunState ended;
    ended.started = now.addSecs(-60);
    ended.ended = now;
    for (const RunState::Kind kind :
        { RunState::Kind::Exited, RunState::Kind::Killed, RunState::Kind::Failed, RunState::Kind::Lost }) {
        ended.kind = kind;
        ended.status = 3;
        ended.signal = 9;
        ended.error = QStringLiteral("no such file");
        texts << LibraryDelegate::runStateText(ended, now);
    }

    for (const QString& text : texts)
        EXPECT_TRUE(isTranslated(text)) << text.toStdString();
}

} // namespace
} // namespace tolvan
