#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>

namespace GuiLib {

// The in-place editor of one property value. Its static part is the editor
// id vocabulary as users see it: the menu name of every editor id, the menu
// order and the hint a value dialog shows. GUI thread only.
class GenericPropertyEditor : public QWidget
{
    Q_OBJECT

public:
    // The menu name of `editorId`; "no", "all", "allother" and "patterns"
    // speak of folders for the type "folderfilter". An unknown id is its own
    // name, untranslated.
    static QString getLocalizedEditorName(const QString &editorId, const QString &type);

    // The hint a value dialog of `editorId` shows; empty when there is none.
    static QString getDialogInfo(const QString &editorId, const QString &type,
                                 const QString &itemType, const QString &tag);

    // `editors` in menu order. An id holding "choosefile" (such as
    // "choosefile|Script package (*.sscript)") takes the place of
    // "choosefile"; ids the menu order does not know are left out.
    static QStringList sortEditors(const QStringList &editors);

private:
    // The menu order, read once from the sort-order resource; left empty
    // (and read again on the next use) when the resource cannot be read.
    static QStringList m_EditorsSortList;
};

} // namespace GuiLib
