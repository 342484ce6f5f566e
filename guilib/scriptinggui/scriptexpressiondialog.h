#pragma once
#include <QDialog>
#include <QString>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QValidator;

namespace ScriptingGui {

class ScriptEditorHost;

// Edits a script expression in a plain-text script editor whose
// interpreter knows the script API and a `job` object. With a validator
// every change of the text is checked ("Syntax error" and Ok disabled when
// it fails). Cancel, Escape and closing the window ask before edits are
// thrown away. GUI thread only.
class ScriptExpressionDialog : public QDialog
{
    Q_OBJECT
public:
    // `validator` is not owned and may be null.
    ScriptExpressionDialog(QWidget *parent, const QString &title, const QString &description,
                           const QString &script, QValidator *validator);
    ~ScriptExpressionDialog() override;

    QString text() const;
    // The script shown is the readable part of a damaged stored value: a
    // note says so and Ok asks before the value is replaced.
    void setDamagedValue(bool damaged);

    QPlainTextEdit *editor() const { return m_pEditor; }
    QLabel *descriptionLabel() const { return m_pDescription; }
    QLabel *errorIcon() const { return m_pErrorIcon; }
    QLabel *errorText() const { return m_pErrorText; }
    QLabel *damagedNote() const { return m_pDamagedNote; }
    QPushButton *okButton() const { return m_pOk; }
    QPushButton *cancelButton() const { return m_pCancel; }

public slots:
    void reject() override;

protected slots:
    void editorTextChanged();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void okClicked();

    QPlainTextEdit *m_pEditor;
    QLabel *m_pDescription;
    QLabel *m_pErrorIcon;
    QLabel *m_pErrorText;
    QLabel *m_pDamagedNote;
    QPushButton *m_pOk;
    QPushButton *m_pCancel;
    QValidator *m_pValidator;
    std::unique_ptr<ScriptEditorHost> m_host;
    bool m_damaged = false;
};

} // namespace ScriptingGui
