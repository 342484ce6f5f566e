#pragma once
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTreeWidget>
#include <QtCore5Compat/QXmlDefaultHandler>
#include <functional>
#include <memory>

class QAction;
class QDrag;
class QMenu;

namespace Omvika {

class ElementItem;

// The designer's palette of flow elements: a tree of groups ("Basics" 0,
// "Tools" 1, "Communication" 2, "Processing" 3, "Metadata" 4, then groups
// only the server names), each holding the elements the operator drags
// onto the canvas. It reads the built-in layout and the server's element
// catalogue with itself as the SAX handler, records the server's resources
// of each element in the ResourcesManager tables, applies the two
// elements-pane preferences, and offers the configurator commands (open the
// application's folder, set its path, have the server search for it).
// It reaches the workspace through WorkspaceLink and asks the user through
// Prompts. GUI thread only.
class ElementsPane : public QTreeWidget, public QXmlDefaultHandler
{
    Q_OBJECT
public:
    // The drag format of an element; the data is its id in UTF-8.
    static const QString kDragFormat;

    // The context menu's actions, in menu order.
    enum ContextAction {
        CollapseAll,
        ExpandAll,
        ToggleIcons,
        ToggleUnavailable,
        OpenApplicationFolder,
        SetApplicationPath,
        SearchForApplication,
        SearchForAllApplications,
    };

    // The parent is the workspace's main window unless one is given.
    explicit ElementsPane(QWidget *parent = nullptr);
    ~ElementsPane() override;

    // Reads one document: the file at `source` when `isFile`, else the text
    // `source`. With `server` set only elements of dynamic groups enter the
    // tree. A document that does not parse stops at its first error,
    // keeping what was read.
    void loadElementsLayout(bool server, const QString &source, bool isFile);
    // Icon size from "UserInterface/LargeIconsInElementsPane"; with
    // "UserInterface/HideUnavailableConfigurators" the unavailable elements
    // of the groups at 3 and 4 are hidden.
    void toggleUnavailableConfigurators();
    // The first element item of that exact id; none when there is none.
    ElementItem *getElementItem(const QString &id) const;

    // Answers of the server's application searches come from `source`'s
    // searchForApplicationResultArrived(QString,QString); the constructor
    // connects the workspace's connection when there is one.
    void connectServer(QObject *source);

    QMap<QAction *, QString> elementActions() const { return m_actionMap; }
    QMenu *contextMenu() const { return m_menu; }
    QAction *contextAction(ContextAction which) const;
    ElementItem *contextItem() const { return m_contextItem; }

    // How the context menu is run and how a drag is carried out; the
    // defaults are QMenu::exec and QDrag::exec(Qt::CopyAction). For tests.
    using MenuRunner = std::function<void(QMenu *menu, const QPoint &globalPos)>;
    using DragRunner = std::function<void(QDrag *drag)>;
    void setMenuRunner(MenuRunner runner) { m_menuRunner = std::move(runner); }
    void setDragRunner(DragRunner runner) { m_dragRunner = std::move(runner); }

    // SAX content handler; each returns true.
    bool startElement(const QString &namespaceURI, const QString &localName, const QString &qName,
                      const QXmlAttributes &attributes) override;
    bool endElement(const QString &namespaceURI, const QString &localName,
                    const QString &qName) override;
    bool characters(const QString &text) override;
    bool endDocument() override;

public slots:
    void expandOrCollapse(QTreeWidgetItem *item);
    void contextActionClicked();
    void elementActionClicked();
    void applicationSearchFinished(const QString &id, const QString &path);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;

private:
    void insertElement(ElementItem *item);
    void showSearching(ElementItem *item);
    void updateFlowIcons();
    QWidget *dialogParent();

    // Parse state, valid while a document is read.
    QTreeWidgetItem *m_currentGroup = nullptr;
    ElementItem *m_currentElement = nullptr;
    std::unique_ptr<ElementItem> m_pendingElement; // owns m_currentElement until inserted
    QString m_text;
    bool m_dynamic = false;
    bool m_server = false;

    QMap<QAction *, QString> m_actionMap;
    QMenu *m_menu;
    QList<QAction *> m_actions; // by ContextAction
    QAction *m_configuratorSeparator;
    ElementItem *m_contextItem = nullptr;
    QPointer<QObject> m_serverSource;
    MenuRunner m_menuRunner;
    DragRunner m_dragRunner;
};

} // namespace Omvika
