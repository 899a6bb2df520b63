#include "setupkind.h"

#include "base/fsname.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

// Setup stubs put their data right after a small loader; their signatures lie well within this.
constexpr qint64 kScanBytes = 8 << 20;

quint16 u16(const QByteArray& b, qsizetype at)
{
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

quint32 u32(const QByteArray& b, qsizetype at)
{
    return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}

// Whether the PE headers in head name a section called name.
bool hasSection(const QByteArray& head, const QByteArray& name)
{
    if (head.size() < 64)
        return false;
    const quint32 peAt = u32(head, 0x3c);
    if (peAt > quint32(head.size()) - 24 || head.mid(peAt, 4) != QByteArrayLiteral("PE\0\0"))
        return false;
    const quint16 sections = u16(head, peAt + 6);
    const qint64 table = qint64(peAt) + 24 + u16(head, peAt + 20);
    for (int i = 0; i < sections && i < 96; ++i) {
        const qint64 at = table + qint64(i) * 40;
        if (at + 8 > head.size())
            return false;
        if (head.mid(at, 8).startsWith(name))
            return true;
    }
    return false;
}

} // namespace

SetupKind setupKindOf(const QString& path)
{
    const int fd = ::open(encodeFsName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SetupKind::None;
    struct stat info { };
    QFile file;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return SetupKind::None;
    }
    const QByteArray head = file.read(4096);
    if (head.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1")))
        return SetupKind::Msi;
    if (!head.startsWith("MZ"))
        return SetupKind::None;
    if (hasSection(head, ".wixburn"))
        return SetupKind::WixBurn;

    struct Signature {
        QByteArray bytes;
        SetupKind kind;
    };
    const Signature signatures[] = {
        { QByteArray::fromHex("efbeadde") + "NullsoftInst", SetupKind::Nsis },
        { "Inno Setup Setup Data", SetupKind::InnoSetup },
        { "InstallShield", SetupKind::InstallShield },
        { QByteArray::fromHex("377abcaf271c"), SetupKind::SelfExtracting },
        { QByteArray::fromHex("526172211a07"), SetupKind::SelfExtracting },
    };
    // Read in blocks that overlap by the longest signature, so none is cut in two.
    constexpr qint64 kBlock = 1 << 20;
    constexpr qint64 kOverlap = 32;
    QByteArray carried = head;
    qint64 scanned = head.size();
    for (;;) {
        for (const Signature& signature : signatures) {
            if (carried.contains(signature.bytes))
                return signature.kind;
        }
        if (scanned >= kScanBytes)
            break;
        const QByteArray next = file.read(kBlock);
        if (next.isEmpty())
            break;
        scanned += next.size();
        carried = carried.right(kOverlap) + next;
    }
    return SetupKind::None;
}

QString setupKindName(SetupKind kind)
{
    switch (kind) {
    case SetupKind::None:
        return {};
    case SetupKind::Msi:
        return QStringLiteral("Windows Installer");
    case SetupKind::Nsis:
        return QStringLiteral("NSIS");
    case SetupKind::InnoSetup:
        return QStringLiteral("Inno Setup");
    case SetupKind::InstallShield:
        return QStringLiteral("InstallShield");
    case SetupKind::WixBurn:
        return QStringLiteral("WiX");
    case SetupKind::SelfExtracting:
        return QStringLiteral("self-extracting archive");
    }
    return {};
}

} // namespace tolvan
