#include "testtree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tolvan::test {

TestTree::TestTree()
    : m_base(QFileInfo(m_dir.path()).canonicalFilePath())
{
    QDir().mkpath(home());
    QDir().mkpath(root());
}

QString TestTree::writeFile(const QString& path, const QByteArray& content, int permissions)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(permissions));
    return path;
}

QString TestTree::makeDir(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

QByteArray TestTree::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString TestTree::sha256Of(const QString& path)
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
}

} // namespace tolvan::test
