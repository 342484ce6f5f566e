#pragma once
#include <QDialog>

class QLabel;
class QPushButton;
class QTextEdit;
class QValidator;

namespace GuiLib {

// Edits a property value as a text of several lines. A caller's validator
// decides after every change whether "Ok" may accept the text (no check
// runs before the first change); "Define variables", when allowed, inserts
// a text with variable references at the cursor through the host's editor
// dispatch. The caller reads m_pTextEdit's plain text after acceptance.
// GUI thread only.
class ValidatedTextDialog : public QDialog
{
    Q_OBJECT
public:
    // `validator` is not owned and must outlive the dialog's use; it may be
    // none. The hint label shows only for a non-empty hint.
    ValidatedTextDialog(QWidget *parent, const QString &title, const QString &hint,
                        const QString &text, const QString &name, QValidator *validator,
                        bool variablesAllowed);
    ~ValidatedTextDialog() override;

    QTextEdit *m_pTextEdit = nullptr;

protected slots:
    void editorTextChanged();
    void defineVarBtnClicked();

private:
    bool m_variablesAllowed = false;
    QString m_name;
    QLabel *m_hint = nullptr;
    QPushButton *m_defineVariables = nullptr;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_syntaxLabel = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QValidator *m_validator = nullptr;
};

} // namespace GuiLib
