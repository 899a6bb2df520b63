#pragma once

#include <QString>

namespace tolvan::test {

// A tmpfs mounted for the length of one test, for the failures only a real file system shows
// (a full disk, a read-only folder). Mounting needs root; a test that cannot mount skips.
// The mount is always taken down when the object goes, even when the test failed halfway.
class ScopedTmpfs {
public:
    // Mounts a tmpfs of sizeBytes at path (created when missing). mounted() tells whether it worked.
    ScopedTmpfs(const QString& path, qint64 sizeBytes);
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    // Why mounting failed, for the skip message.
    QString error() const { return m_error; }

    // Makes the mounted file system read-only, or writable again.
    bool setReadOnly(bool readOnly);

private:
    QString m_path;
    qint64 m_size = 0;
    bool m_mounted = false;
    QString m_error;
};

} // namespace tolvan::test
