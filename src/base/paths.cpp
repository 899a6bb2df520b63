#include "paths.h"

#include <QDir>

namespace tolvan {

QString Paths::system(const QString& absolutePath) const
{
    if (root.isEmpty() || root == QStringLiteral("/"))
        return absolutePath;
    QString base = root;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + absolutePath;
}

Paths Paths::forCurrentUser()
{
    QString home = QDir::homePath();
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    return Paths{home, QStringLiteral("/")};
}

}  // namespace tolvan
