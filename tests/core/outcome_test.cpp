// Each use case's outcomes: every kind says a text of its own in its use case's translation
// context, counts as a failure where the front ends warn, and is told apart from the kinds of
// every other use case.

#include "core/outcome.h"

#include "support/printers.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTranslator>

#include <gtest/gtest.h>

using namespace tolvan;

namespace {

// A translation that puts before each text the context it was looked up in.
class ContextMarker : public QTranslator {
public:
    // A QTranslator that has loaded no file counts as empty; this one has something to say for
    // each text without a file, so it must not.
    bool isEmpty() const override { return false; }
    // The answer depends on the context and the source text alone; the disambiguation and the
    // plural number are ignored. A text "Done" looked up in tolvan::Packing comes back as
    // "[tolvan::Packing]Done". Places such as %1 pass through untouched, to be filled after the
    // lookup as usual.
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        return QLatin1Char('[') + QLatin1String(context) + QLatin1Char(']') + QString::fromUtf8(sourceText);
    }
};

// Family cannot be deduced from a nested Kind, so callers have to spell it out. The braces fill
// the members by position: kind, name, failure. Families with further fields get those set
// afterwards.
template <typename Family> Family named(typename Family::Kind kind, const std::optional<Failure>& why)
{
    return Family { kind, QStringLiteral("Game"), why };
}

} // namespace

// One table is walked twice: first with the marker not yet installed, to check the wording and the
// failure verdict, then with it, to check which context each text was looked up in.
TEST(Outcome, EveryKindSpeaksThroughItsOwnUseCase)
{
    const Failure why { FailureKind::Io, QStringLiteral("the disk broke") };
    // AppStopped is tried with no, one and two other names, so that each form of its sentence goes
    // through the same checks.
    LibraryOutcome stoppedWithOne = named<LibraryOutcome>(LibraryOutcome::Kind::AppStopped, std::nullopt);
    stoppedWithOne.others = QStringList { QStringLiteral("Editor") };
    LibraryOutcome stoppedWithTwo = stoppedWithOne;
    stoppedWithTwo.others << QStringLiteral("Brushes");
    RunOutcome exited = named<RunOutcome>(RunOutcome::Kind::AppExited, std::nullopt);
    // AppExited carries a number besides the name, and with 3 it is expected to count as a
    // failure, while AppEnded in the table is not.
    exited.number = 3;
    InstallOutcome keptUnpacked = named<InstallOutcome>(InstallOutcome::Kind::InstalledNothingPacked, std::nullopt);
    keptUnpacked.prefix = QStringLiteral("/prefixes/Game");
    struct Case {
        Outcome outcome;
        const char* context; // nullptr: the text is the front end's own, untranslated
        bool failed;
    };
    using G = GeneralOutcome::Kind;
    using W = WineOutcome::Kind;
    using P = PackOutcome::Kind;
    using S = SteamOutcome::Kind;
    using I = InstallOutcome::Kind;
    using R = RunOutcome::Kind;
    using L = LibraryOutcome::Kind;
    using X = PrefixOutcome::Kind;
    // These must match the lookup contexts to the letter. They belong to the use cases, not to the
    // outcome types: WineOutcome speaks in tolvan::WineProvisioning, PrefixOutcome in
    // tolvan::UseCase. Moving a text to another class changes its context and fails the second
    // loop.
    const char* general = "tolvan::GeneralOutcome";
    const char* wine = "tolvan::WineProvisioning";
    const char* packing = "tolvan::Packing";
    const char* steam = "tolvan::SteamSetup";
    const char* installing = "tolvan::Installing";
    const char* run = "tolvan::RunWatch";
    const char* library = "tolvan::AppLibrary";
    const char* prefix = "tolvan::UseCase";
    // The loops see only what is listed here, so a new kind needs its own row. The verdict follows
    // the kind, not the presence of a reason: PackedOlderLeft and PackedWithoutExtras carry a
    // failure yet do not count as failed, while NoWine and NothingChosen fail without one.
    const Case cases[] = {
        { Outcome {}, general, false },
        { GeneralOutcome { G::Note, QStringLiteral("Anything") }, nullptr, false },
        { GeneralOutcome { G::OpenFailed, QStringLiteral("Game.exe"), why }, general, true },
        { WineOutcome { W::NoWine }, wine, true },
        { WineOutcome { W::DownloadingWine }, wine, false },
        { WineOutcome { W::WineInstalled }, wine, false },
        { WineOutcome { W::WineDownloadFailed, QString(), why }, wine, true },
        { WineOutcome { W::DownloadStopped }, wine, true },
        { PackOutcome { P::NothingChosen }, packing, true },
        { named<PackOutcome>(P::Packed, std::nullopt), packing, false },
        { named<PackOutcome>(P::PackFailed, why), packing, true },
        { named<PackOutcome>(P::PackedOlderLeft, why), packing, false },
        { named<PackOutcome>(P::PackedWithoutExtras, why), packing, false },
        { SteamOutcome { S::OpeningSteamApp }, steam, false },
        { SteamOutcome { S::LaunchingSteam }, steam, false },
        { SteamOutcome { S::InstallingSteam }, steam, false },
        { SteamOutcome { S::SteamInstallFailed, QString(), why }, steam, true },
        { SteamOutcome { S::DownloadStopped }, steam, true },
        { SteamOutcome { S::SteamStartFailed, QStringLiteral("Steam"), why }, steam, true },
        { named<InstallOutcome>(I::Installing, std::nullopt), installing, false },
        { named<InstallOutcome>(I::InstallFailed, why), installing, true },
        { named<InstallOutcome>(I::InstalledToChoose, std::nullopt), installing, false },
        { keptUnpacked, installing, false },
        { named<RunOutcome>(R::AppStarting, std::nullopt), run, false },
        { named<RunOutcome>(R::AppRunning, std::nullopt), run, false },
        { named<RunOutcome>(R::AppEnded, std::nullopt), run, false },
        { exited, run, true },
        { named<RunOutcome>(R::AppKilled, std::nullopt), run, true },
        { named<RunOutcome>(R::AppCrashed, std::nullopt), run, true },
        { named<RunOutcome>(R::AppStartFailed, why), run, true },
        { named<RunOutcome>(R::AppCannotStart, why), run, true },
        { LibraryOutcome { L::Adopted, QStringLiteral("Game.app") }, library, false },
        { LibraryOutcome { L::AdoptFailed, QStringLiteral("Game.app"), why }, library, true },
        { named<LibraryOutcome>(L::AppStopped, std::nullopt), library, false },
        { stoppedWithOne, library, false },
        { stoppedWithTwo, library, false },
        { named<LibraryOutcome>(L::AppNotRunning, std::nullopt), library, false },
        { named<LibraryOutcome>(L::AppStopFailed, why), library, true },
        { named<LibraryOutcome>(L::OpeningWineSettings, std::nullopt), library, false },
        { named<LibraryOutcome>(L::WineSettingsFailed, why), library, true },
        { named<LibraryOutcome>(L::NoLog, std::nullopt), library, true },
        { named<LibraryOutcome>(L::ShowLogFailed, why), library, true },
        { named<LibraryOutcome>(L::ShowingInFiles, std::nullopt), library, false },
        { named<LibraryOutcome>(L::ShowInFilesFailed, why), library, true },
        { named<LibraryOutcome>(L::Removing, std::nullopt), library, false },
        { named<LibraryOutcome>(L::Removed, std::nullopt), library, false },
        { named<LibraryOutcome>(L::RemoveFailed, why), library, true },
        { named<LibraryOutcome>(L::SettingsChanged, std::nullopt), library, false },
        { named<LibraryOutcome>(L::SettingsFailed, why), library, true },
        { PrefixOutcome { X::PreparingWindows }, prefix, false },
        { PrefixOutcome { X::WindowsNotPrepared, QString(), why }, prefix, true },
        { named<PrefixOutcome>(X::WindowsNotPrepared, why), prefix, true },
    };
    for (const Case& c : cases) {
        const QString text = statusText(c.outcome);
        // The rows have no labels, so the text itself tells which one a failed check belongs to.
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(text.isEmpty());
        // Every place of the sentence is filled, and with what the outcome holds.
        EXPECT_FALSE(text.contains(QLatin1Char('%')));
        // An empty name would be found in any text, so the check means something only for outcomes
        // that have one.
        if (!c.outcome.name().isEmpty()) {
            EXPECT_TRUE(text.contains(c.outcome.name()));
        }
        EXPECT_EQ(c.outcome.failed(), c.failed);
    }

    ContextMarker marker;
    QCoreApplication::installTranslator(&marker);
    // Declared after the marker, so it runs before the marker is destroyed. It also keeps the
    // marker out of later tests in the same process, which compare plain texts.
    const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&marker); });
    for (const Case& c : cases) {
        // The text is asked for again because the translation happens inside statusText(), at the
        // time of the call.
        const QString text = statusText(c.outcome);
        SCOPED_TRACE(text.toStdString());
        if (c.context) {
            // The closing bracket is part of the comparison, so a longer context that merely
            // begins with the expected one does not pass.
            EXPECT_TRUE(text.startsWith(QLatin1Char('[') + QLatin1String(c.context) + QLatin1Char(']')));
        } else {
            // The Note row must come out as exactly "Anything": a bracketed context in front would
            // mean that a ready-made text had been sent through translation.
            EXPECT_EQ(text, c.outcome.name());
        }
    }
}

// Kinds of different use cases may share a number; asking for one never finds the other, and what
// the presenters read through an Outcome is what its use case said.
TEST(Outcome, AKindIsOnlyEverItsOwnUseCases)
{
    const Failure why { FailureKind::Refused, QStringLiteral("no") };
    const Outcome noWine = WineOutcome { WineOutcome::Kind::NoWine };
    const Outcome nothingChosen = PackOutcome { PackOutcome::Kind::NothingChosen };
    // The premise of the checks below: both kinds have the same number. Should the enumerators be
    // reordered, this stops the test, since is() could then tell them apart by number alone.
    ASSERT_EQ(static_cast<int>(WineOutcome::Kind::NoWine), static_cast<int>(PackOutcome::Kind::NothingChosen));
    EXPECT_TRUE(noWine.is(WineOutcome::Kind::NoWine));
    EXPECT_FALSE(noWine.is(PackOutcome::Kind::NothingChosen));
    EXPECT_FALSE(nothingChosen.is(WineOutcome::Kind::NoWine));
    EXPECT_NE(noWine, nothingChosen);
    // Within one family the kind still has to match.
    EXPECT_FALSE(noWine.is(WineOutcome::Kind::DownloadStopped));

    // The same words from two use cases are still two outcomes.
    const Outcome wineStopped = WineOutcome { WineOutcome::Kind::DownloadStopped };
    const Outcome steamStopped = SteamOutcome { SteamOutcome::Kind::DownloadStopped };
    // This holds for the untranslated texts only. The two are looked up in different contexts, so
    // with a translator installed they may differ.
    EXPECT_EQ(statusText(wineStopped), statusText(steamStopped));
    EXPECT_NE(wineStopped, steamStopped);
    EXPECT_EQ(wineStopped.as<SteamOutcome>(), nullptr);
    // Stops the test on null, because the next check dereferences the pointer.
    ASSERT_NE(steamStopped.as<SteamOutcome>(), nullptr);
    EXPECT_EQ(steamStopped.as<SteamOutcome>()->kind, SteamOutcome::Kind::DownloadStopped);

    // The name and the failure have to come back unchanged through the common Outcome, without the
    // reader knowing the family.
    const Outcome refused = InstallOutcome { InstallOutcome::Kind::InstallFailed, QStringLiteral("Setup"), why };
    EXPECT_EQ(refused.name(), QStringLiteral("Setup"));
    EXPECT_EQ(refused.failure(), why);
    EXPECT_EQ(Outcome(WineOutcome { WineOutcome::Kind::WineDownloadFailed, QString(), why }).name(), QString());
    // An Outcome made from nothing is a GeneralOutcome of kind Ready, not an empty state that
    // readers would have to check for.
    EXPECT_EQ(Outcome {}, Outcome(GeneralOutcome {}));
    EXPECT_TRUE(Outcome {}.is(GeneralOutcome::Kind::Ready));
}
