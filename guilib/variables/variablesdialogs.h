#pragma once
#include "guilib/property/editordispatch.h"

namespace GuiLib {

// The editor dispatch's maker of the text ("sltextwithvar") and condition
// ("conditionwithvar") dialogs with variables. GUI thread only.
class VariablesDialogs : public IVariablesDialogFactory
{
public:
    QDialog *createDialog(const QString &editorId, QWidget *parent, const QString &title,
                          const QString &text, const QString &name) override;
    QString dialogValue(const QString &editorId, QDialog *dialog) override;
};

// Registers one process-wide VariablesDialogs with the editor dispatch; a
// host calls it once at start-up.
void registerVariablesDialogs();

} // namespace GuiLib
