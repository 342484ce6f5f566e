#pragma once
#include "guilib/valuedialogs/filechooser.h"

#include <QString>

#include <functional>

class QDialog;
class QPrinter;
class QWidget;

namespace GuiLib {

// The steps of an editor run (GenericPropertyEditor::invokeEditor) that
// wait for the user or for an outside program. Each has a default that
// shows the real window or waits the real time; tests replace them to
// answer in place of the user. GUI thread only; set them before a run.
struct EditorDispatchSeams
{
    // Runs a value dialog modally and gives its result code
    // (QDialog::Accepted or QDialog::Rejected). Default: exec().
    std::function<int(QDialog *dialog)> runDialog;
    // The open-file chooser: (parent, caption, start folder, filter) to the
    // chosen file, empty when none was chosen.
    OpenFileChooser chooseFile;
    // The folder chooser: (parent, caption, start folder) to the chosen
    // folder, empty when none was chosen.
    std::function<QString(QWidget *parent, const QString &caption, const QString &startPath)>
        chooseFolder;
    // The print dialog on `printer`; true when accepted. Default: a
    // QPrintDialog run modally.
    std::function<bool(QPrinter *printer, QWidget *parent, const QString &title)> runPrintDialog;
    // A warning with only an Ok button.
    std::function<void(QWidget *parent, const QString &title, const QString &text)> warn;
    // How long the external editor may take to start and to finish
    // (milliseconds).
    int externalStartTimeout = 30000;
    int externalFinishTimeout = 60000;
};

// The seams used by the next editor runs; changes stay until reset.
EditorDispatchSeams &editorDispatchSeams();
// Restores every seam's default.
void resetEditorDispatchSeams();

// Makes the dialogs of the text and condition editors with variables
// ("sltextwithvar", "conditionwithvar"), which belong to the variables
// editors. The editor dispatch asks the registered factory for a dialog,
// runs it like any value dialog and reads the new value from it; while no
// factory is registered these editors keep the value. GUI thread only.
class IVariablesDialogFactory
{
public:
    virtual ~IVariablesDialogFactory() = default;

    // A new dialog for `editorId` showing `text`, parented on `parent`;
    // none when the factory has no dialog for the id. `name` is the
    // property's name.
    virtual QDialog *createDialog(const QString &editorId, QWidget *parent, const QString &title,
                                  const QString &text, const QString &name) = 0;
    // The value the accepted `dialog` (made by createDialog for
    // `editorId`) gives.
    virtual QString dialogValue(const QString &editorId, QDialog *dialog) = 0;

protected:
    IVariablesDialogFactory() = default;
    IVariablesDialogFactory(const IVariablesDialogFactory &) = default;
    IVariablesDialogFactory &operator=(const IVariablesDialogFactory &) = default;
};

// Registers the factory (not owned; none unregisters). It must outlive its
// registration.
void setVariablesDialogFactory(IVariablesDialogFactory *factory);
IVariablesDialogFactory *variablesDialogFactory();

} // namespace GuiLib
