#pragma once
#include <QWidget>

class QTreeWidget;

namespace Scripter {

class ScripterWindow;

// The declaration pane of a package window. Stand-in until the declaration
// arrives: a tree with the package's root item; the package name is empty
// and every language is included.
class Declaration : public QWidget
{
    Q_OBJECT
public:
    explicit Declaration(ScripterWindow *window);

    QString packageName() const { return m_packageName; }
    void setPackageName(const QString &name);
    // "IncludeJavaScript", "IncludeVBScript" or "IncludeAppleScript".
    bool includes(const QString &flag) const;
    void setIncluded(const QString &flag, bool included);
    void reset();
    void activate();
    QTreeWidget *tree() const { return m_pTree; }

private:
    ScripterWindow *m_pWindow;
    QTreeWidget *m_pTree;
    QString m_packageName;
    QStringList m_excluded;
};

} // namespace Scripter
