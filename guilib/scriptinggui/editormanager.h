#pragma once
#include <QMap>
#include <QString>

class IPropertyParent;
class QWidget;

namespace ScriptingGui {

// The editors of script expressions ("scriptexp") and metadata-field lists
// ("metadatafieldsedit", "metadatafieldsread"), which both hosts' editor
// dispatch sends here. GUI thread only.
class EditorManager
{
public:
    // Runs the editor `editorId` on `value` and gives the new value text;
    // on cancel sets `cancelled` and gives `value`. Another id gives
    // `value` and leaves `cancelled` untouched. `geometryGroup` and
    // `geometryTag` name the remembered size and position; `propertyName`
    // is handed to the variables editors the metadata fields dialog
    // opens; the dialog's parent is the owner's widget, else `parent`,
    // else the host's main window.
    static QString invokeEditor(const QString &editorId, const QString &value,
                                const QString &title, const QString &description,
                                bool &cancelled, QMap<QString, QString> *relatedValues,
                                const QString &type, const QString &subType,
                                const QString &geometryGroup, const QString &geometryTag,
                                const QString &reserved, const QString &propertyName,
                                IPropertyParent *owner, QWidget *parent);
};

} // namespace ScriptingGui
