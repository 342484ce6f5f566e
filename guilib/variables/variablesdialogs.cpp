/*
 * Creates the dialog with variables that belongs to an editor id and later reads the edited value
 * back from it.
 */
#include "guilib/variables/variablesdialogs.h"

#include "core/flow/xmlvalues.h"
#include "guilib/variables/variablesconditiondialog.h"
#include "guilib/variables/variablestextdialog.h"

namespace GuiLib {

QDialog *VariablesDialogs::createDialog(const QString &editorId, QWidget *parent,
                                        const QString &title, const QString &text,
                                        const QString &name)
{
    if (editorId == DVCore::XMLValues::EDITOR_SLTEXTWITHVAR)
        return new VariablesTextDialog(parent, title, text, name);
    if (editorId == DVCore::XMLValues::EDITOR_CONDITIONWITHVAR)
        return new VariablesConditionDialog(parent, title, text, name);
    return nullptr;
}

QString VariablesDialogs::dialogValue(const QString &editorId, QDialog *dialog)
{
    // The value is given out if both the dialog's class and the id match; a null dialog or a
    // mismatched pair ends in the null string below.
    if (auto *text = qobject_cast<VariablesTextDialog *>(dialog);
        text && editorId == DVCore::XMLValues::EDITOR_SLTEXTWITHVAR)
        return text->text();
    if (auto *condition = qobject_cast<VariablesConditionDialog *>(dialog);
        condition && editorId == DVCore::XMLValues::EDITOR_CONDITIONWITHVAR)
        return condition->getValue();
    return QString();
}

void registerVariablesDialogs()
{
    // The dispatch holds a pointer to this static, so repeated calls register the same object
    // again.
    static VariablesDialogs dialogs;
    setVariablesDialogFactory(&dialogs);
}

} // namespace GuiLib
