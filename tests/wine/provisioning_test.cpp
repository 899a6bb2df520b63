// Wine provisioning against a local HTTPS server with real curl, tar, xz and sha256sum: the
// download command as text, then the model's whole flow on the disk of a temporary home.

#include "packermodel.h"
#include "support/eventwait.h"
#include "support/jobqueues.h"
#include "support/localhttpserver.h"
#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"
#include "wine/provisioning.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <utility>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// These texts are compared with the model's status character by character, so a change to the
// wording in the model has to be made here too.
const QString kDownloading = QStringLiteral("Downloading Wine runtime (first time only)...");
const QString kInstalled = QStringLiteral("Wine installed!");
const QString kFailed = QStringLiteral("Wine download failed");

// Both paths begin with a slash, so they can be appended as they are to the staging folder when an
// archive is built and to the support folder when the result is checked. The two bundles have
// different names, so the path found after a run tells which archive was unpacked.
const QString kStableWine = QStringLiteral("/Wine Stable.app/Contents/Resources/wine/bin/wine64");
const QString kPlainWine = QStringLiteral("/Wine.app/Contents/Resources/wine/bin/wine64");

// The Linux command is compared as one whole string, so any change of quoting, order or limit in
// it has to be repeated here.
TEST(WineDownloadCommand, IsTheDownloadCheckAndUnpackChainInAPrivateFolder)
{
    // The digest mixes upper and lower case on purpose. sha256sum prints lower case and the shell
    // compares plain text, so the expected command below holds the digest in lower case.
    const WineDownloadSettings settings { QStringLiteral("https://example.org/releases"),
        QStringLiteral("https://example.org/w.tar.xz"),
        QStringLiteral("ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789") };
    // Progress goes to descriptor 3. Only curl's exits 18 (partial file) and 56 (receive failure)
    // are tried again, four tries in all, and "-C -" resumes the partial file. The size limits
    // agree: 2097152 blocks of 1024 bytes are 2147483648 bytes, and ulimit allows one block more;
    // it stands in a subshell so that it does not bind tar. The digest is checked before anything
    // is unpacked, and the unpack folder lies inside the target, so mv only renames and a failed
    // tar leaves no half-made bundle under its final name.
    EXPECT_EQ(wineDownloadCommand(
                  settings, QStringLiteral("/home/u/Library/Application Support/TolvanPacker"), HostPlatform::Linux),
        QString::fromUtf8(
            R"sh(TP_TMP=$(mktemp -d "${TMPDIR:-/tmp}/tolvanpack.XXXXXX") || exit 1; )sh"
            R"sh(trap 'rm -rf "$TP_TMP" "$TP_UNPACK"' EXIT; )sh"
            R"sh(printf 'file %s\n' "$TP_TMP/tp_wine.tar.xz" >&3; )sh"
            R"sh(URL=$(curl -fsSL --connect-timeout 30 -y 30 -Y 1 --max-redirs 10 --max-filesize 8388608 'https://example.org/releases' | head -c 8388608 | grep -o 'https://[^"]*wine-stable[^"]*osx64\.tar\.xz' | head -n 1); )sh"
            R"sh([ -z "$URL" ] && URL='https://example.org/w.tar.xz'; )sh"
            R"sh({ for TP_TRY in 1 2 3 4; )sh"
            R"sh(do (ulimit -f 2097153 && exec curl -fsLN --connect-timeout 30 -y 30 -Y 1 --max-redirs 10 --max-filesize 2147483648 -C - -D "$TP_TMP/tp_wine.tar.xz.headers" -w 'http %{http_code} %{time_connect}\n' -o "$TP_TMP/tp_wine.tar.xz" "$URL") >&3; )sh"
            R"sh(TP_RC=$?; )sh"
            R"sh(echo "end $TP_TRY $TP_RC" >&3; )sh"
            R"sh([ "$TP_RC" = 18 ] || [ "$TP_RC" = 56 ] || break; )sh"
            R"sh(done; )sh"
            R"sh([ "$TP_RC" = 0 ]; )sh"
            R"sh(} && [ "$(sha256sum < "$TP_TMP/tp_wine.tar.xz")" = 'abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789  -' ] && echo verified >&3 && TP_UNPACK=$(mktemp -d "/home/u/Library/Application Support/TolvanPacker/.tolvanpack-unpack.XXXXXX") && echo "unpack $TP_UNPACK" >&3 && tar -xf "$TP_TMP/tp_wine.tar.xz" -C "$TP_UNPACK" && mv "$TP_UNPACK"/* "/home/u/Library/Application Support/TolvanPacker/" && rm -f "$TP_TMP/tp_wine.tar.xz")sh"));

    // The folder name holds a dollar sign, which the shell would expand inside double quotes, so
    // it has to come out with a backslash before it.
    const QString mac = wineDownloadCommand(settings, QStringLiteral("/Users/u/$x"), HostPlatform::MacOS);
    EXPECT_TRUE(mac.contains(QStringLiteral("[ \"$(shasum -a 256 < \"$TP_TMP/tp_wine.tar.xz\")\" = ")));
    // xattr has to follow mv, since it clears the attributes of the files at their final place.
    EXPECT_TRUE(mac.contains(
        QStringLiteral(" && mv \"$TP_UNPACK\"/* \"/Users/u/\\$x/\" && xattr -cr \"/Users/u/\\$x\" && rm -f ")));
    // "shasum -a 256" does not contain the text "sha256sum", so this finds a Linux hash command
    // left in the macOS chain.
    EXPECT_FALSE(mac.contains(QStringLiteral("sha256sum")));
}

TEST(WineDownloadCommand, PassesShellcheck)
{
    if (QStandardPaths::findExecutable(QStringLiteral("shellcheck")).isEmpty())
        GTEST_SKIP() << "shellcheck is not installed";
    TestTree tree;
    // The digest only needs the right length, 64 characters, as the command is examined here and
    // not run.
    const WineDownloadSettings settings { QStringLiteral("https://example.org/releases"),
        QStringLiteral("https://example.org/w.tar.xz"), QString(64, QLatin1Char('a')) };
    for (const HostPlatform platform : { HostPlatform::Linux, HostPlatform::MacOS }) {
        // The folder name brings a space, double quotes and a dollar sign, so quoting that breaks
        // on them becomes a finding. The first line tells shellcheck to judge the text as bash.
        // The second platform overwrites the script of the first.
        const QString script = TestTree::writeFile(tree.base() + QStringLiteral("/download.sh"),
            "#!/bin/bash\n" + wineDownloadCommand(settings, QStringLiteral("/home/a \"b\" $c"), platform).toUtf8()
                + "\n");
        QString output;
        // shellcheck exits with 0 only when it has nothing to report, so even a remark on style
        // fails the test.
        EXPECT_EQ(runProgram(QStringLiteral("shellcheck"), { script }, &output), 0) << output.toStdString();
    }
}

// A home folder, a local HTTPS server with two runtime archives, and a model whose settings
// point at them. Children get a TMPDIR of the test's own so that leftovers can be seen.
class WineProvisioning : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            GTEST_SKIP() << "python3 and openssl are needed for the local HTTPS server";
        // This comes before the archives because makeArchive writes into the folder the server
        // will serve.
        m_site = TestTree::makeDir(m_tree.base() + QStringLiteral("/site"));
        m_stableArchive = makeArchive(QStringLiteral("stable"), kStableWine);
        m_plainArchive = makeArchive(QStringLiteral("plain"), kPlainWine);
        const QString certificate = m_tree.base() + QStringLiteral("/cert.pem");
        QString error;
        // The same certificate file serves two ends: the server presents it, and CURL_CA_BUNDLE
        // below makes curl accept it, so the downloads run with certificate checks on.
        ASSERT_TRUE(makeLocalCertificate(certificate, m_tree.base() + QStringLiteral("/key.pem"), &error))
            << error.toStdString();
        ASSERT_TRUE(m_server.startTls(m_site, certificate, m_tree.base() + QStringLiteral("/key.pem"), &error))
            << error.toStdString();

        m_tmp = TestTree::makeDir(m_tree.base() + QStringLiteral("/tmp"));
        // Both values are read before they are overwritten. qgetenv gives a null array for a
        // variable that is not set, which restore relies on.
        m_savedTmp = qgetenv("TMPDIR");
        m_savedBundle = qgetenv("CURL_CA_BUNDLE");
        qputenv("TMPDIR", QFile::encodeName(m_tmp));
        qputenv("CURL_CA_BUNDLE", QFile::encodeName(certificate));
        // The home is kept in a member of its own so that a test can put another path there before
        // it makes its model.
        m_home = m_tree.home();
    }

    void TearDown() override
    {
        m_server.stop();
        restore("TMPDIR", m_savedTmp);
        restore("CURL_CA_BUNDLE", m_savedBundle);
    }

    // A null value means the variable was not set and it is removed again; an empty but set
    // variable gets its empty value back. Testing isEmpty instead would mix up the two.
    static void restore(const char* name, const QByteArray& value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    // site/<name>.tar.xz holding an executable stub at wineRelative under the support folder.
    QString makeArchive(const QString& name, const QString& wineRelative)
    {
        // Each archive has its own staging folder, so neither can pick up the bundle of the other.
        const QString staging = m_tree.base() + QStringLiteral("/staging-") + name;
        // The stub needs the executable bit, which tar carries into the archive and out again.
        TestTree::writeFile(staging + wineRelative, "#!/bin/sh\nexit 0\n", 0755);
        const QString archive = m_site + QLatin1Char('/') + name + QStringLiteral(".tar.xz");
        // Field 0 is the empty text before the leading slash, so field 1 of "/Wine
        // Stable.app/Contents/..." is "Wine Stable.app". The bundle thus lies at the top of the
        // archive, where the download command's mv picks it up.
        const QString top = wineRelative.section(QLatin1Char('/'), 1, 1);
        QString output;
        // An ASSERT cannot be used in a function that returns a value, so a failed tar is recorded
        // and the test goes on.
        EXPECT_EQ(runProgram(QStringLiteral("tar"),
                      { QStringLiteral("-cJf"), archive, QStringLiteral("-C"), staging, top }, &output),
            0)
            << output.toStdString();
        return archive;
    }

    std::unique_ptr<PackerModel> makeModel(Settings settings)
    {
        Services services { Paths { m_home, m_tree.root() }, std::move(settings), std::make_shared<BashRunner>(),
            postToApplicationThread(), test::threadPerJob(), [](const QString&) -> Result<> { return {}; } };
        auto model = std::make_unique<PackerModel>(std::move(services));
        QObject::connect(model.get(), &PackerModel::changed, [this, m = model.get()] {
            const std::pair<QString, bool> now { m->status(), m->isBusy() };
            if (m_seen.isEmpty() || m_seen.last() != now)
                m_seen.append(now);
        });
        return model;
    }

    // The index is a complete URL, so that a test can name a dead port, while the fallback is only
    // a path on the local server.
    Settings settingsFor(const QString& indexURL, const QString& fallbackPath, const QString& digest) const
    {
        return Settings { indexURL, m_server.url(fallbackPath), digest, QString(), QString() };
    }

    // Worked out from m_home at each call, so it follows a test that has replaced the home.
    QString support() const { return m_home + QStringLiteral("/Library/Application Support/TolvanPacker"); }

    bool tmpIsEmpty() const
    {
        // Hidden entries count too, as a leftover with a leading dot would otherwise go unnoticed.
        return QDir(m_tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
    }

    TestTree m_tree;
    QString m_home;
    QString m_site;
    QString m_tmp;
    QString m_stableArchive;
    QString m_plainArchive;
    QByteArray m_savedTmp;
    QByteArray m_savedBundle;
    // Declared after m_tree and so destroyed before it: the served folder outlives the server
    // object.
    LocalHttpServer m_server;
    QList<std::pair<QString, bool>> m_seen; // (status, isBusy) after each change
};

// The index text "links" is a marker that the loop replaces by the page with two links; any other
// text is served as it stands. The digest is chosen apart from the archive, so a case can make the
// two disagree.
struct DownloadCase {
    const char* name;
    const char* index; // page text at /index.html; nullptr: the index server is down
    const char* fallback; // path of the fallback archive on the server
    bool digestOfStable; // the setting holds the stable archive's digest (else the plain one's)
    QString installed; // the Wine found afterwards, under the support folder; empty: failure
    QStringList fetched; // archive paths that must have been requested
};

TEST_F(WineProvisioning, DownloadsChecksAndUnpacksOrFailsCleanly)
{
    // The port is known only once the server runs, so links to it cannot be constants in the
    // table.
    const QString port = QString::number(m_server.port());
    const auto link
        = [&port](const char* path) { return QStringLiteral("https://127.0.0.1:") + port + QString::fromLatin1(path); };
    // The page text is written per case with the server's port in its links.
    const QString twoLinks
        = QStringLiteral("<a href=\"%1\">9.0</a> <a href=\"%2\">8.0</a>")
              .arg(link("/dl/wine-stable-9.0-osx64.tar.xz"), link("/dl/wine-stable-8.0-osx64.tar.xz"));
    // These names match the pattern the download command searches for. The first link leads to the
    // stable archive and the second to the plain one, so taking the wrong link shows in the digest
    // check and in the request log.
    TestTree::makeDir(m_site + QStringLiteral("/dl"));
    QFile::copy(m_stableArchive, m_site + QStringLiteral("/dl/wine-stable-9.0-osx64.tar.xz"));
    QFile::copy(m_plainArchive, m_site + QStringLiteral("/dl/wine-stable-8.0-osx64.tar.xz"));

    // In the first case the fallback is an archive whose digest does not match, so falling back by
    // mistake cannot pass. In the second, one link lacks https and the other lacks "wine-stable",
    // so neither matches the pattern.
    const DownloadCase cases[] = {
        { "index link, the first of several", "links", "/plain.tar.xz", true, kStableWine,
            { "/dl/wine-stable-9.0-osx64.tar.xz" } },
        { "index without a matching link: fallback",
            "<a href=\"http://127.0.0.1/wine-stable-9.0-osx64.tar.xz\">plain http</a> <a "
            "href=\"https://x/wine-devel-osx64.tar.xz\">devel</a>",
            "/stable.tar.xz", true, kStableWine, { "/stable.tar.xz" } },
        { "index server down: fallback", nullptr, "/plain.tar.xz", false, kPlainWine, { "/plain.tar.xz" } },
        { "archive missing (404)", "no links", "/missing.tar.xz", true, QString(), { "/missing.tar.xz" } },
        { "digest differs: nothing unpacked", "no links", "/plain.tar.xz", true, QString(), { "/plain.tar.xz" } },
        { "download cut off midway", "no links", "/truncated/stable.tar.xz", true, QString(),
            { "/truncated/stable.tar.xz" } },
    };
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A Wine installed by the case before would be found at once and no download would start.
        QDir(m_home).removeRecursively();
        m_seen.clear();
        QFile::remove(m_site + QStringLiteral(".requests.log"));
        // Nothing listens on this port, so curl fails, the search for a link gives nothing and the
        // command takes the fallback. A case without page text keeps this address.
        QString indexURL
            = QStringLiteral("https://127.0.0.1:") + QString::number(closedLocalPort()) + QStringLiteral("/index.html");
        if (c.index) {
            const QString page = qstrcmp(c.index, "links") == 0 ? twoLinks : QString::fromLatin1(c.index);
            TestTree::writeFile(m_site + QStringLiteral("/index.html"), page.toUtf8());
            indexURL = m_server.url(QStringLiteral("/index.html"));
        }
        auto model = makeModel(settingsFor(indexURL, QString::fromLatin1(c.fallback),
            TestTree::sha256Of(c.digestOfStable ? m_stableArchive : m_plainArchive)));

        QStringList ran;
        std::pair<QString, bool> seenByContinuation;
        // The continuation notes the state at the moment it runs, which shows whether the model
        // had already settled by then; looking after the wait could not tell.
        model->ensureWineThen([&](const QString& wine) {
            ran << wine;
            seenByContinuation = { model->status(), model->isBusy() };
        });
        // No event has been processed yet, so the call itself must have set the busy state and the
        // text, and the continuation must still be waiting.
        EXPECT_TRUE(model->isBusy());
        EXPECT_EQ(model->status(), kDownloading);
        EXPECT_TRUE(ran.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return !model->isBusy(); }, 120000));
        // The model drops its busy state before it sets the final text, so whatever is still
        // queued is delivered before the checks.
        QCoreApplication::processEvents();

        const bool ok = !c.installed.isEmpty();
        // The order is part of the check: busy rises before the download text appears and falls
        // before the result is shown, so the text changes twice without the busy state changing.
        const QList<std::pair<QString, bool>> expected { { QStringLiteral("Ready"), true }, { kDownloading, true },
            { kDownloading, false }, { ok ? kInstalled : kFailed, false } };
        EXPECT_EQ(m_seen, expected);
        if (ok) {
            // Comparing the whole list also shows that the continuation ran exactly once.
            EXPECT_EQ(ran, QStringList { support() + c.installed });
            EXPECT_EQ(seenByContinuation, std::make_pair(kInstalled, false));
        } else {
            EXPECT_TRUE(ran.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(support() + QStringLiteral("/Wine Stable.app")));
            EXPECT_FALSE(QFileInfo::exists(support() + QStringLiteral("/Wine.app")));
        }
        const QStringList requests = m_server.requests();
        // Only presence is asked for, as the log may also hold the index page and repeated tries.
        for (const QString& path : c.fetched)
            EXPECT_TRUE(requests.contains(path)) << requests.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(requests.contains(QStringLiteral("/dl/wine-stable-8.0-osx64.tar.xz")));
        // The command's exit trap has to remove its temporary folder after a failure as well as
        // after a success.
        EXPECT_TRUE(tmpIsEmpty()) << QDir(m_tmp).entryList().join(QLatin1Char(' ')).toStdString();

        if (!ok) {
            // Failure leaves nothing running: the next call starts a new download.
            model->ensureWineThen([](const QString&) {});
            EXPECT_TRUE(model->isBusy());
            EXPECT_TRUE(waitUntil([&] { return !model->isBusy(); }, 120000));
            // The settings and the served files are unchanged, so the second attempt has to end as
            // the first did.
            EXPECT_EQ(model->status(), kFailed);
        }
    }
}

TEST_F(WineProvisioning, ASecondCallDuringTheDownloadIsDropped)
{
    // The site has no such index page, so the command goes on to the fallback archive.
    auto model = makeModel(settingsFor(m_server.url(QStringLiteral("/none.html")), QStringLiteral("/stable.tar.xz"),
        TestTree::sha256Of(m_stableArchive)));
    int first = 0;
    int second = 0;
    model->ensureWineThen([&](const QString&) { ++first; });
    // Taken after the first call has set its state, so the comparison shows that the second call
    // changed neither the text nor the busy state.
    const auto before = m_seen;
    model->ensureWineThen([&](const QString&) { ++second; });
    EXPECT_EQ(m_seen, before);
    ASSERT_TRUE(waitUntil([&] { return !model->isBusy(); }, 120000));
    QCoreApplication::processEvents();
    EXPECT_EQ(model->status(), kInstalled);
    EXPECT_EQ(first, 1);
    // The second continuation is not kept for later either: it has still not run after the first
    // one has.
    EXPECT_EQ(second, 0);
    EXPECT_EQ(m_server.requests().count(QStringLiteral("/stable.tar.xz")), 1);
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(WineProvisioning, UnpacksIntoAHomeWhosePathHoldsQuotesAndDollars)
{
    // Double quotes, a dollar sign, backticks and a backslash all keep a meaning inside double
    // quotes in the shell, so each has to be escaped in the command. The home must be set before
    // makeModel reads it.
    m_home = m_tree.base() + QStringLiteral("/h \"o\" $HOME `me` \\x");
    auto model = makeModel(settingsFor(m_server.url(QStringLiteral("/none.html")), QStringLiteral("/stable.tar.xz"),
        TestTree::sha256Of(m_stableArchive)));
    QString found;
    model->ensureWineThen([&](const QString& wine) { found = wine; });
    ASSERT_TRUE(waitUntil([&] { return !model->isBusy(); }, 120000));
    QCoreApplication::processEvents();
    EXPECT_EQ(model->status(), kInstalled);
    EXPECT_EQ(found, support() + kStableWine);
    EXPECT_TRUE(QFileInfo(found).isExecutable());
    // Nothing landed beside the intended folder under a shortened or expanded name.
    EXPECT_EQ(QDir(m_tree.base()).entryList({ QStringLiteral("h *") }, QDir::Dirs),
        QStringList { QFileInfo(m_home).fileName() });
}

TEST_F(WineProvisioning, InstalledWineRunsTheContinuationAtOnceWithoutDownloading)
{
    // An empty file with the executable bit is enough, since Wine is only looked for here and
    // never started.
    TestTree::writeFile(m_tree.root() + QStringLiteral("/usr/local/bin/wine"), "", 0755);
    auto model = makeModel(settingsFor(m_server.url(QStringLiteral("/none.html")), QStringLiteral("/stable.tar.xz"),
        TestTree::sha256Of(m_stableArchive)));
    QString found;
    model->ensureWineThen([&](const QString& wine) { found = wine; });
    // No event is processed before this check, so the continuation must have run inside the call.
    EXPECT_EQ(found, m_tree.root() + QStringLiteral("/usr/local/bin/wine"));
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(model->status(), QStringLiteral("Ready"));
    // The first change signal would always be recorded, so an empty record means that none was
    // sent.
    EXPECT_TRUE(m_seen.isEmpty());
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(WineProvisioning, WithoutDownloadSettingsItAsksForAPackageAndDropsTheContinuation)
{
    auto model = makeModel(Settings {});
    bool ran = false;
    model->ensureWineThen([&](const QString&) { ran = true; });
    EXPECT_EQ(model->status(), QStringLiteral("No Wine found: install Wine with your package manager"));
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(m_seen,
        (QList<std::pair<QString, bool>> {
            { QStringLiteral("No Wine found: install Wine with your package manager"), false } }));
    // A continuation that was queued instead of dropped would run here and be caught by the next
    // check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(QFileInfo::exists(support()));
}

// The first pack on a machine without Wine: the bundle is written once the runtime is in place,
// with the name and mode of that moment, the executable of the click, and the unpacked Wine.
TEST_F(WineProvisioning, PackWaitsForTheDownloadThenWritesTheBundle)
{
    auto model = makeModel(settingsFor(m_server.url(QStringLiteral("/none.html")), QStringLiteral("/stable.tar.xz"),
        TestTree::sha256Of(m_stableArchive)));
    const QString chosen = TestTree::writeFile(m_tree.base() + QStringLiteral("/Game.exe"), "MZ chosen");
    model->setExeURL(QUrl::fromLocalFile(chosen));
    m_seen.clear();

    model->pack();
    EXPECT_EQ(model->status(), kDownloading);
    model->setExeURL(
        QUrl::fromLocalFile(TestTree::writeFile(m_tree.base() + QStringLiteral("/Other.exe"), "MZ other")));
    model->setAppName(QStringLiteral("Later"));
    model->setMode(Tab::Classic);
    // The bundle is written by a job of its own that starts once the download has ended.
    ASSERT_TRUE(waitUntil([&] { return !model->isBusy() && !model->isPacking(); }, 120000));
    QCoreApplication::processEvents();

    QStringList statuses;
    for (const auto& [status, busy] : std::as_const(m_seen)) {
        if (statuses.isEmpty() || statuses.last() != status)
            statuses << status;
    }
    // isBusy turns true just before the download text appears, so "Ready" opens the record.
    EXPECT_EQ(statuses,
        (QStringList {
            QStringLiteral("Ready"), kDownloading, kInstalled, QStringLiteral("Packed Later.app on Desktop!") }));
    const QString bundle = m_home + QStringLiteral("/Desktop/Later.app");
    EXPECT_EQ(TestTree::readFile(bundle + QStringLiteral("/Contents/Resources/Game.exe")), QByteArray("MZ chosen"));
    const QByteArray launcher = TestTree::readFile(bundle + QStringLiteral("/Contents/MacOS/launcher"));
    EXPECT_TRUE(launcher.contains("export WINEESYNC=1 WINEMSYNC=1\n")) << launcher.toStdString();
    EXPECT_TRUE(launcher.contains(QFile::encodeName(support() + kStableWine))) << launcher.toStdString();
    EXPECT_TRUE(tmpIsEmpty());
}

} // namespace
