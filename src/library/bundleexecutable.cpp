#include "bundleopener.h"

#include <QFile>
#include <QXmlStreamReader>

namespace tolvan {

QString bundleExecutableName(const QString& infoPlistPath)
{
    const QString fallback = QStringLiteral("launcher");
    QFile file(infoPlistPath);
    if (!file.open(QIODevice::ReadOnly))
        return fallback;

    QXmlStreamReader xml(&file);
    bool nextIsExecutable = false;
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            const auto tag = xml.name();
            if (tag == QLatin1String("key")) {
                // Only keys of the top dictionary (plist > dict > key) count. The text is read
                // for every key, nested ones too: reading it consumes the key's end element, and
                // the depth count relies on that.
                const QString key = xml.readElementText();
                nextIsExecutable = depth == 3 && key == QLatin1String("CFBundleExecutable");
                --depth;
            } else if (nextIsExecutable) {
                if (tag != QLatin1String("string"))
                    return fallback;
                const QString name = xml.readElementText();
                // A name that leaves the executable folder is not a bundle executable.
                if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
                    || name == QLatin1String(".."))
                    return fallback;
                return name;
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    return fallback;
}

}  // namespace tolvan
