#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tolvan {

struct BundleInfo;

// One app bundle, by its path: where its parts lie, whether the Library lists it, whether it is
// ours, which executable it starts and what it says. Packing, adopting, removing, settings, menu
// entries and the Library ask this value, so that they agree on each of these.
class Bundle {
public:
    // Where the parts lie, relative to a bundle's root, for code that works on a bundle that is
    // not in place yet (a staged copy) or walks one relative to an open folder.
    static constexpr char kContentsPath[] = "Contents";
    static constexpr char kInfoPlistPath[] = "Contents/Info.plist";
    static constexpr char kExecutablesPath[] = "Contents/MacOS";
    static constexpr char kResourcesPath[] = "Contents/Resources";
    // The marker by which a bundle of ours is known; what it holds is markerContent().
    static constexpr char kMarkerName[] = "tolvan.marker";
    static constexpr char kMarkerPath[] = "Contents/Resources/tolvan.marker";
    // The launcher a pack writes, and what a bundle starts when its Info.plist names nothing.
    static constexpr char kLauncherName[] = "launcher";
    static constexpr char kLauncherPath[] = "Contents/MacOS/launcher";
    // What older packers named their launcher.
    static constexpr char kOlderLauncherPath[] = "Contents/MacOS/launch";
    // The most of a launcher that is read. Ours are a few hundred bytes; anything much larger is
    // not one, and is not worth holding in memory to find that out.
    static constexpr qint64 kLauncherReadLimit = 64 * 1024;

    // root is the bundle's path; trailing "/"s are dropped.
    explicit Bundle(const QString& root);

    const QString& root() const { return m_root; }
    // The bundle's name without ".app" ("Game" for ".../Game.app").
    QString name() const;
    QString contents() const; // <root>/Contents
    QString infoPlist() const; // <root>/Contents/Info.plist
    QString executables() const; // <root>/Contents/MacOS
    QString resources() const; // <root>/Contents/Resources
    QString marker() const; // <root>/Contents/Resources/tolvan.marker
    // <root>/Contents/MacOS/<name>: the executable of that name.
    QString executable(const QString& name) const;
    // The launcher a pack writes: <root>/Contents/MacOS/launcher, whatever Info.plist says.
    QString packedLauncher() const;

    // Whether a listing of the folder that holds the bundle shows it as a packed app: its name
    // ends in ".app" (letter case counts) and it holds the marker, Contents/MacOS/launch or
    // Contents/MacOS/launcher as a file. Links are followed, the bundle's own included: a link on
    // the Desktop to a packed app kept elsewhere is that app, and is listed (as the link). Being
    // listed grants nothing: see isOurs() for what may be replaced or removed. Looks at the disk
    // on each call.
    bool isListed() const;
    // The same rule for entry (a bundle's path relative to the open folder folderFd, or any path
    // with AT_FDCWD), for a listing that walks a folder: each probe is one fstatat relative to
    // that folder, so the kernel walks only the part of the path below it. scratch is working
    // room, kept between calls so that a listing of many entries allocates once.
    static bool isListedAt(int folderFd, QByteArrayView entry, QByteArray& scratch);

    // Whether the bundle is ours (packed or adopted by TolvanPacker): a real folder (not a link)
    // whose Contents/Resources holds the marker as a regular file, reached without following any
    // link. Only such a bundle may be replaced by a pack or removed: a link to a bundle would
    // hand the removal of whatever it leads to, and a folder that merely has a bundle's name is
    // the user's. Looks at the disk on each call.
    bool isOurs() const;

    // The name of what the bundle starts inside Contents/MacOS: its Info.plist's
    // CFBundleExecutable, or "launcher" when there is none that stays inside that folder (see
    // bundleExecutableNameIn()). Reads Info.plist on each call, without following a link.
    QString executableName() const;

    // What the bundle says about itself, read in one go (see readBundle()).
    BundleInfo read() const;

private:
    QString m_root;
};

} // namespace tolvan
