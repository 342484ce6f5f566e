#pragma once
#include <QMap>
#include <QString>

class IPEAppProxy;
class IPropertyParent;
class QWidget;

namespace GuiLib {

// One run of GenericPropertyEditor::invokeEditor: its arguments, the
// parent widget chosen for its windows and the registered host (none when
// the program registered none).
struct EditorRun
{
    const QString &editorId;
    const QString &value;
    const QString &title;
    const QString &hint;
    bool &cancelled;
    QMap<QString, QString> *relatedValues;
    const QString &type;
    const QString &subType;
    const QString &itemType;
    const QString &tag;
    const QString &name;
    IPropertyParent *owner;
    QWidget *parent;
    IPEAppProxy *host;
};

// The editors that open no value dialog of their own; each gives the new
// value, or the run's value when nothing was chosen or a step failed.
QString runFileChooser(const EditorRun &run);
QString runFolderChooser(const EditorRun &run);
QString runExternalEditor(const EditorRun &run);
QString runPrintSettingsEditor(const EditorRun &run);

} // namespace GuiLib
