/*
 * Opens a modal editor for a stored property value and turns the result back into value text.
 * XMLValueProcessor parses the old value, the editor id picks the script dialog or the metadata
 * fields dialog, and generateXMLValue() writes the new one. Both paths read the dialog's result
 * and save its geometry before destroying it.
 */
#include "guilib/scriptinggui/editormanager.h"

#include "core/flow/xmlvalues.h"
#include "guilib/property/editordispatch.h"
#include "guilib/property/ipeappproxy.h"
#include "guilib/property/ipropertyparent.h"
#include "guilib/scriptinggui/metadatafield.h"
#include "guilib/scriptinggui/metadatafieldsdialog.h"
#include "guilib/scriptinggui/scriptexpressiondialog.h"
#include "guilib/scriptinggui/scriptvalidator.h"
#include "guilib/valuedialogs/geometrydialogmanager.h"

#include <memory>

using DVCore::XMLValues;

namespace ScriptingGui {

namespace {

// An owner decides alone: even if its widget is null, the later choices are not tried. With no
// owner, parent or host the dialog gets no parent.
QWidget *dialogParent(IPropertyParent *owner, QWidget *parent)
{
    if (owner)
        return owner->parentWidget();
    if (parent)
        return parent;
    IPEAppProxy *host = IPEAppProxy::m_pInstance;
    return host ? host->mainAppWindow() : nullptr;
}

} // namespace

// The flag `cancelled` is only ever set to true here, so the caller must clear it before the call.
QString EditorManager::invokeEditor(const QString &editorId, const QString &value,
                                    const QString &title, const QString &description,
                                    bool &cancelled, QMap<QString, QString> *,
                                    const QString &, const QString &,
                                    const QString &geometryGroup, const QString &geometryTag,
                                    const QString &, const QString &propertyName,
                                    IPropertyParent *owner, QWidget *parent)
{
    const bool script = editorId == XMLValues::EDITOR_SCRIPTEXP;
    const bool readFields = editorId == XMLValues::EDITOR_METADADTAFIELDSREAD;
    if (!script && !readFields && editorId != XMLValues::EDITOR_METADADTAFIELDSEDIT)
        return value;

    const XMLValueProcessor stored(value);
    QWidget *dialogParentWidget = dialogParent(owner, parent);
    if (script) {
        // A value of another type opens the script editor empty, and its damage is not reported
        // there.
        const bool ownType = stored.m_type == XMLValues::EDITOR_SCRIPTEXP;
        const QString initial = ownType && !stored.m_values.isEmpty() ? stored.m_values.first()
                                                                       : QString();
        // Declared before the dialog, which holds its address, so that it is destroyed after it.
        ScriptValidator validator;
        auto dialog = std::make_unique<ScriptExpressionDialog>(dialogParentWidget, title,
                                                               description, initial, &validator);
        dialog->setDamagedValue(ownType && stored.m_cutShort);
        GuiLib::GeometryDialogManager geometry(geometryTag, geometryGroup,
                                               QStringLiteral("Script"), dialog.get());
        // Any result but Accepted counts as a cancel and hands back the old text unchanged, even
        // when it could be parsed only in part.
        if (GuiLib::editorDispatchSeams().runDialog(dialog.get()) != QDialog::Accepted) {
            cancelled = true;
            return value;
        }
        geometry.saveGeometry();
        const QString text = dialog->text();
        dialog.reset();
        // An empty script clears the property instead of storing an XML value with an empty entry.
        return text.isEmpty() ? QString()
                              : XMLValueProcessor::generateXMLValue(XMLValues::EDITOR_SCRIPTEXP,
                                                                    QStringList{text});
    }

    // One dialog serves both field ids; readFields tells it which kind to edit.
    auto dialog = std::make_unique<MetadataFieldsDialog>(dialogParentWidget, title,
                                                         stored.m_fields, propertyName,
                                                         readFields, false);
    dialog->setDamagedValue(stored.m_cutShort);
    // Separate names keep the remembered size and position of the read and edit forms apart.
    GuiLib::GeometryDialogManager geometry(
        geometryTag, geometryGroup,
        readFields ? QStringLiteral("MetadataFieldsRead") : QStringLiteral("MetadataFieldsEdit"),
        dialog.get());
    if (GuiLib::editorDispatchSeams().runDialog(dialog.get()) != QDialog::Accepted) {
        cancelled = true;
        return value;
    }
    geometry.saveGeometry();
    const QList<MetadataField> fields = dialog->getCurrentFields();
    dialog.reset();
    // The id is written as the value's type, so a read list stays a read list; no fields give an
    // empty value.
    return fields.isEmpty() ? QString() : XMLValueProcessor::generateXMLValue(editorId, fields);
}

} // namespace ScriptingGui
