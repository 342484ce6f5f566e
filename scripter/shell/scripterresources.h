#pragma once
#include <QObject>
#include <QPixmap>
#include <QString>

namespace Scripter {

// The built-in texts of the script development application: the default
// program of each language, the keyword lists of the VBScript and
// AppleScript highlighters, the XML templates of the declaration and
// fixture items and of the emulation flow's elements, a few images and the
// system's applications folder. Any thread may read the texts; the look-ups
// run on the GUI thread.
class ScripterResources : public QObject
{
    Q_OBJECT
public:
    ScripterResources() = delete;

    static const QString DEFAULT_JAVASCRIPT_CODE;
    static const QString DEFAULT_VBSCRIPT_CODE;
    static const QString DEFAULT_APPLESCRIPT_CODE;
    static const QString VBSCRIPT_KEYWORDS;
    static const QString APPLE_KEYWORDS;

    // The template of a kind (case-insensitive), written out again with an
    // indentation of 1; empty for an unlisted kind or a resource that can't
    // be read or parsed.
    static QString getElementDefaultsXML(const QString &kind);
    // The injected-fields template ("FilterInjected" only).
    static QString getElementInjectsXML(const QString &kind);
    // "checked", "unchecked" (any case) or the generic image; `flag` has no
    // effect.
    static QPixmap getElementPixmap(const QString &name, bool flag = false);
    // The resource path behind getElementPixmap.
    static QString pixmapPath(const QString &name);
    // The system's applications folder (the data root's override, else the
    // platform's).
    static QString getApplicationsPath();
    // Loads the application's images (a static library's resources are
    // registered by hand); any number of calls.
    static void initialize();
    // The resource path of a kind's template; empty when unlisted.
    static QString defaultsResource(const QString &kind);
};

} // namespace Scripter
