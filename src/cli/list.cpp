/*
 * Prints the packed apps on the Desktop, or the Wine prefixes, to standard output in the form the
 * options choose. execute weighs the options, opens a Session and reads the library through it;
 * the prefix listing branches off before the Desktop is read. The app forms share one listing of
 * raw path bytes and are tried in turn: JSON, then the long form, then bare paths. Paths are
 * decoded to QString for lookups, JSON and messages, while the line and NUL forms write the bytes
 * as they were listed.
 */
#include "command.h"
#include "output.h"
#include "session.h"

#include "base/fsname.h"
#include "base/result.h"
#include "library/appdiscovery.h"
#include "packer/bundlereader.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

namespace tolvan::cli {

namespace {

// What list --long tells of one app.
struct AppDetails {
    QString name; // Name of Name.app
    QString mode; // classic, dx12, or "-" for a launcher we did not write
    QString executable; // the Windows program's file name, or "-"
    bool menuEntry = false;
};

// Takes the decoded path of a bundle, without a slash at its end. From "/x/Foo.app" the part after
// the last slash is "Foo.app", and cutting four characters leaves "Foo". The cut is made without
// looking, so the path must end in ".app".
AppDetails detailsOf(const AppLibrary& library, const QString& bundle)
{
    AppDetails details;
    QString name = bundle.mid(bundle.lastIndexOf(QLatin1Char('/')) + 1);
    name.chop(4); // ".app"
    details.name = name;
    const BundleInfo read = library.launcherOf(bundle);
    // The two dashes are set independently: mode falls back when the launcher yields no values,
    // executable when its program path is empty.
    details.mode = read.values ? modeWord(read.values->mode) : QStringLiteral("-");
    const QString exe = read.windowsExecutable();
    details.executable = exe.isEmpty() ? QStringLiteral("-") : QFileInfo(exe).fileName();
    details.menuEntry = library.hasMenuEntry(bundle);
    return details;
}

// The table of list --long: a header, then one line per app, columns padded with spaces.
void printTable(const QList<AppDetails>& apps)
{
    const QStringList header = { QStringLiteral("NAME"), QStringLiteral("MODE"), QStringLiteral("EXECUTABLE"),
        QStringLiteral("MENU ENTRY") };
    // The header is row 0, so it is measured and padded like an app's row, and it still prints
    // when there are no apps.
    QList<QStringList> rows = { header };
    // shownText runs before the widths are taken, so the padding is worked out from the text that
    // is really printed.
    for (const AppDetails& app : apps)
        rows.push_back({ shownText(app.name), app.mode, shownText(app.executable),
            app.menuEntry ? QStringLiteral("yes") : QStringLiteral("no") });
    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row.at(i).size());
    }
    for (const QStringList& row : rows) {
        QString line;
        // Each column but the last is padded to its widest cell plus two spaces. With "Notepad"
        // (7) as the widest name the column takes 9, so "NAME" is followed by 5 spaces. The last
        // cell is left bare, which keeps spaces off the line's end.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths[i] + 2) : row.at(i);
        printLine(stdout, line);
    }
}

QString sizeText(qint64 bytes)
{
    if (bytes < 1000 * 1000)
        return QString::number(double(bytes) / 1000, 'f', 1) + QStringLiteral(" kB");
    if (bytes < 1000LL * 1000 * 1000)
        return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1e9, 'f', 2) + QStringLiteral(" GB");
}

// One line a prefix: its name, its size, what it holds alone where that can be told ("-" where it
// cannot), and the apps that use it ("unused" for none: one that can go with remove --prefix).
// Staging folders of prefixes being made are not prefixes yet.
int listPrefixes(const AppLibrary& library, bool unusedOnly, bool json)
{
    QJsonArray listed;
    for (const PrefixListing& prefix : library.prefixes(unusedOnly)) {
        const QString& name = prefix.name;
        const QStringList& apps = prefix.usedBy;
        // JSON escapes line breaks and control characters itself, so names go in unaltered here,
        // and the line break test below is for the text form only.
        if (json) {
            QJsonArray usedBy;
            for (const QString& app : apps)
                usedBy.append(app);
            // A double holds whole numbers exactly up to 2^53, so sizes below that survive the
            // conversion. bytesAlone becomes null when it cannot be told, which a reader can tell
            // apart from a true 0.
            listed.append(QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("path"), prefix.path },
                { QStringLiteral("bytes"), double(prefix.bytes) },
                { QStringLiteral("bytesAlone"),
                    prefix.bytesAlone ? QJsonValue(double(*prefix.bytesAlone)) : QJsonValue() },
                { QStringLiteral("usedBy"), usedBy } });
            continue;
        }
        // Printed as it is, such a name would look like two prefixes. The message shows the break
        // as a backslash and an n, and dropping the result of failed leaves the exit status at
        // kOk.
        if (name.contains(QLatin1Char('\n'))) {
            (void)failed(QStringLiteral("left out a prefix with a line break in its name: ")
                + QString(name).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
            continue;
        }
        QStringList shownApps;
        for (const QString& app : apps)
            shownApps << shownText(app);
        printLine(stdout,
            name + QLatin1Char('\t') + sizeText(prefix.bytes) + QLatin1Char('\t')
                + (prefix.bytesAlone ? sizeText(*prefix.bytesAlone) + QStringLiteral(" alone") : QStringLiteral("-"))
                + QLatin1Char('\t')
                + (apps.isEmpty() ? QStringLiteral("unused")
                                  : QStringLiteral("used by ") + shownApps.join(QStringLiteral(", "))));
    }
    // Written once after the loop, so that an empty result is still a valid document: an empty
    // array.
    if (json)
        printBytes(stdout, QJsonDocument(listed).toJson(QJsonDocument::Indented));
    return kOk;
}

class ListCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("list"); }
    QString usage() const override
    {
        return QStringLiteral("list [-0] [-l] [--json] | list --prefixes [--unused] [--json]");
    }
    QString summary() const override { return QStringLiteral("print the packed apps on the Desktop, one path a line"); }
    QString description() const override
    {
        return QStringLiteral(
            "Prints the path of each packed app on the Desktop, one a line, exactly as the file system\n"
            "holds it, so that it can be handed back to tolvanpack launch. A path with a line break in\n"
            "it cannot be told apart in lines: it is left out with a warning on standard error unless -0\n"
            "is given. A missing Desktop lists nothing; one that cannot be read is an error.\n"
            "With -l (--long): a table of name, mode (classic, dx12, or - for a launcher TolvanPacker\n"
            "did not write), the Windows executable and whether the app has a menu entry. With -l and\n"
            "-0: for each app its path, mode, executable and yes/no, each ended by a NUL byte.\n"
            "With --json: the apps as a JSON array of objects (path, name, mode, executable, menuEntry).\n"
            "With --prefixes: each Wine prefix, with what it takes on the disk, on a file system whose\n"
            "files share blocks (btrfs, XFS) what it holds alone (what removing it would give back; a\n"
            "prefix made from the template shares most of its blocks there), and the apps that use it,\n"
            "or \"unused\" when no app on the Desktop does: such a prefix (left by a removed app or an\n"
            "install that packed nothing) goes with tolvanpack remove --prefix NAME. With --unused only\n"
            "those are listed; with --json a JSON array of objects (name, path, bytes, bytesAlone, usedBy).");
    }
    QList<QCommandLineOption> options() const override
    {
        // execute asks for these by their long names; -0 and -l are other spellings of the same
        // options, so isSet sees them too.
        return { QCommandLineOption({ QStringLiteral("0"), QStringLiteral("null") },
                     QStringLiteral("end each path with a NUL byte instead of a line feed")),
            QCommandLineOption({ QStringLiteral("l"), QStringLiteral("long") },
                QStringLiteral("name, mode, executable and menu entry of each app, in columns")),
            QCommandLineOption(QStringLiteral("prefixes"),
                QStringLiteral("each Wine prefix with its size, what it holds alone and the apps that use it")),
            QCommandLineOption(QStringLiteral("unused"), QStringLiteral("with --prefixes: only those no app uses")),
            QCommandLineOption(QStringLiteral("json"), QStringLiteral("print a JSON array, for tools")) };
    }

    // --prefixes and --json are tested before --long, so --long changes nothing beside either of
    // them.
    int execute(const Invocation& call) override
    {
        if (!call.positional.isEmpty())
            return badInput(QStringLiteral("list takes no arguments"));
        const bool nul = call.parser.isSet(QStringLiteral("null"));
        const std::unique_ptr<Session> session = Session::open();
        if (!session)
            return kFailed;
        const Paths& paths = session->paths();
        const bool json = call.parser.isSet(QStringLiteral("json"));
        if (json && nul)
            return badInput(QStringLiteral("--json and -0 are two ways of printing; give one"));
        // Only listPrefixes reads this filter; without the check the option would be ignored in
        // silence and every app listed.
        if (call.parser.isSet(QStringLiteral("unused")) && !call.parser.isSet(QStringLiteral("prefixes")))
            return badInput(QStringLiteral("--unused goes with --prefixes"));
        // Returns before the Desktop listing is asked for, so the error test below does not apply
        // to prefixes.
        if (call.parser.isSet(QStringLiteral("prefixes")))
            return listPrefixes(session->library(), call.parser.isSet(QStringLiteral("unused")), json);
        const PackedAppListing listing = session->library().listing();
        // ENOENT is let through because a missing Desktop counts as one without apps. Any other
        // error, such as EACCES, ends the command, since an empty list would then be misleading.
        if (listing.error != 0 && listing.error != ENOENT)
            return failed(QStringLiteral("cannot read the Desktop folder ") + paths.desktop() + QStringLiteral(": ")
                + describeFileError(listing.error));
        if (json) {
            QJsonArray apps;
            for (const QByteArray& app : listing.apps) {
                const QString path = decodeFsName(app);
                const AppDetails details = detailsOf(session->library(), path);
                // The dash is meant for people reading the table; here it is turned into null, so
                // that a tool need not know it.
                apps.append(QJsonObject { { QStringLiteral("path"), path }, { QStringLiteral("name"), details.name },
                    { QStringLiteral("mode"),
                        details.mode == QLatin1String("-") ? QJsonValue() : QJsonValue(details.mode) },
                    { QStringLiteral("executable"),
                        details.executable == QLatin1String("-") ? QJsonValue() : QJsonValue(details.executable) },
                    { QStringLiteral("menuEntry"), details.menuEntry } });
            }
            printBytes(stdout, QJsonDocument(apps).toJson(QJsonDocument::Indented));
            return kOk;
        }
        if (call.parser.isSet(QStringLiteral("long"))) {
            QList<AppDetails> table;
            for (const QByteArray& app : listing.apps) {
                const QString path = decodeFsName(app);
                const AppDetails details = detailsOf(session->library(), path);
                // One record is four NUL-ended fields: path, mode, executable, yes or no. A reader
                // takes them four at a time, so a field may not be left out; an unknown one is
                // sent as "-".
                if (nul) {
                    // The NUL must be added as a character. As a string literal it would count as
                    // empty, and nothing would be appended.
                    printBytes(stdout, app + '\0');
                    for (const QString& field : { details.mode, details.executable,
                             details.menuEntry ? QStringLiteral("yes") : QStringLiteral("no") })
                        printBytes(stdout, encodeFsName(field) + '\0');
                } else if (app.contains('\n')) {
                    // A warning, not a failure: every app was read, and the message says which
                    // one the lines cannot show.
                    (void)failed(QStringLiteral("left out a path with a line break (use -0 to list it): ")
                        + QString(path).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
                } else {
                    // Rows are held back until the loop ends, because the column widths depend on
                    // all of them.
                    table.push_back(details);
                }
            }
            // The NUL form has already been written in the loop, and a header would break its
            // count of four fields.
            if (!nul)
                printTable(table);
            return kOk;
        }
        // The plain form needs no details, so no launcher is read and the listed bytes go straight
        // out.
        for (const QByteArray& app : listing.apps) {
            if (nul) {
                printBytes(stdout, app + '\0');
            } else if (app.contains('\n')) {
                (void)failed(QStringLiteral("left out a path with a line break (use -0 to list it): ")
                    + decodeFsName(app).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
            } else {
                printBytes(stdout, app + '\n');
            }
        }
        return kOk;
    }
};

} // namespace

// ListCommand sits in an unnamed namespace, so other source files can obtain it only through this
// function.
std::unique_ptr<Command> makeListCommand()
{
    return std::make_unique<ListCommand>();
}

} // namespace tolvan::cli
