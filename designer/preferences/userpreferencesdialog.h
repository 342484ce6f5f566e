#pragma once
#include "guilib/property/ipropertyparent.h"
#include "guilib/property/propertycollection.h"
#include <QDialog>
#include <QMap>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QVariant>

class QDomDocument;
class QDomElement;
class QLabel;
class QTreeWidget;
class QXmlStreamAttributes;

namespace GuiLib {
class IProperty;
class PropertiesExplorer;
} // namespace GuiLib

namespace Omvika {

// One preference group of the groups list: its shown name, tool tip and
// icon in column 0, the Affects value of the layout element that made it,
// and the group's preferences, owned by the row.
class UserPreferencesTreeWidgetItem : public QTreeWidgetItem
{
public:
    UserPreferencesTreeWidgetItem(QTreeWidget *tree, const QString &name, const QString &toolTip,
                                  const QString &affects, const QString &iconPath);

    QString m_Affects;
    QString m_IconPath;
    GuiLib::PropertyCollection m_Properties;
};

// The designer's one window for the preferences of the designer and the
// server. Preferences layout documents (the designer's built-in layout,
// then the server's settings document) add groups and preferences and set
// their values; groups and preferences are never removed. A preference
// whose group affects the designer ("Omvika") is written to the designer's
// settings store the moment it changes; a change of one that affects the
// server ("Saroc") raises m_ServerPreferencesChanged, and the caller sends
// getPreferencesXMLForSaroc() after an accepted dialog. Cancel, Escape and
// the close box put back the values held before the first change. Password
// preferences never reach the designer's store: the server sends a
// placeholder, which goes back unchanged unless the user types a new one.
// GUI thread only; one dialog per designer process.
class UserPreferencesDialog : public QDialog, public IPropertyParent
{
    Q_OBJECT
public:
    explicit UserPreferencesDialog(QWidget *parent = nullptr);
    ~UserPreferencesDialog() override;

    // Reads one layout document: `source` is its text (each backslash
    // followed by "n" read as a line break) or, with `isFile`, the path of
    // a file. A malformed document stops at the error; what was read
    // before stays. Afterwards no change is recorded and
    // m_ServerPreferencesChanged is false.
    void loadPreferencesLayout(bool loadingDefaults, const QString &source, bool isFile);
    // The built-in layout: ten groups and the preferences the designer
    // knows, with their defaults.
    static QString getDefaultPreferences();
    // The submit document: every group that affects the server with its
    // preferences and the dependents that apply.
    QString getPreferencesXMLForSaroc();
    void addPrefAttribute(QDomDocument &document, QDomElement &group, GuiLib::IProperty *preference);
    // The Affects value recorded for the preference contains `word`.
    bool propertyAffects(GuiLib::IProperty *preference, const QString &word) const;
    // The first preference with the settings key, groups in list order.
    GuiLib::IProperty *findProperty(const QString &key) const;
    // The names of empty preferences that preferences which are on require.
    QStringList checkDependencies() const;
    // False exactly when "Platform" is "Windows".
    static bool checkPlatformAttribute(const QXmlStreamAttributes &attributes);

    QTreeWidget *groupsTree() const { return m_GroupsTree; }
    GuiLib::PropertiesExplorer *propertiesPane() const { return m_PropertiesPane; }
    QLabel *noticeLabel() const { return m_NoticeLabel; }
    QLabel *infoIcon() const { return m_InfoIcon; }
    // Preferences changed since the last load, Ok or Cancel.
    int recordedChanges() const { return int(m_ValuesBeforeChange.size()); }

    // IPropertyParent
    QString getXMLData() const override { return {}; }
    QWidget *parentWidget() override { return this; }
    bool isValid(const QString &, QString &) const override { return true; }
    QString itemType() const override { return QStringLiteral("UserPreferences"); }
    QString getExtraProperty(const QString &, const QString &) const override { return {}; }
    QStringList getPluginData(const QString &, const QString &, const QString &) override
    {
        return {};
    }
    QString getLocalizedPresetName() const override { return {}; }

    bool m_ServerPreferencesChanged = false;
    bool m_AppDataRootChanged = false;

public slots:
    // Shows the dialog modally: 1 when accepted with Ok, 0 otherwise.
    int executeDialog();

protected slots:
    void itemSelectionChanged();
    void acceptDialog();
    void rejectDialog();
    void preferenceChangedHandler();

protected:
    // Escape and the close box act as Cancel.
    void reject() override;
    void showEvent(QShowEvent *event) override;

private:
    // The reader's steps, called for each part of a layout document.
    void startElement(const QString &name, const QXmlStreamAttributes &attributes);
    void endElement(const QString &name);
    void characters(const QString &text);
    void endDocument() {}
    void startGroup(const QXmlStreamAttributes &attributes);
    void startPreference(const QXmlStreamAttributes &attributes);
    // A preference the server holds on for its run (`forcedBy`, its start
    // option, not empty) is shown on and greyed with a note; its value
    // stays the operator's. An empty `forcedBy` shows the value again.
    void showForcedState(GuiLib::IProperty *preference, const QString &type, const QString &forcedBy);
    void readLayout(const QString &text);
    QString serverName() const;
    void hideNotice();
    // Sizes the dialog for what it shows: every category in view without
    // scrolling, the longest name of any category's preferences in full,
    // and room for its values; from the style and the font, within the
    // screen.
    void fitToContents();
    void showNotice(const QString &text);
    QList<UserPreferencesTreeWidgetItem *> groups() const;

    // The recorded attributes of a preference.
    struct Attributes
    {
        QString type;
        QString editor;
        QString requiresRestart;
        QString affects;
        QString requiresNotEmpty;
    };

    QTreeWidget *m_GroupsTree = nullptr;
    GuiLib::PropertiesExplorer *m_PropertiesPane = nullptr;
    bool m_Fitted = false; // sized for its contents once
    GuiLib::IProperty *m_CurrentGroup = nullptr;
    GuiLib::IProperty *m_CurrentPreference = nullptr;
    QString m_Text;
    QMap<GuiLib::IProperty *, QVariant> m_ValuesBeforeChange;
    QMap<GuiLib::IProperty *, Attributes> m_PreferenceAttributes;
    QMap<QString, QString> m_RequiredNotEmpty;
    bool m_LoadingDefaults = false;
    QString m_CurrentAffects;
    QLabel *m_InfoIcon = nullptr;
    QLabel *m_NoticeLabel = nullptr;
    // Preferences made by a layout that found no master for them: never
    // shown or submitted, deleted with the dialog.
    QList<GuiLib::IProperty *> m_Orphans;
};

} // namespace Omvika
