#pragma once
#include "designer/flowwizard/wizcommon.h"
#include <QDialog>
#include <QMetaType>
#include <QStringList>
#include <QVariant>
#include <QVector>

class QComboBox;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace Omvika {

// A sorting folder that takes chosen file types.
struct SortingTypesResults
{
    QString name;
    QStringList selectedTypes;  // in the chosen list's order
    QStringList availableTypes; // the default types without the chosen ones
};

// A sorting folder that takes file names matching typed patterns.
struct SortingPatternResults
{
    QString name;
    QStringList patterns; // exactly as typed
};

// One sorting folder offered in a notification.
struct StringState
{
    QString text;
    bool state = false; // the notification applies to this folder
};

// One notification: which sorting folders, to whom, with the file or not.
struct NotifResults
{
    QList<StringState> folders;
    bool toClient = false;
    QString addresses;
    bool attachFile = false;
};

// Registers the wizard's value types with the variant system.
void registerWizardTypes();

// Edits a file-type sorting rule: the chosen types beside the available
// ones; a chosen type stays in the available list as a hidden row.
class SortingFileTypeWizDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SortingFileTypeWizDialog(QWidget *parent);
    bool isComplite() const;
    void setResults(const SortingTypesResults &results);
    SortingTypesResults getResults() const;

    QLineEdit *nameEdit() const { return m_pNameEdit; }
    QListWidget *selectedList() const { return m_pSelectedList; }
    QListWidget *availableList() const { return m_pAvailableList; }
    QPushButton *addButton() const { return m_pAddButton; }
    QPushButton *removeButton() const { return m_pRemoveButton; }
    QPushButton *okButton() const { return m_pOkButton; }

public slots:
    void completeStateChanged();
    void updateAddRemoveButtons();
    void availableTypesListSelectionChanged();
    void selectedTypesListSelectionChanged();
    void addButtonClicked();
    void removeButtonClicked();

private:
    QLabel *m_pNameLabel;
    QLineEdit *m_pNameEdit;
    QLabel *m_pSelectedLabel;
    QListWidget *m_pSelectedList;
    QLabel *m_pAvailableLabel;
    QListWidget *m_pAvailableList;
    QPushButton *m_pAddButton;
    QPushButton *m_pRemoveButton;
    QPushButton *m_pOkButton;
    QPushButton *m_pCancelButton;
};

// Edits a file-name pattern sorting rule.
class SortingFilePatternWizDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SortingFilePatternWizDialog(QWidget *parent);
    bool isComplite() const;
    void setResults(const SortingPatternResults &results);
    SortingPatternResults getResults() const;

    QLineEdit *nameEdit() const { return m_pNameEdit; }
    QListWidget *patternList() const { return m_pPatternList; }
    QLineEdit *patternEdit() const { return m_pPatternEdit; }
    QPushButton *addButton() const { return m_pAddButton; }
    QPushButton *removeButton() const { return m_pRemoveButton; }
    QPushButton *okButton() const { return m_pOkButton; }

public slots:
    void completeStateChanged();
    void updateAddRemoveButtons();
    void addButtonClicked();
    void removeButtonClicked();

private:
    QLabel *m_pNameLabel;
    QLineEdit *m_pNameEdit;
    QLabel *m_pPatternsLabel;
    QListWidget *m_pPatternList;
    QLabel *m_pPatternLabel;
    QLineEdit *m_pPatternEdit;
    QPushButton *m_pAddButton;
    QPushButton *m_pRemoveButton;
    QPushButton *m_pOkButton;
    QPushButton *m_pCancelButton;
};

// Edits the name of the catch-all folder.
class SortingFolderWizDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SortingFolderWizDialog(QWidget *parent);
    bool isComplite() const;
    void setResults(const QString &name);
    QString getResults() const;

    QLineEdit *nameEdit() const { return m_pNameEdit; }
    QPushButton *okButton() const { return m_pOkButton; }

public slots:
    void completeStateChanged();

private:
    QLabel *m_pNameLabel;
    QLineEdit *m_pNameEdit;
    QPushButton *m_pOkButton;
    QPushButton *m_pCancelButton;
};

// The sorting rules: folders by file type, by name pattern and the
// catch-all folder, always the last rule and never removed.
class WizSortingPage : public WizListPage
{
    Q_OBJECT
public:
    explicit WizSortingPage(FlowWizard *wizard);

    void resetPage() override;
    void addInfoToFlow() override;
    void infoToWizard() override;
    QString getSummary() override;

    // The default file types, "Name (*.a;*.b)" each, in resource order.
    static QStringList getAvailableFileTypes();
    // The folder name of a rule.
    static QString ruleName(const QVariant &rule);

    QComboBox *sortKindBox() const { return m_pKindBox; }

    QVector<QVariant> m_Results; // index = list row; the catch-all last
    bool m_bVisited = false;

protected slots:
    void addButtonClicked() override;
    void editButtonClicked() override;
    void removeButtonClicked() override;
    void listItemSelected(QListWidgetItem *current, QListWidgetItem *previous) override;

private:
    // A folder at x 375 under the last one, named, with a "Filter"
    // connection from `input`; gives the connection.
    DVCore::FlowObject addSortingFolder(const QString &name, const QString &input);

    QLabel *m_pHowLabel;
    QComboBox *m_pKindBox;
};

// Edits one notification.
class NotificationWizDialog : public QDialog
{
    Q_OBJECT
public:
    explicit NotificationWizDialog(QWidget *parent);
    bool isComplite() const;
    void setResults(const NotifResults &results);
    NotifResults getResults() const;

    QListWidget *folderList() const { return m_pFolderList; }
    QCheckBox *clientBox() const { return m_pClientBox; }
    QCheckBox *addressesBox() const { return m_pAddressesBox; }
    QLineEdit *addressEdit() const { return m_pAddressEdit; }
    QCheckBox *attachBox() const { return m_pAttachBox; }
    QPushButton *okButton() const { return m_pOkButton; }

public slots:
    void completeStateChanged();

private:
    QListWidget *m_pFolderList;
    QGroupBox *m_pWhatGroup;
    QGroupBox *m_pFoldersGroup;
    QLabel *m_pRecipientsLabel;
    QCheckBox *m_pClientBox;
    QCheckBox *m_pAddressesBox;
    QLineEdit *m_pAddressEdit;
    QLabel *m_pOptionsLabel;
    QCheckBox *m_pAttachBox;
    QPushButton *m_pOkButton;
    QPushButton *m_pCancelButton;
};

// E-mail notifications for files arriving in the sorting folders.
class WizNotificationPage : public WizListPage
{
    Q_OBJECT
public:
    explicit WizNotificationPage(FlowWizard *wizard);

    void addInfoToFlow() override;
    QString getSummary() override;
    static QString generateStringForDisplay(const NotifResults &results);

    QVector<NotifResults> m_Results; // index = list row

protected slots:
    void addButtonClicked() override;
    void editButtonClicked() override;
    void removeButtonClicked() override;
};

} // namespace Omvika

Q_DECLARE_METATYPE(Omvika::SortingTypesResults)
Q_DECLARE_METATYPE(Omvika::SortingPatternResults)
