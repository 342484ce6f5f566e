#pragma once
#include "core/flow/xmlvalueprocessor.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPalette>
#include <QSet>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QTreeWidget;

namespace GuiLib {

// Edits the scripts' global data fields: scope (the record's `scope`), tag
// and value. A record's key is its scope immediately followed by its tag,
// so scope "ab" with tag "c" and scope "a" with tag "bc" are one key. New
// records go into the scope "myScript". The shown record is saved when
// another is selected, on "Add" and on "Ok"; a key that is empty or taken
// is marked and not applied. The editor dispatch runs it modally and reads
// getCurrentFields() after acceptance. GUI thread only.
class GlobalDataFieldsDialog : public QDialog
{
    Q_OBJECT
public:
    // A record whose key is empty or repeats an earlier one keeps its scope
    // ("myScript" when it has none) and gets the next free tag "MyTag<n>",
    // so every record that came in goes back out.
    GlobalDataFieldsDialog(QWidget *parent, const QString &title,
                           const QList<DVCore::UniversalData> &fields);
    ~GlobalDataFieldsDialog() override;

    // The records in row order.
    QList<DVCore::UniversalData> getCurrentFields() const;

protected slots:
    void itemSelectionChanged();
    void addClicked();
    void removeClicked();
    void okClicked();
    void updateDialog();
    void moveUpDownClicked();
    void validateLabelEdit();

private:
    void showField(const DVCore::UniversalData &record);
    bool keyExists(const QString &key) const;
    // The tag "MyTag<n>" for the smallest n for which "myScript" and the
    // tag make no key.
    QString generateKey() const;
    // As generateKey() within `scope`, also avoiding `reserved` keys.
    QString generateTag(const QString &scope, const QSet<QString> &reserved) const;
    void submitCurrentField();

    // The shown record's scope and tag, valid only while m_hasCurrent.
    bool m_hasCurrent = false;
    QString m_currentScope;
    QString m_currentTag;
    QMap<QString, DVCore::UniversalData> m_records; // by scope + tag
    QPalette m_errorPalette;
    QPalette m_defaultPalette;

    QTreeWidget *m_rows = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
    QLabel *m_recordHeading = nullptr;
    QLineEdit *m_scopeEdit = nullptr;
    QLineEdit *m_tagEdit = nullptr;
    QTextEdit *m_valueEdit = nullptr;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace GuiLib
