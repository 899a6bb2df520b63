// tolvanpack settings: shows and changes the settings of one app.

#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"

#include "base/bashquote.h"
#include "base/fsname.h"
#include "library/appsettingsstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tolvan::cli {

namespace {

// Words as a shell would take them back: each in single quotes unless it needs none.
QString shellWord(const QString& word)
{
    bool plain = !word.isEmpty();
    for (const QChar c : word) {
        const bool safe = c.isLetterOrNumber() || QStringLiteral("_-./=:,+@%").contains(c);
        plain = plain && safe && c.unicode() < 128;
    }
    return plain ? word : singleQuotedForBash(word);
}

QString versionText(const PrefixSettings& prefix)
{
    if (!prefix.ready)
        return QStringLiteral("Wine's default (") + QLatin1String(kDefaultWindowsVersion)
            + QStringLiteral("): the prefix is set up at the app's first start");
    if (prefix.windowsDescription.isEmpty())
        return QStringLiteral("unknown (the prefix's registry does not say)");
    if (prefix.windowsVersion.isEmpty())
        return prefix.windowsDescription;
    return prefix.windowsVersion + QStringLiteral(": ") + prefix.windowsDescription;
}

class SettingsCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("settings"); }
    QString usage() const override
    {
        return QStringLiteral("settings NAME [-0 | --json] [--arg WORD]... [--env NAME=VALUE]... [OPTIONS]");
    }
    QString summary() const override
    {
        return QStringLiteral("show or change an app's settings: arguments, environment, DLL overrides, Wine,\n"
                              "Windows version, virtual desktop");
    }
    QString description() const override
    {
        return QStringLiteral(
            "Without options, prints the settings of the app NAME. With options, changes them; every start\n"
            "of the app (the Library, tolvanpack launch, the menu entry, opening the bundle) honours them,\n"
            "as they live in the app's launcher. --arg and --env are given once per word or variable and\n"
            "replace the whole list. The DLL overrides use Wine's syntax (d3d9=n;dinput8,xinput1_3=n,b)\n"
            "and are added after the mode's own, so they win where both name a library. The Windows\n"
            "version and the virtual desktop are set in the app's Wine prefix with Wine's own tools.\n"
            "A value that cannot be used changes nothing and exits with status 2. With --json the settings\n"
            "are printed as one JSON object (arguments, environment, dllOverrides, wine, wineChosen,\n"
            "windowsVersion, virtualDesktop; the last two null when the prefix could not be read, with\n"
            "prefixUnread saying why).");
    }
    QList<QCommandLineOption> options() const override
    {
        return {
            QCommandLineOption(
                { QStringLiteral("0") }, QStringLiteral("print KEY=VALUE records ended by NUL bytes, for scripts")),
            QCommandLineOption(
                QStringLiteral("json"), QStringLiteral("print the settings as a JSON object, for tools")),
            QCommandLineOption(QStringLiteral("arg"), QStringLiteral("a word for the program (once per word)"),
                QStringLiteral("WORD")),
            QCommandLineOption(QStringLiteral("no-args"), QStringLiteral("no words for the program")),
            QCommandLineOption(QStringLiteral("env"), QStringLiteral("a variable for the program (once per variable)"),
                QStringLiteral("NAME=VALUE")),
            QCommandLineOption(QStringLiteral("no-env"), QStringLiteral("no variables of the app's own")),
            QCommandLineOption(QStringLiteral("unset-env"),
                QStringLiteral("take the variable NAME out of the app's own"), QStringLiteral("NAME")),
            QCommandLineOption(QStringLiteral("dll-overrides"),
                QStringLiteral("Wine DLL overrides, name[,name...]=n|b|n,b|b,n| entries joined by ;\n"
                               "(\"\" for none)"),
                QStringLiteral("OVERRIDES")),
            QCommandLineOption(QStringLiteral("wine"),
                QStringLiteral("the Wine executable to run (see tolvanpack wine --all), or default"),
                QStringLiteral("PATH")),
            QCommandLineOption(QStringLiteral("windows-version"),
                QStringLiteral("win10, win81, win8, win7, vista, ... (as winecfg -v takes it), or default"),
                QStringLiteral("VERSION")),
            QCommandLineOption(QStringLiteral("virtual-desktop"),
                QStringLiteral("run the app in a Wine desktop window of this size, or off"), QStringLiteral("WxH")),
            QCommandLineOption(QStringLiteral("reset"), QStringLiteral("everything back to the defaults first")),
        };
    }

    int execute(const Invocation& call) override
    {
        const OneApp app = oneExistingApp(call, QStringLiteral("settings NAME [OPTIONS]"));
        if (!app)
            return app.status;
        const AppLibrary& library = app.session->library();
        const QString& bundle = app.bundle;

        const Result<SettingsChange> change = changeFrom(call.parser);
        if (!change)
            return badInput(change.error().reason);
        const bool changes = change->reset || change->arguments || change->environment
            || !change->unsetVariables.isEmpty() || change->dllOverrides || change->wine || change->windowsVersion
            || change->virtualDesktop;
        const bool json = call.parser.isSet(QStringLiteral("json"));
        if (json && call.parser.isSet(QStringLiteral("0")))
            return badInput(QStringLiteral("--json and -0 are two ways of printing; give one"));
        if (!changes)
            return show(library, bundle, call.parser.isSet(QStringLiteral("0")), json);
        return printOutcome(library.changeSettingsNow(bundle, *change));
    }

private:
    static Result<SettingsChange> changeFrom(const QCommandLineParser& parser)
    {
        SettingsChange change;
        change.reset = parser.isSet(QStringLiteral("reset"));
        if (parser.isSet(QStringLiteral("no-args")))
            change.arguments = QStringList();
        if (parser.isSet(QStringLiteral("arg"))) {
            if (parser.isSet(QStringLiteral("no-args")))
                return failure(FailureKind::Refused, QStringLiteral("--arg and --no-args do not go together"));
            change.arguments = parser.values(QStringLiteral("arg"));
            for (const QString& word : *change.arguments) {
                if (hasEscapedBytes(word))
                    return failure(FailureKind::Refused, QStringLiteral("an argument must be UTF-8 text: ") + word);
            }
        }
        if (parser.isSet(QStringLiteral("no-env")))
            change.environment = QList<EnvironmentVariable>();
        if (parser.isSet(QStringLiteral("env"))) {
            if (parser.isSet(QStringLiteral("no-env")))
                return failure(FailureKind::Refused, QStringLiteral("--env and --no-env do not go together"));
            QList<EnvironmentVariable> variables;
            for (const QString& assignment : parser.values(QStringLiteral("env"))) {
                if (hasEscapedBytes(assignment))
                    return failure(
                        FailureKind::Refused, QStringLiteral("a variable must be UTF-8 text: ") + assignment);
                const Result<EnvironmentVariable> variable = parseVariable(assignment);
                if (!variable)
                    return failure(variable.error());
                variables.append(*variable);
            }
            change.environment = variables;
        }
        change.unsetVariables = parser.values(QStringLiteral("unset-env"));
        if (parser.isSet(QStringLiteral("dll-overrides")))
            change.dllOverrides = parser.values(QStringLiteral("dll-overrides")).constLast();
        if (parser.isSet(QStringLiteral("wine"))) {
            const QString wine = parser.values(QStringLiteral("wine")).constLast();
            // An empty path is a slip (an unset shell variable, say), not a wish for the default.
            if (wine.isEmpty())
                return failure(FailureKind::Refused,
                    QStringLiteral("--wine needs the path of a Wine executable, or default for the one that is found"));
            if (wine != QLatin1String("default")) {
                if (Result<> usable = checkWinePath(wine); !usable)
                    return failure(usable.error());
            }
            change.wine = wine == QLatin1String("default") ? QString() : wine;
        }
        if (parser.isSet(QStringLiteral("windows-version"))) {
            const QString version = parser.values(QStringLiteral("windows-version")).constLast();
            change.windowsVersion
                = version == QLatin1String("default") ? QString::fromLatin1(kDefaultWindowsVersion) : version;
            if (Result<> known = checkWindowsVersion(*change.windowsVersion); !known)
                return failure(known.error());
        }
        if (parser.isSet(QStringLiteral("virtual-desktop"))) {
            const Result<std::optional<QSize>> size
                = parseVirtualDesktop(parser.values(QStringLiteral("virtual-desktop")).constLast());
            if (!size)
                return failure(size.error());
            change.virtualDesktop = *size;
        }
        return change;
    }

    static int show(const AppLibrary& library, const QString& bundle, bool nulSeparated, bool json)
    {
        Result<AppSettings> settings = library.settingsOf(bundle, true);
        // The launcher's settings are worth showing even when its Wine cannot be run to read the
        // prefix's (a chosen Wine that has gone, say): that is what the user needs to see.
        QString prefixUnread;
        if (!settings && settings.error().kind != FailureKind::Refused) {
            prefixUnread = settings.error().reason;
            settings = library.settingsOf(bundle, false);
        }
        if (!settings)
            return exitStatusFor(settings.error()) == kBadInput
                ? badInput(QStringLiteral("could not read the settings of ") + appNameOf(bundle) + QStringLiteral(": ")
                    + settings.error().reason)
                : failed(QStringLiteral("could not read the settings of ") + appNameOf(bundle) + QStringLiteral(": ")
                    + settings.error().reason);
        const LaunchSettings& launch = settings->launcher.settings;
        const PrefixSettings& prefix = settings->prefix;
        if (json) {
            const bool unread = !prefixUnread.isEmpty();
            QJsonArray environment;
            for (const EnvironmentVariable& variable : launch.environment)
                environment.append(QJsonObject {
                    { QStringLiteral("name"), variable.name }, { QStringLiteral("value"), variable.value } });
            QJsonObject object { { QStringLiteral("arguments"), QJsonArray::fromStringList(launch.arguments) },
                { QStringLiteral("environment"), environment }, { QStringLiteral("dllOverrides"), launch.dllOverrides },
                { QStringLiteral("wine"), settings->launcher.winePath },
                { QStringLiteral("wineChosen"), launch.wineChosen },
                { QStringLiteral("windowsVersion"),
                    unread ? QJsonValue()
                           : QJsonValue(
                               prefix.ready ? prefix.windowsVersion : QString::fromLatin1(kDefaultWindowsVersion)) },
                { QStringLiteral("virtualDesktop"),
                    unread ? QJsonValue() : QJsonValue(virtualDesktopText(prefix.virtualDesktop)) } };
            if (unread)
                object.insert(QStringLiteral("prefixUnread"), prefixUnread);
            printBytes(stdout, QJsonDocument(object).toJson(QJsonDocument::Indented));
            return kOk;
        }
        if (nulSeparated) {
            QByteArray out;
            const auto record = [&out](const QString& key, const QString& value) {
                out += key.toUtf8() + '=' + encodeFsName(value) + '\0';
            };
            for (const QString& word : launch.arguments)
                record(QStringLiteral("arg"), word);
            for (const EnvironmentVariable& variable : launch.environment)
                record(QStringLiteral("env"), variable.name + QLatin1Char('=') + variable.value);
            record(QStringLiteral("dll-overrides"), launch.dllOverrides);
            record(QStringLiteral("wine"), settings->launcher.winePath);
            record(QStringLiteral("wine-chosen"), launch.wineChosen ? QStringLiteral("yes") : QStringLiteral("no"));
            // Empty when the prefix could not be read; a prefix not set up yet has Wine's defaults.
            const bool unread = !prefixUnread.isEmpty();
            record(QStringLiteral("windows-version"),
                unread ? QString()
                       : (prefix.ready ? prefix.windowsVersion : QString::fromLatin1(kDefaultWindowsVersion)));
            record(QStringLiteral("virtual-desktop"), unread ? QString() : virtualDesktopText(prefix.virtualDesktop));
            printBytes(stdout, out);
            return kOk;
        }
        QStringList words;
        for (const QString& word : launch.arguments)
            words.append(shellWord(word));
        QStringList variables;
        for (const EnvironmentVariable& variable : launch.environment)
            variables.append(variable.name + QLatin1Char('=') + shellWord(variable.value));
        const auto line = [](const QString& key, const QString& value) {
            printLine(stdout, key + QString(18 - key.size(), QLatin1Char(' ')) + value);
        };
        line(QStringLiteral("Arguments:"), words.isEmpty() ? QStringLiteral("none") : words.join(QLatin1Char(' ')));
        line(QStringLiteral("Environment:"),
            variables.isEmpty() ? QStringLiteral("none") : variables.join(QLatin1Char(' ')));
        line(QStringLiteral("DLL overrides:"),
            launch.dllOverrides.isEmpty() ? QStringLiteral("none")
                                          : launch.dllOverrides + QStringLiteral(" (after the mode's own)"));
        line(QStringLiteral("Wine:"),
            settings->launcher.winePath
                + (launch.wineChosen ? QStringLiteral(" (chosen)") : QStringLiteral(" (found by the pack)")));
        if (!prefixUnread.isEmpty()) {
            line(QStringLiteral("Windows version:"), QStringLiteral("unknown: ") + prefixUnread);
            line(QStringLiteral("Virtual desktop:"), QStringLiteral("unknown: ") + prefixUnread);
            return kOk;
        }
        line(QStringLiteral("Windows version:"), versionText(prefix));
        line(QStringLiteral("Virtual desktop:"), virtualDesktopText(prefix.virtualDesktop));
        return kOk;
    }
};

} // namespace

std::unique_ptr<Command> makeSettingsCommand()
{
    return std::make_unique<SettingsCommand>();
}

} // namespace tolvan::cli
