/*
 * Builds a preferences dialog out of an XML layout: groups become tree rows that hold their own
 * property collections, and preferences become properties shown in the pane while their row is
 * selected. loadPreferencesLayout has to fill the rows before executeDialog shows them; a later
 * reading refreshes the preferences already there and adds new ones. Edits arrive in
 * preferenceChangedHandler, which writes designer values to the store at once and records the
 * earlier values, so Ok only forgets that record while Cancel plays it back.
 * getPreferencesXMLForSaroc walks the same rows and writes out the groups marked for Saroc.
 */
#include "designer/preferences/userpreferencesdialog.h"
#include "guilib/property/genericproperty.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "guilib/shell/configurationmanager.h"
#include "guilib/valuedialogs/dialogframe.h"
#include "core/environment/envmanager.h"
#include "core/environment/langsupport.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include <QDomDocument>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <algorithm>

using DVCore::XMLKey;
using DVCore::XMLValues;

// Outside any namespace, as the resource system needs it.
static void initPreferencesResources()
{
    Q_INIT_RESOURCE(userpreferences);
}

namespace Omvika {

namespace {

// Holds the group's shown, translated name and not an index. A name stored under another language
// therefore matches no row, and executeDialog falls back to the first one.
const QString kLastSelectedGroup = QStringLiteral("Workspace/UserPreferences/LastSelectedGroup");
const QString kInfoIcon = QStringLiteral(":/Resources/Preferences/img_Info.png");

// Both the reading in endElement and the writing in preferenceChangedHandler ask this before they
// touch the designer's store; a new path to the store has to ask it as well.
bool isPassword(const QString &type)
{
    return type == XMLValues::EDITORTYPE_PASSWORD;
}

// The server's attribute on a preference its start option holds on for
// the run (the text log with "-csv"); it names the option.
const QString kForcedBy = QStringLiteral("ForcedBy");

} // namespace

// The row holds its collection by value, and both m_CurrentGroup and the pane keep pointers into
// it, so a row must not be deleted while either still uses it. The affects word and the icon path
// are kept as text because the submit document writes them back.
UserPreferencesTreeWidgetItem::UserPreferencesTreeWidgetItem(QTreeWidget *tree, const QString &name,
                                                             const QString &toolTip,
                                                             const QString &affects,
                                                             const QString &iconPath)
    : QTreeWidgetItem(tree)
    , m_Affects(affects)
    , m_IconPath(iconPath)
    , m_Properties(QString())
{
    setText(0, name);
    setToolTip(0, toolTip);
    setIcon(0, QIcon(iconPath));
}

UserPreferencesDialog::UserPreferencesDialog(QWidget *parent)
    : QDialog(parent)
{
    // Has to run before the info icon is loaded below, since that pixmap is read from the resource
    // path.
    initPreferencesResources();
    setWindowTitle(tr("User preferences"));
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    m_GroupsTree = new QTreeWidget(splitter);
    m_GroupsTree->setColumnCount(1);
    m_GroupsTree->setRootIsDecorated(false);
    m_GroupsTree->setHeaderHidden(true);
    // The categories fill their side of the dialog, top to bottom.
    m_GroupsTree->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_PropertiesPane = new GuiLib::PropertiesExplorer(splitter);
    m_PropertiesPane->setFrameShape(m_GroupsTree->frameShape());
    m_PropertiesPane->setFrameShadow(m_GroupsTree->frameShadow());
    // The names are the designer's: read in full.
    m_PropertiesPane->setFitNames(true);
    m_PropertiesPane->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    splitter->addWidget(m_GroupsTree);
    splitter->addWidget(m_PropertiesPane);
    // All extra width goes to the preferences: with factors 0 and 100 the categories keep their
    // width when the dialog is enlarged.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 100);

    auto *bottom = new QHBoxLayout;
    m_InfoIcon = new QLabel(this);
    m_InfoIcon->setPixmap(QPixmap(kInfoIcon));
    m_NoticeLabel = new QLabel(tr("%1 restart is required").arg(serverName()), this);
    m_NoticeLabel->setWordWrap(true);
    // A label that wraps can shrink to a very narrow column; fifty average characters keep the
    // notice readable on few lines.
    m_NoticeLabel->setMinimumWidth(m_NoticeLabel->fontMetrics().averageCharWidth() * 50);
    auto *ok = new QPushButton(tr("Ok"), this);
    ok->setFocusPolicy(Qt::StrongFocus);
    ok->setObjectName(QStringLiteral("okButton"));
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    bottom->addWidget(m_InfoIcon);
    bottom->addWidget(m_NoticeLabel);
    bottom->addStretch();
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    // Hidden until showNotice; the restart text set above is only a starting value that each
    // notice replaces.
    m_InfoIcon->hide();
    m_NoticeLabel->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter);
    layout->addLayout(bottom);

    connect(m_GroupsTree, &QTreeWidget::itemSelectionChanged, this,
            &UserPreferencesDialog::itemSelectionChanged);
    connect(ok, &QPushButton::clicked, this, &UserPreferencesDialog::acceptDialog);
    connect(cancel, &QPushButton::clicked, this, &UserPreferencesDialog::rejectDialog);

    m_ServerPreferencesChanged = false;
    m_AppDataRootChanged = false;
    GuiLib::alignDialogToWindow(this, parent);
}

UserPreferencesDialog::~UserPreferencesDialog()
{
    // The pane lets go of the tree before the rows delete it.
    m_PropertiesPane->loadProperties(nullptr);
    // Orphans are in no row's collection, so deleting the rows does not reach them and they are
    // deleted here.
    GuiLib::deleteEachOnce(m_Orphans);
}

QString UserPreferencesDialog::serverName() const
{
    return DVCore::EnvManager::appServer08Name(DVCore::ProductCustom);
}

// The cast holds because startGroup puts only this type of row into the tree. A plain item added
// at the top level would break every caller that goes on to m_Properties.
QList<UserPreferencesTreeWidgetItem *> UserPreferencesDialog::groups() const
{
    QList<UserPreferencesTreeWidgetItem *> rows;
    for (int i = 0; i < m_GroupsTree->topLevelItemCount(); ++i)
        rows.append(static_cast<UserPreferencesTreeWidgetItem *>(m_GroupsTree->topLevelItem(i)));
    return rows;
}

// --- Reading a layout ------------------------------------------------------------------

void UserPreferencesDialog::loadPreferencesLayout(bool loadingDefaults, const QString &source,
                                                  bool isFile)
{
    // Stays set for the whole reading: endElement asks it whether the designer's store may
    // override the layout's text.
    m_LoadingDefaults = loadingDefaults;
    if (isFile) {
        // A file that cannot be opened or is not well-formed is skipped as a whole, because the
        // DOM must accept it before readLayout sees it. Text handed in directly has no such step,
        // so an error halfway leaves the preferences before it loaded.
        QFile file(source);
        QDomDocument document;
        if (file.open(QIODevice::ReadOnly) && document.setContent(&file))
            readLayout(document.toString(1));
    } else {
        QString text = source;
        // Line breaks in handed-in text may be written as a backslash followed by the letter n;
        // they become real line breaks before the parsing.
        text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        readLayout(text);
    }
    // Setting values during the reading can run the change reaction, so whatever it recorded or
    // flagged is dropped only after the reading. Otherwise Cancel would undo the load itself.
    // m_AppDataRootChanged is left alone here; executeDialog resets it.
    m_ValuesBeforeChange.clear();
    m_ServerPreferencesChanged = false;
}

void UserPreferencesDialog::readLayout(const QString &text)
{
    // No DTD and no outside entities are read; a malformed document ends
    // the reading at the error.
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            startElement(reader.name().toString(), reader.attributes());
            break;
        case QXmlStreamReader::EndElement:
            endElement(reader.name().toString());
            break;
        case QXmlStreamReader::Characters:
            characters(reader.text().toString());
            break;
        case QXmlStreamReader::EndDocument:
            endDocument();
            break;
        default:
            break;
        }
    }
}

// Refuses only elements marked for Windows; one marked with another platform passes.
bool UserPreferencesDialog::checkPlatformAttribute(const QXmlStreamAttributes &attributes)
{
    return attributes.value(XMLKey::UP_PLATFORM) != XMLValues::UP_PLATFORM_WINDOWS;
}

void UserPreferencesDialog::startElement(const QString &name,
                                         const QXmlStreamAttributes &attributes)
{
    if (name.compare(XMLKey::UP_GROUP, Qt::CaseInsensitive) == 0) {
        // Cleared before the platform check, so the preferences inside a refused group find no
        // current group and are skipped too, instead of landing in the group read before.
        m_CurrentGroup = nullptr;
        if (!checkPlatformAttribute(attributes))
            return;
        startGroup(attributes);
    } else if (name.compare(XMLKey::UP_USERPREFERENCE, Qt::CaseInsensitive) == 0) {
        if (!m_CurrentGroup)
            return;
        // With no current preference, the end tag of a refused element sets no value.
        m_CurrentPreference = nullptr;
        if (!checkPlatformAttribute(attributes))
            return;
        startPreference(attributes);
    }
    // Text is gathered afresh from here, which also drops the white space between elements. The
    // early returns above may leave old text behind, but endElement then has no preference to give
    // it to.
    m_Text.clear();
}

void UserPreferencesDialog::startGroup(const QXmlStreamAttributes &attributes)
{
    m_CurrentAffects = attributes.value(XMLKey::UP_AFFECTS).toString();
    const QString shown = Tamsel::LangSupport::Translate(
        QStringLiteral("PreferenceGroup"), attributes.value(XMLKey::UP_NAME).toString());
    // Groups are matched by their translated name, case included, so a second layout, or a second
    // group of the same name, adds to the row already there. That row keeps the affects word and
    // icon of its first reading, while preferences new to it take the affects word of the group
    // being read now.
    for (UserPreferencesTreeWidgetItem *row : groups()) {
        if (row->text(0) == shown) {
            m_CurrentGroup = &row->m_Properties;
            return;
        }
    }
    auto *row = new UserPreferencesTreeWidgetItem(
        m_GroupsTree, shown,
        Tamsel::LangSupport::Translate(QStringLiteral("PreferenceGroup"),
                                       attributes.value(XMLKey::UP_TOOLTIP).toString()),
        m_CurrentAffects, attributes.value(XMLKey::UP_ICON).toString());
    m_CurrentGroup = &row->m_Properties;
}

void UserPreferencesDialog::showForcedState(GuiLib::IProperty *preference, const QString &type,
                                            const QString &forcedBy)
{
    // Only an on/off preference is held on. Its own value stays the
    // operator's choice: shown greyed behind the note, kept as it is and
    // submitted unchanged.
    if (forcedBy.isEmpty() || type != XMLValues::EDITORTYPE_BOOL) {
        // Set even when nothing is forced, so that a note from an earlier reading does not outlive
        // it.
        preference->setLockedText(QString());
        return;
    }
    // Both texts go in through one call of arg, which fills the places in a single pass; a percent
    // sign with a digit inside the first text is therefore not taken for a place to fill.
    preference->setLockedText(
        tr("%1 (on: the server was started with %2)")
            .arg(Tamsel::LangSupport::Translate(QStringLiteral("PropertyEnums"), XMLValues::YES),
                 forcedBy));
}

void UserPreferencesDialog::startPreference(const QXmlStreamAttributes &attributes)
{
    const QString key = attributes.value(XMLKey::UP_QSETTINGSKEY).toString();
    const QString type = attributes.value(XMLKey::UP_TYPE).toString();
    // Each layout read says anew whether the server holds it on.
    const QString forcedBy = attributes.value(kForcedBy).toString();
    // The search may hand back the collection it was given, so a hit counts only if it is another
    // object. A preference already there keeps its editor, type and rules from the first reading;
    // only its forced state here, and its value at the end tag, are renewed.
    if (GuiLib::IProperty *existing = GuiLib::IProperty::findProperty(m_CurrentGroup, key);
        existing && existing != m_CurrentGroup) {
        m_CurrentPreference = existing;
        showForcedState(existing, m_PreferenceAttributes.value(existing).type, forcedBy);
        return;
    }
    const QString editor = attributes.value(XMLKey::UP_EDITOR).toString();
    GuiLib::GenericProperty *preference = GuiLib::IProperty::createProperty(
        editor, type, QVariant(), attributes.value(XMLKey::UP_NAME).toString(), key,
        attributes.value(XMLKey::UP_TOOLTIP).toString(), QString(), this);
    preference->setReceiver(this, SLOT(preferenceChangedHandler()), false);
    m_CurrentPreference = preference;

    if (isPassword(type))
        preference->setSubType(XMLValues::EDITOR_INLINE);
    if (key == XMLValues::UP_PR_FTPCONNECTIONS)
        preference->setSubType(XMLValues::EDITOR_AUTOMATIC);
    if (key == XMLValues::UP_UI_LANGUAGE || key == XMLValues::UP_PR_LANGUAGEENVIRONMENT)
        preference->setSubType(XMLValues::EDITOR_INLINE);

    const QString requiresNotEmpty = attributes.value(XMLKey::UP_REQUIRESNOTEMPTY).toString();
    // Kept beside the property and looked up by its pointer for the rules, the change reaction and
    // the submit document. The braces fill the struct by position, so their order must match its
    // declaration.
    m_PreferenceAttributes.insert(preference,
                                  {type, editor,
                                   attributes.value(XMLKey::UP_REQUIRESSAROCRESTART).toString(),
                                   m_CurrentAffects, requiresNotEmpty});

    const QString dependency = attributes.value(XMLKey::DEPENDENCY).toString();
    const QString dependencyValue = attributes.value(XMLKey::DEPENDENCYVALUE).toString();
    // Both attributes are needed; with only one of them the preference is added as an independent
    // one. The master is looked up at this moment and in the current group alone, so the layout
    // has to list it before its dependents. A master that is absent, or is not itself a property
    // group, makes the preference an orphan.
    if (!dependency.isEmpty() && !dependencyValue.isEmpty()) {
        preference->setDependent(true);
        preference->setDependencyCondition(XMLValues::CONDITION_EQUALS);
        preference->setDependencyValue(dependencyValue);
        auto *master = qobject_cast<GuiLib::IPropertyGroup *>(
            GuiLib::IProperty::findProperty(m_CurrentGroup, dependency));
        if (master && master != m_CurrentGroup)
            master->addProperty(preference);
        else
            m_Orphans.append(preference); // never shown, submitted or found
    } else {
        static_cast<GuiLib::IPropertyGroup *>(m_CurrentGroup)->addProperty(preference);
    }
    // Maps this preference's key to the keys that must be filled while it is on, separated by
    // semicolons; checkDependencies splits them.
    if (!requiresNotEmpty.isEmpty())
        m_RequiredNotEmpty.insert(key, requiresNotEmpty);
    showForcedState(preference, type, forcedBy);
}

void UserPreferencesDialog::characters(const QString &text)
{
    // Appended and not assigned, because the reader may deliver one element's text in several
    // pieces, for instance around a CDATA section.
    m_Text += text;
}

void UserPreferencesDialog::endElement(const QString &name)
{
    if (name.compare(XMLKey::UP_USERPREFERENCE, Qt::CaseInsensitive) != 0 || !m_CurrentPreference)
        return;
    GuiLib::IProperty *preference = m_CurrentPreference;
    const QString key = preference->tag();
    // The layout's text is the value unless defaults are being loaded for a preference that
    // affects the designer. In that case a stored value wins and the text serves as the fallback.
    QVariant value = m_Text;
    // A password never comes from (or goes to) the designer's store.
    if (m_LoadingDefaults && propertyAffects(preference, XMLValues::OMVIKA)
        && !isPassword(m_PreferenceAttributes.value(preference).type))
        value = ConfigurationManager::getValue(key, m_Text);
    preference->setValue(value, m_LoadingDefaults, false);
    // This map receives the layout's own text, also when the value set above came from the store.
    ConfigurationManager::m_PreferenceValues.insert(key, m_Text);
    // A "UserPreference" after its end tag is read without a current one.
    m_CurrentPreference = nullptr;
}

// --- Rules -------------------------------------------------------------------------

bool UserPreferencesDialog::propertyAffects(GuiLib::IProperty *preference, const QString &word) const
{
    // Looks for the word inside the affects text, so one preference can name several targets. A
    // property without recorded attributes gets an empty text and affects none.
    return m_PreferenceAttributes.value(preference).affects.contains(word);
}

GuiLib::IProperty *UserPreferencesDialog::findProperty(const QString &key) const
{
    if (key.isEmpty())
        return nullptr;
    // Rows are searched from the top, so if two groups hold the same key, the upper one answers.
    for (UserPreferencesTreeWidgetItem *row : groups()) {
        GuiLib::IProperty *found = GuiLib::IProperty::findProperty(
            const_cast<GuiLib::PropertyCollection *>(&row->m_Properties), key);
        if (found && found != &row->m_Properties)
            return found;
    }
    return nullptr;
}

// Returns the shown names of preferences that are empty though another one, switched on, needs
// them. An empty list means that nothing is missing.
QStringList UserPreferencesDialog::checkDependencies() const
{
    QStringList missing;
    for (auto it = m_RequiredNotEmpty.cbegin(); it != m_RequiredNotEmpty.cend(); ++it) {
        GuiLib::IProperty *preference = findProperty(it.key());
        if (!preference)
            continue;
        const QString value = preference->value().toString();
        // Only these two values count as off. Anything else, an empty value included, puts the
        // requirements in force.
        if (value == QLatin1String("0") || value == XMLValues::NO)
            continue;
        // With "a;b;" the split gives three keys, the last one empty; findProperty answers null
        // for it, so a trailing semicolon does no harm. Keys that are not in the dialog are passed
        // over in the same way. A name needed by two preferences is listed once.
        const QStringList keys = it.value().split(QLatin1Char(';'));
        for (const QString &key : keys) {
            GuiLib::IProperty *required = findProperty(key);
            if (required && required->value().toString().isEmpty()
                && !missing.contains(required->name()))
                missing.append(required->name());
        }
    }
    return missing;
}

// --- Reactions ---------------------------------------------------------------------

void UserPreferencesDialog::preferenceChangedHandler()
{
    // The changed preference is known only through sender(), so this has to be reached by a
    // signal; a plain call finds no sender and returns.
    auto *preference = qobject_cast<GuiLib::IProperty *>(sender());
    if (!preference)
        return;
    const Attributes attributes = m_PreferenceAttributes.value(preference);
    const QString key = preference->tag();
    // Written at each change and not on Ok, which is why rejectDialog has to write the earlier
    // values back.
    if (propertyAffects(preference, XMLValues::OMVIKA) && !isPassword(attributes.type))
        ConfigurationManager::setValue(key, preference->value());
    const bool differs = preference->value() != preference->prevValue();
    // Only the first change is recorded: going from 5 to 6 and then to 7 keeps 5, the value Cancel
    // must return to. Overwriting the entry would bring back 6.
    if (differs && !m_ValuesBeforeChange.contains(preference))
        m_ValuesBeforeChange.insert(preference, preference->prevValue());
    if (propertyAffects(preference, XMLValues::SAROC))
        m_ServerPreferencesChanged = true;
    // Checked over all groups at each change, since any edit can switch a requirement on or fill
    // one. There is a single notice label, and missing values take it before the restart notice.
    const QStringList missing = checkDependencies();
    if (missing.isEmpty()) {
        hideNotice();
        // Changes made while the dialog is not yet on screen, such as those of a layout being
        // loaded, raise no restart notice.
        if (attributes.requiresRestart.compare(XMLValues::YES, Qt::CaseInsensitive) == 0
            && isVisible() && differs)
            showNotice(tr("%1 restart is required").arg(serverName()));
    } else {
        showNotice(tr("The following preferences should be filled:")
                   + missing.join(QStringLiteral(", ")));
    }
    if (key == XMLValues::UP_AD_APPDATAROOT)
        m_AppDataRootChanged = true;
}

void UserPreferencesDialog::hideNotice()
{
    m_InfoIcon->hide();
    m_NoticeLabel->hide();
}

void UserPreferencesDialog::showNotice(const QString &text)
{
    m_NoticeLabel->setText(text);
    m_InfoIcon->show();
    m_NoticeLabel->show();
}

int UserPreferencesDialog::executeDialog()
{
    m_ServerPreferencesChanged = false;
    m_AppDataRootChanged = false;
    const QList<UserPreferencesTreeWidgetItem *> rows = groups();
    const QString last =
        ConfigurationManager::getValue(kLastSelectedGroup,
                                       rows.isEmpty() ? QString() : rows.first()->text(0))
            .toString();
    if (!rows.isEmpty()) {
        UserPreferencesTreeWidgetItem *chosen = rows.first();
        // The first row is the fallback and needs no test, so the loop ends at index 1. With rows
        // General, Server, Paths and "server" stored, index 2 fails and index 1 matches; with an
        // unknown name, General stays chosen.
        for (qsizetype i = rows.size() - 1; i >= 1; --i) {
            if (rows.at(i)->text(0).compare(last, Qt::CaseInsensitive) == 0) {
                chosen = rows.at(i);
                break;
            }
        }
        m_GroupsTree->setCurrentItem(chosen);
        // Needed besides the selection: closing the dialog empties the pane but leaves the row
        // current, so on the next opening setCurrentItem may change nothing and
        // itemSelectionChanged would not run.
        m_PropertiesPane->loadProperties(&chosen->m_Properties);
    }
    // Values can be missing from the start, before any edit has run the change reaction.
    const QStringList missing = checkDependencies();
    if (!missing.isEmpty())
        showNotice(tr("The following preferences should be filled:\n")
                   + missing.join(QStringLiteral(", ")));
    return exec() == QDialog::Accepted ? 1 : 0;
}

void UserPreferencesDialog::showEvent(QShowEvent *event)
{
    // However it is opened, it opens sized for what it shows.
    fitToContents();
    QDialog::showEvent(event);
}

void UserPreferencesDialog::fitToContents()
{
    // Without rows nothing is measured and m_Fitted stays as it is, so the first opening that has
    // rows still counts as the first.
    const QList<UserPreferencesTreeWidgetItem *> rows = groups();
    if (rows.isEmpty())
        return;
    // The categories: every row in view, the widest in full.
    const int frame = 2 * m_GroupsTree->frameWidth();
    int rowsHeight = 0;
    int rowsWidth = 0;
    for (UserPreferencesTreeWidgetItem *row : rows) {
        const QSize hint = m_GroupsTree->sizeHintForIndex(m_GroupsTree->indexFromItem(row));
        rowsHeight += hint.height();
        rowsWidth = std::max(rowsWidth, hint.width());
    }
    const int average = fontMetrics().averageCharWidth();
    // Two hints of 80 by 20 and 120 by 20, with a frame of 2 in all and an average character of 7,
    // give a minimum of 136 by 42.
    m_GroupsTree->setMinimumSize(rowsWidth + frame + 2 * average, rowsHeight + frame);

    // The preferences: the longest name of all categories, read by loading
    // each in turn, and what was shown shown again.
    GuiLib::IProperty *shown = m_PropertiesPane->explorerModel()->root();
    int names = 0;
    for (UserPreferencesTreeWidgetItem *row : rows) {
        m_PropertiesPane->loadProperties(&row->m_Properties);
        // Dependent preferences sit below their masters; expanding brings their names into the
        // measurement.
        m_PropertiesPane->expandAll();
        names = std::max(names, m_PropertiesPane->namesWidth());
    }
    m_PropertiesPane->loadProperties(shown);
    // The minimum is the larger of one and a half times the names and names plus values. With
    // values at 140, names of 200 give 340 (300 against 340), and names of 300 give 450 (450
    // against 440), before the frame and scroll bar are added.
    const int values = average * GuiLib::PropertiesExplorer::kValueChars;
    const int paneFrame = 2 * m_PropertiesPane->frameWidth()
                          + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_PropertiesPane);
    // The name column takes up to two thirds of the pane.
    m_PropertiesPane->setMinimumWidth(std::max(names * 3 / 2, names + values) + paneFrame);

    // The first opening takes the size that fits; later ones keep the
    // user's size, grown where the minimums now need more.
    QSize size = m_Fitted ? this->size().expandedTo(minimumSizeHint()) : sizeHint().expandedTo(minimumSizeHint());
    // Comes last among the size steps, so the screen's free area wins over both the hint and the
    // user's earlier size.
    if (const QScreen *screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
    // Placed only on the first opening; afterwards the dialog stays where the user moved it.
    if (!m_Fitted)
        GuiLib::alignDialogToWindow(this, parentWidget());
    m_Fitted = true;
}

void UserPreferencesDialog::itemSelectionChanged()
{
    const QList<QTreeWidgetItem *> selected = m_GroupsTree->selectedItems();
    // While a selection is cleared there is no row to show, so the pane keeps its content and the
    // stored name stays.
    if (selected.size() != 1)
        return;
    auto *row = static_cast<UserPreferencesTreeWidgetItem *>(selected.first());
    m_PropertiesPane->loadProperties(&row->m_Properties);
    // Remembered as soon as the row is selected, whether the dialog later ends with Ok or Cancel.
    ConfigurationManager::setValue(kLastSelectedGroup, row->text(0));
}

void UserPreferencesDialog::acceptDialog()
{
    // The values are already in the properties, so accepting only drops the record that a later
    // Cancel would otherwise play back.
    m_ValuesBeforeChange.clear();
    hideNotice();
    m_PropertiesPane->loadProperties(nullptr);
    accept();
}

void UserPreferencesDialog::rejectDialog()
{
    // Each value goes back through the change reaction, which writes the
    // designer's values into its store again.
    const QMap<GuiLib::IProperty *, QVariant> recorded = m_ValuesBeforeChange;
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it)
        it.key()->setValue(it.value(), false, false);
    m_PropertiesPane->loadProperties(nullptr);
    m_ValuesBeforeChange.clear();
    hideNotice();
    // Calls the base class by name; the dialog's own reject() leads back here and would never end.
    QDialog::reject();
}

// Escape and the window's close button end in reject(), so this override makes them restore the
// values just as the Cancel button does.
void UserPreferencesDialog::reject()
{
    rejectDialog();
}

// --- The submit document -------------------------------------------------------------

void UserPreferencesDialog::addPrefAttribute(QDomDocument &document, QDomElement &group,
                                             GuiLib::IProperty *preference)
{
    // Writes one preference with the attributes its layout gave it and its present value as a text
    // node, which the document escapes on output if it holds markup characters.
    const Attributes attributes = m_PreferenceAttributes.value(preference);
    QDomElement element = document.createElement(XMLKey::UP_USERPREFERENCE);
    element.setAttribute(XMLKey::UP_NAME, preference->name());
    element.setAttribute(XMLKey::UP_QSETTINGSKEY, preference->tag());
    element.setAttribute(XMLKey::UP_TYPE, attributes.type);
    element.setAttribute(XMLKey::UP_EDITOR, attributes.editor);
    element.setAttribute(XMLKey::UP_REQUIRESSAROCRESTART, attributes.requiresRestart);
    element.setAttribute(XMLKey::UP_REQUIRESNOTEMPTY, attributes.requiresNotEmpty);
    element.appendChild(document.createTextNode(preference->value().toString()));
    group.appendChild(element);
}

QString UserPreferencesDialog::getPreferencesXMLForSaroc()
{
    QDomDocument document;
    QDomElement root = document.createElement(XMLKey::UP_USERPREFERENCES);
    document.appendChild(root);
    for (UserPreferencesTreeWidgetItem *row : groups()) {
        // The whole group is chosen by the row's affects text; its preferences are not tested one
        // by one.
        if (!row->m_Affects.contains(XMLValues::SAROC))
            continue;
        QDomElement group = document.createElement(XMLKey::UP_GROUP);
        group.setAttribute(XMLKey::UP_NAME, row->text(0));
        group.setAttribute(XMLKey::UP_AFFECTS, row->m_Affects);
        group.setAttribute(XMLKey::UP_ICON, row->m_IconPath);
        root.appendChild(group);
        for (int i = 0; i < row->m_Properties.propertyCount(false); ++i) {
            GuiLib::IProperty *preference = row->m_Properties.propertyAt(i, false);
            addPrefAttribute(document, group, preference);
            // Dependents were added to their master and not to the group, so they are fetched
            // through it. They are written right after it as its siblings, which makes the
            // document flat: a master with two dependents gives three elements in a row.
            auto *master = qobject_cast<GuiLib::IPropertyGroup *>(preference);
            if (!master)
                continue;
            for (int j = 0; j < master->propertyCount(true); ++j)
                addPrefAttribute(document, group, master->propertyAt(j, true));
        }
    }
    return document.toString(1);
}

} // namespace Omvika
