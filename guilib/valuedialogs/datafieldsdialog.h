#pragma once
#include "guilib/valuedialogs/filechooser.h"

#include "core/flow/xmlvalueprocessor.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPalette>
#include <QSet>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTextEdit;

namespace GuiLib {

// Edits a list of data fields keyed by tag: the private data of a test job
// ("userdatafieldsedit": tag and text) or its metadata datasets
// ("scriptermetadatafieldsedit": tag, model in `scope` and the backing
// file's path, chosen through a file chooser). The shown record is saved
// when another is selected, on "Add" and on "Ok"; a tag that is empty or
// taken is marked and not applied. The editor dispatch runs it modally and
// reads getCurrentFields() after acceptance. GUI thread only.
class DataFieldsDialog : public QDialog
{
    Q_OBJECT
public:
    // A record whose tag is empty or repeats an earlier one is kept under
    // the next free default tag ("MyTag<n>", "XML<n>"), so every record
    // that came in goes back out.
    DataFieldsDialog(QWidget *parent, const QString &title,
                     const QList<DVCore::UniversalData> &fields, const QString &editorId);
    ~DataFieldsDialog() override;

    // The records in row order.
    QList<DVCore::UniversalData> getCurrentFields() const;

    // Replaces the backing-file chooser (tests answer in place of the user).
    void setFileChooser(OpenFileChooser chooser);

protected slots:
    void itemSelectionChanged();
    void addClicked();
    void removeClicked();
    void okClicked();
    void updateDialog();
    void moveUpDownClicked();
    void chooseMetadataClicked();
    void validateLabelEdit();

private:
    void showField(const DVCore::UniversalData &record);
    bool keyExists(const QString &text) const;
    // The first free default tag, also avoiding `reserved`.
    QString generateKey(const QSet<QString> &reserved = {}) const;
    void submitCurrentField();
    QRadioButton *checkedModel() const;
    void uncheckModels();

    QString m_editorId;
    bool m_metadata = false;
    QString m_currentKey;
    QMap<QString, DVCore::UniversalData> m_records;
    QPalette m_errorPalette;
    QPalette m_defaultPalette;
    OpenFileChooser m_chooser;

    QListWidget *m_tagList = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
    QLabel *m_recordHeading = nullptr;
    QLineEdit *m_tagEdit = nullptr;
    QList<QRadioButton *> m_models;
    QPushButton *m_chooseFile = nullptr;
    QTextEdit *m_valueEdit = nullptr;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace GuiLib
