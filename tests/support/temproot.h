#pragma once
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// A private, empty data root for one test: the application's data paths
// point into a temporary folder while it lives, and back when it ends.
class TempRoot
{
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // Absolute path of `relative` under the root.
    QString filePath(const QString &relative) const { return m_dir.filePath(relative); }
    // Creates the folder `relative` (and its parents) and returns its path.
    QString makeFolder(const QString &relative) const;
    // Writes `content` to `relative`, creating parent folders.
    QString writeFile(const QString &relative, const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
};

} // namespace TestSupport
