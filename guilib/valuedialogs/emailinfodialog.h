#pragma once
#include "core/flow/xmlvalueprocessor.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QSet>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextEdit;

namespace GuiLib {

// Edits the value of an e-mail-info property: the "To" addresses (one per
// line) and the plain-text body. Single mode edits one entry; map mode
// edits any number of entries, each under its own key ("<all>" first),
// and keeps OK disabled while a key has no address or an invalid one.
// The editor dispatch runs it modally and reads getCurrentInfo() after
// acceptance. GUI thread only.
class EmailInfoDialog : public QDialog
{
    Q_OBJECT
public:
    // `itemType` "UserPreferences" hides "Define variables" in single mode;
    // `name` is handed to the text-with-variables editor unchanged. In map
    // mode an entry whose key repeats an earlier one (or "<all>" in another
    // letter case when "<all>" is taken) is kept under the next free
    // "key <n>", so every entry that came in goes back out.
    EmailInfoDialog(QWidget *parent, const QString &title,
                    const QList<DVCore::EmailInform> &entries, const QString &itemType,
                    bool mapMode, const QString &name);
    ~EmailInfoDialog() override;

    // Map mode: every entry sorted by key (case-sensitive), the all-key
    // returned as "<all>"; single mode: exactly the one entry, with an
    // empty key. Every entry has the HTML flag off, except map entries
    // never shown.
    QList<DVCore::EmailInform> getCurrentInfo() const;

protected slots:
    void itemSelectionChanged();
    void addClicked();
    void removeClicked();
    void okClicked();
    void updateDialog();
    void defineVarBtnClicked();

private:
    void showEmailInfo(const DVCore::EmailInform &info);
    void submitCurrentInfo();
    bool keyExists(const QString &key) const;
    QString generateKey() const;
    // "key <n>" for the smallest n that is neither a key nor in `reserved`;
    // never the all-key.
    QString generateNumberedKey(const QSet<QString> &reserved = {}) const;
    // The addresses editor's lines, trimmed, joined with ";".
    QString editedAddresses() const;

    // Map mode: the key whose entry the editors show, valid only while
    // m_hasCurrentKey (exactly one key selected).
    QString m_currentKey;
    bool m_hasCurrentKey = false;
    QString m_allKey;
    QMap<QString, DVCore::EmailInform> m_entries;
    DVCore::EmailInform m_single;
    bool m_mapMode = false;
    QString m_name;

    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QTextEdit *m_body = nullptr;
    QLabel *m_keyLabel = nullptr;
    QLineEdit *m_keyField = nullptr;
    QTextEdit *m_addresses = nullptr;
    QListWidget *m_keyList = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_defineVariables = nullptr;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_invalidAddress = nullptr;
};

} // namespace GuiLib
