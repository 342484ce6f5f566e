#pragma once
#include <QList>
#include <QObject>
#include <functional>

namespace Scripter {

class ScripterWindow;

// Opens and saves script packages and keeps the list of package windows.
// Stand-in until the package loader arrives: the window list, new windows
// and the choice of window are real; opening a package only takes its path
// (its programs and declaration are not read), and saving writes the three
// programs into the application's temporary folder. GUI thread only.
class PackageProcessor : public QObject
{
    Q_OBJECT
public:
    explicit PackageProcessor(QObject *parent = nullptr);
    ~PackageProcessor() override;

    QList<ScripterWindow *> windows() const { return m_windows; }
    // A new, shown package window.
    ScripterWindow *createNewWindow();
    // Opens `path` into `window`, or with none into the window that shows
    // it already (only brought forward), else an unused new window, else a
    // new one. False when the path names no package file.
    bool openPackage(const QString &path, ScripterWindow *window);
    // Asks for a package file and opens it.
    void openPackage();
    // 0 save, 1 save as, 2 before a test run; true when saved.
    bool savePackage(ScripterWindow *window, int saveType);
    // Takes the window off the list and deletes it later.
    void removeWindow(ScripterWindow *window);

    // What savePackage does; tests replace it.
    using Saver = std::function<bool(ScripterWindow *window, int saveType)>;
    void setSaver(Saver saver) { m_saver = std::move(saver); }

private:
    QList<ScripterWindow *> m_windows;
    Saver m_saver;
};

} // namespace Scripter
