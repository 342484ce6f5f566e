#pragma once
#include <QString>
#include <QTreeWidgetItem>

class QAction;
class QObject;

namespace Omvika {

// One element of the elements pane: its untranslated name (column 0 shows
// the translation in the context "ElementName"), its id (the flow-element
// type name and the key of every resource look-up), the action through
// which the canvas's context menu adds it, and its sort key inside its
// group. GUI thread only.
class ElementItem : public QTreeWidgetItem
{
public:
    static constexpr int Type = QTreeWidgetItem::UserType + 23;

    ElementItem();

    QString elementName() const { return m_name; }
    void setElementName(const QString &name);
    QString elementId() const { return m_id; }
    void setElementId(const QString &id) { m_id = id; }
    QString position() const { return m_position; }
    void setPosition(const QString &position) { m_position = position; }
    QAction *elementAction() const { return m_action; }
    // Makes the action (icon from the catalogue, the translated name),
    // owned by `parent`.
    QAction *createElementAction(QObject *parent);
    // The icon from the catalogue (the gray one when unavailable).
    void loadIconFromResources();

private:
    QString m_name;
    QString m_id;
    QAction *m_action = nullptr;
    QString m_position;
};

} // namespace Omvika
