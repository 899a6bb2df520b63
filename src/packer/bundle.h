#pragma once

#include <QString>

namespace tolvan {

struct BundleInfo;

// One app bundle, by its path: where its parts lie, whether it is ours, which executable it
// starts and what it says. Packing, adopting, removing, settings and the Library ask this value,
// so that they agree on each of these.
class Bundle {
public:
    // root is the bundle's path; trailing "/"s are dropped.
    explicit Bundle(const QString& root);

    const QString& root() const { return m_root; }
    // The bundle's name without ".app" ("Game" for ".../Game.app").
    QString name() const;
    QString infoPlist() const; // <root>/Contents/Info.plist
    QString executables() const; // <root>/Contents/MacOS
    QString resources() const; // <root>/Contents/Resources
    QString marker() const; // <root>/Contents/Resources/tolvan.marker

    // Whether the bundle is ours (packed or adopted by TolvanPacker): a real folder (not a link)
    // whose Contents/Resources holds the marker as a regular file, reached without following any
    // link. Only such a bundle may be replaced by a pack or removed; a folder that merely has a
    // bundle's name is the user's. Looks at the disk on each call.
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
