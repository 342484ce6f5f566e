#pragma once
#include "guilib/scriptinggui/metadatafield.h"

#include <QDialog>
#include <QMap>
#include <QPalette>
#include <QString>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;

namespace ScriptingGui {

class ScriptEditorHost;

// Edits a list of metadata-field definitions: the fields a remote user
// fills in (edit mode) or the values computed per job and shown to the
// user (read mode). A list of labels on the left, the selected field on the
// right; every field is checked and Ok is enabled only while all are
// valid. GUI thread only.
class MetadataFieldsDialog : public QDialog
{
    Q_OBJECT
public:
    // `unused` has no effect.
    MetadataFieldsDialog(QWidget *parent, const QString &title, const QList<MetadataField> &fields,
                         const QString &propertyName, bool readMode, bool unused = false);
    ~MetadataFieldsDialog() override;

    // The definitions in the order of the list.
    QList<MetadataField> getCurrentFields() const;
    // The fields shown are the readable part of a damaged stored value: a
    // note says so and Ok asks before the value is replaced.
    void setDamagedValue(bool damaged);

    QListWidget *fieldList() const { return m_pFieldList; }
    QLabel *headerLabel() const { return m_pHeader; }
    QLabel *errorText() const { return m_pErrorText; }
    QLabel *errorIcon() const { return m_pErrorIcon; }
    QLabel *damagedNote() const { return m_pDamagedNote; }
    QLineEdit *labelEdit() const { return m_pLabelEdit; }
    QTextEdit *descriptionEdit() const { return m_pDescriptionEdit; }
    QRadioButton *stringButton() const { return m_pString; }
    QRadioButton *booleanButton() const { return m_pBoolean; }
    QRadioButton *choiceButton() const { return m_pChoice; }
    QPlainTextEdit *scriptEditor() const { return m_pScriptEditor; }
    QLabel *conditionSummary() const { return m_pConditionSummary; }
    QTextEdit *dataFormatEdit() const { return m_pDataFormatEdit; }
    QLabel *dataFormatCaption() const { return m_pDataFormatCaption; }
    QLineEdit *defaultValueEdit() const { return m_pDefaultValueEdit; }
    QPushButton *defineVariablesButton() const { return m_pDefineVariables; }
    QCheckBox *scriptExpressionCheck() const { return m_pDefineAsScript; }
    QRadioButton *scriptSourceButton() const { return m_pSourceScript; }
    QRadioButton *textSourceButton() const { return m_pSourceText; }
    QRadioButton *conditionSourceButton() const { return m_pSourceCondition; }
    QCheckBox *trueCheck() const { return m_pSetTrue; }
    QComboBox *choiceBox() const { return m_pChoiceBox; }
    QCheckBox *requiredCheck() const { return m_pRequired; }
    QCheckBox *rememberCheck() const { return m_pRemember; }
    QPushButton *okButton() const { return m_pOk; }
    QPushButton *addButton() const { return m_pAdd; }
    QPushButton *removeButton() const { return m_pRemove; }
    QPushButton *moveUpButton() const { return m_pMoveUp; }
    QPushButton *moveDownButton() const { return m_pMoveDown; }
    QString condition() const { return m_condition; }

protected slots:
    void currentItemChanged(QListWidgetItem *current, QListWidgetItem *previous);
    void addClicked();
    void removeClicked();
    void okClicked();
    void updateDialog();
    void moveUpDownClicked();
    bool validateLabelEdit();
    void updateFildListItem();
    void updateEditorLayout(bool fieldIsShown = true);
    void defineVarBtnClicked();

private:
    bool keyExists(const QString &key) const;
    QString generateKey() const;
    static bool hasVariable(const QString &text);
    void showField(const MetadataField &field);
    void submitCurrentField();
    bool currentFieldIsValid() const;
    QString normalisedValues() const;
    void okButtonClicked();
    QListWidgetItem *itemWithText(const QString &text, int *count) const;

    QLabel *m_pHeader;
    QString m_currentKey;
    QMap<QString, MetadataField> m_definitions;
    bool m_readMode;
    QPushButton *m_pOk;
    QPushButton *m_pCancel;
    QPushButton *m_pMoveUp;
    QPushButton *m_pMoveDown;
    QPushButton *m_pAdd;
    QPushButton *m_pRemove;
    QListWidget *m_pFieldList;
    QLabel *m_pErrorText;
    QLabel *m_pErrorIcon;
    QLabel *m_pDamagedNote;
    QLineEdit *m_pLabelEdit;
    QTextEdit *m_pDescriptionEdit;
    QRadioButton *m_pString;
    QRadioButton *m_pBoolean;
    QRadioButton *m_pChoice;
    QPlainTextEdit *m_pScriptEditor;
    QLabel *m_pConditionSummary = nullptr;
    QLabel *m_pDataFormatCaption = nullptr;
    QTextEdit *m_pDataFormatEdit = nullptr;
    QLineEdit *m_pDefaultValueEdit = nullptr;
    QPushButton *m_pDefineVariables;
    QCheckBox *m_pDefineAsScript = nullptr;
    QRadioButton *m_pSourceScript = nullptr;
    QRadioButton *m_pSourceText = nullptr;
    QRadioButton *m_pSourceCondition = nullptr;
    QCheckBox *m_pSetTrue = nullptr;
    QComboBox *m_pChoiceBox = nullptr;
    QLabel *m_pSpacer = nullptr;
    QLabel *m_pSpacer2 = nullptr;
    QCheckBox *m_pRequired = nullptr;
    QCheckBox *m_pRemember = nullptr;
    QPalette m_errorPalette;
    QString m_propertyName;
    QString m_condition;
    std::unique_ptr<ScriptEditorHost> m_host;
    bool m_damaged = false;
};

} // namespace ScriptingGui
