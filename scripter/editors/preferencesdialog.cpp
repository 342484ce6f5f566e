/*
 * Lets the user edit syntax styles, editing options and the language, and writes them to Config
 * only in save(). The styles are held in m_styles, while the selected element is edited as a copy
 * in m_edited; m_currentElement names that copy, and storeCurrent() puts it back when another
 * element is chosen or the dialog is saved. Call reInit() before each showing, because it loads
 * the current settings and drops edits left from an earlier session. Control signals also fire
 * while values are being loaded, so several methods depend on the order of their steps.
 */
#include "scripter/editors/preferencesdialog.h"
#include "core/environment/envmanager.h"
#include "core/environment/langsupport.h"
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace Scripter {

PreferencesDialog::PreferencesDialog(QWidget *parent) : QDialog(parent)
{
    // The color dialog and the warning box are called through members, so the rest of the class
    // does not depend on these modal dialogs directly.
    m_chooser = [](const QColor &initial, QWidget *owner) {
        return QColorDialog::getColor(initial, owner);
    };
    m_warner = [](QWidget *owner, const QString &title, const QString &text) {
        QMessageBox::warning(owner, title, text, QMessageBox::Ok);
    };
    setupUi();
}

void PreferencesDialog::setupUi()
{
    setWindowTitle(tr("Preferences"));
    setModal(true);
    m_pOk = new QPushButton(tr("&Ok"), this);
    m_pCancel = new QPushButton(tr("&Cancel"), this);
    m_pTabs = new QTabWidget(this);

    // Syntax highlighting.
    auto *syntax = new QWidget(m_pTabs);
    auto *syntaxLayout = new QGridLayout(syntax);
    m_pFamily = new QComboBox(syntax);
    m_pFamily->setEditable(true);
    m_pFamily->addItems(QFontDatabase::families(QFontDatabase::Any));
    m_pElements = new QListWidget(syntax);
    m_pSize = new QSpinBox(syntax);
    // The spin box clamps to this range, so a point size set through it always lies between 6 and
    // 24.
    m_pSize->setRange(6, 24);
    m_pBold = new QCheckBox(tr("Bold"), syntax);
    m_pItalic = new QCheckBox(tr("Italic"), syntax);
    m_pUnderline = new QCheckBox(tr("Underline"), syntax);
    m_pColor = new QToolButton(syntax);
    m_pPreview = new QLineEdit(tr("Some Text"), syntax);
    m_pPreview->setMinimumHeight(40);
    auto *familyLabel = new QLabel(tr("Family"), syntax);
    familyLabel->setBuddy(m_pFamily);
    auto *sizeLabel = new QLabel(tr("Size"), syntax);
    sizeLabel->setBuddy(m_pSize);
    auto *elementLabel = new QLabel(tr("Element"), syntax);
    elementLabel->setBuddy(m_pElements);
    auto *colorLabel = new QLabel(tr("Change color"), syntax);
    colorLabel->setBuddy(m_pColor);
    auto *previewLabel = new QLabel(tr("Preview"), syntax);
    previewLabel->setBuddy(m_pPreview);
    syntaxLayout->addWidget(familyLabel, 0, 0);
    syntaxLayout->addWidget(m_pFamily, 1, 0);
    syntaxLayout->addWidget(sizeLabel, 0, 1);
    syntaxLayout->addWidget(m_pSize, 1, 1);
    syntaxLayout->addWidget(elementLabel, 2, 0);
    syntaxLayout->addWidget(m_pElements, 3, 0);
    auto *attributes = new QVBoxLayout();
    attributes->addWidget(m_pBold);
    attributes->addWidget(m_pItalic);
    attributes->addWidget(m_pUnderline);
    attributes->addStretch();
    attributes->addWidget(colorLabel);
    attributes->addWidget(m_pColor);
    // Spans rows 2 and 3 of the second column, so the attributes stand beside both the element
    // label and its list.
    syntaxLayout->addLayout(attributes, 2, 1, 2, 1);
    syntaxLayout->addWidget(previewLabel, 4, 0, 1, 2);
    syntaxLayout->addWidget(m_pPreview, 5, 0, 1, 2);
    setTabOrder(m_pElements, m_pPreview);
    setTabOrder(m_pPreview, m_pFamily);
    setTabOrder(m_pFamily, m_pSize);
    setTabOrder(m_pSize, m_pBold);
    setTabOrder(m_pBold, m_pItalic);
    setTabOrder(m_pItalic, m_pUnderline);

    // Editing.
    auto *editing = new QWidget(m_pTabs);
    m_pEditingLayout = new QGridLayout(editing);
    m_pOptions = new QGroupBox(tr("Options"), editing);
    auto *optionsLayout = new QVBoxLayout(m_pOptions);
    m_pWordWrap = new QCheckBox(tr("Word wrap"), m_pOptions);
    m_pCompletion = new QCheckBox(tr("Completion"), m_pOptions);
    m_pParen = new QCheckBox(tr("Parentheses matching"), m_pOptions);
    optionsLayout->addWidget(m_pWordWrap);
    optionsLayout->addWidget(m_pCompletion);
    optionsLayout->addWidget(m_pParen);
    m_pIndentation = new QGroupBox(tr("Indentation"), editing);
    auto *indentLayout = new QGridLayout(m_pIndentation);
    m_pTabSize = new QSpinBox(m_pIndentation);
    m_pTabSize->setMinimum(1);
    // The values set here and below are only starting values; reInit() replaces them with the
    // configured ones.
    m_pTabSize->setValue(4);
    m_pIndentSize = new QSpinBox(m_pIndentation);
    m_pIndentSize->setMinimum(1);
    m_pIndentSize->setValue(4);
    m_pKeepTabs = new QCheckBox(tr("Keep tabs"), m_pIndentation);
    m_pKeepTabs->setChecked(true);
    m_pAutoIndent = new QCheckBox(tr("Auto indent"), m_pIndentation);
    m_pAutoIndent->setChecked(true);
    indentLayout->addWidget(new QLabel(tr("Tab size"), m_pIndentation), 0, 0);
    indentLayout->addWidget(m_pTabSize, 0, 1);
    indentLayout->addWidget(new QLabel(tr("Indent size"), m_pIndentation), 1, 0);
    indentLayout->addWidget(m_pIndentSize, 1, 1);
    indentLayout->addWidget(m_pKeepTabs, 2, 0, 1, 2);
    indentLayout->addWidget(m_pAutoIndent, 3, 0, 1, 2);
    m_pEditingLayout->addWidget(m_pOptions, 0, 0);
    m_pEditingLayout->addWidget(m_pIndentation, 0, 1);
    // The expanding row takes up the spare height and keeps both groups at the top of the page.
    m_pEditingLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 0, 1, 2);
    setTabOrder(m_pWordWrap, m_pCompletion);
    setTabOrder(m_pCompletion, m_pParen);

    // Language.
    auto *language = new QWidget(m_pTabs);
    auto *languageLayout = new QGridLayout(language);
    m_pLanguage = new QComboBox(language);
    m_pLanguage->addItems(Tamsel::LangSupport::getAvailableLanguages());
    languageLayout->addWidget(new QLabel(tr("Language"), language), 0, 0);
    languageLayout->addWidget(m_pLanguage, 0, 1);
    languageLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 0, 1, 2);
    // Connected after the languages are added, because filling an empty combo box selects its
    // first entry and would emit this signal.
    connect(m_pLanguage, &QComboBox::currentIndexChanged, this, &PreferencesDialog::languageChanged);

    m_pTabs->addTab(syntax, tr("Syntax highlighting"));
    m_pTabs->addTab(editing, tr("Editing"));
    m_pTabs->addTab(language, tr("Language"));

    // The list is filled before its signal is connected further down, and the style controls are
    // connected only once all of them exist, since the handlers use several of them.
    fillElements();
    connect(m_pSize, &QSpinBox::valueChanged, this, &PreferencesDialog::sizeChanged);
    connect(m_pBold, &QCheckBox::toggled, this, &PreferencesDialog::boldChanged);
    connect(m_pItalic, &QCheckBox::toggled, this, &PreferencesDialog::italicChanged);
    connect(m_pUnderline, &QCheckBox::toggled, this, &PreferencesDialog::underlineChanged);
    connect(m_pColor, &QToolButton::clicked, this, &PreferencesDialog::colorClicked);
    connect(m_pFamily, &QComboBox::textActivated, this, &PreferencesDialog::familyChanged);
    connect(m_pFamily, &QComboBox::editTextChanged, this, &PreferencesDialog::familyChanged);
    connect(m_pElements, &QListWidget::currentTextChanged, this, &PreferencesDialog::elementChanged);
    // This already triggers elementChanged(), but m_styles is still empty, so the call returns
    // without loading anything. No element is current until reInit() has read the styles.
    if (m_pElements->count() > 0)
        m_pElements->setCurrentRow(0);
    m_currentElement.clear();

    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(m_pOk);
    buttons->addWidget(m_pCancel);
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pTabs);
    layout->addStretch();
    layout->addLayout(buttons);
    // Taken after the layout is complete so that the hint covers all pages and buttons. Equal
    // minimum and maximum sizes make the dialog fixed in size.
    const QSize size = minimumSizeHint() + QSize(0, 50);
    setMinimumSize(size);
    setMaximumSize(size);
}

// Rebuilds the list with its signals blocked; otherwise clearing and refilling it could call
// elementChanged() halfway through.
void PreferencesDialog::fillElements()
{
    const QSignalBlocker blocker(m_pElements);
    m_pElements->clear();
    for (const QString &name : Config::getStyleNames()) {
        // The untranslated name is kept for the look-up.
        auto *item = new QListWidgetItem(
            Tamsel::LangSupport::Translate(QStringLiteral("PreferencesBase"), name), m_pElements);
        item->setData(Qt::UserRole, name);
    }
}

// Puts the edited copy back into the style map and forgets its name, so a second call does
// nothing. The empty name also tells the family and size handlers that no element is being edited.
void PreferencesDialog::storeCurrent()
{
    if (m_currentElement.isEmpty())
        return;
    m_styles.insert(m_currentElement, m_edited);
    m_currentElement.clear();
}

// Loads everything from Config again. The styles must be read before elementChanged() is called,
// as it looks the element up in them.
void PreferencesDialog::reInit(const QString &script)
{
    Q_UNUSED(script);
    m_loading = true;
    m_styles = Config::readStyles();
    // Drops the edits of an earlier, cancelled session. With the old name still set,
    // storeCurrent() would write the old copy over the styles just read.
    m_currentElement.clear();
    fillElements();
    // Passes the untranslated name directly, so the controls are loaded even if the list has no
    // matching row. Selecting the row below may load the same style a second time, which changes
    // nothing.
    elementChanged(Config::kCommentStyle);
    for (int row = 0; row < m_pElements->count(); ++row) {
        if (m_pElements->item(row)->data(Qt::UserRole).toString() == Config::kCommentStyle) {
            m_pElements->setCurrentRow(row);
            break;
        }
    }
    m_pWordWrap->setChecked(Config::wordWrap());
    m_pCompletion->setChecked(Config::completion());
    m_pParen->setChecked(Config::parenMatching());
    m_pIndentSize->setValue(Config::indentIndentSize());
    m_pKeepTabs->setChecked(Config::indentKeepTabs());
    m_pAutoIndent->setChecked(Config::indentAutoIndent());
    m_pTabSize->setValue(Config::indentTabSize());
    // findText() returns -1 for a configured language that is not in the list, which leaves the
    // combo box without a selection. m_loading keeps this change from showing the restart warning.
    m_pLanguage->setCurrentIndex(m_pLanguage->findText(Config::language(), Qt::MatchExactly | Qt::MatchCaseSensitive));
    m_loading = false;
}

// Stores the element edited so far, then loads the new one into the controls. It accepts the
// translated text sent by the list as well as the untranslated name passed by reInit(). For an
// unknown name, such as the empty text of a list without a current row, it stops with no element
// current.
void PreferencesDialog::elementChanged(const QString &element)
{
    storeCurrent();
    // The list shows translated names; look the item's own name up.
    QString name = element;
    // Reading the name from the current item also keeps apart two elements whose translations are
    // the same.
    if (QListWidgetItem *item = m_pElements->currentItem(); item && item->text() == element)
        name = item->data(Qt::UserRole).toString();
    if (!m_styles.contains(name))
        return;
    m_edited = m_styles.value(name);
    // A separate copy is needed because each setter below may fire a handler that writes to
    // m_edited.
    const QFont font = m_edited.font;
    m_pFamily->setEditText(font.family());
    m_pSize->setValue(font.pointSize());
    m_pBold->setChecked(font.weight() > QFont::Normal);
    m_pItalic->setChecked(font.style() != QFont::StyleNormal);
    m_pUnderline->setChecked(font.underline());
    setColorPixmap(m_edited.color);
    // Set only after the controls are loaded. If it were set earlier, loading the standard style
    // would run the family and size handlers as if the user had made a change, and they could
    // alter other styles.
    m_currentElement = name;
    updatePreview();
}

// Changing the standard style's family also changes the styles that shared its old family, while
// styles with a family of their own keep it. Picking a list entry can call this twice; the second
// call finds the family already set and has no further effect.
void PreferencesDialog::familyChanged(const QString &f)
{
    const QString before = m_edited.font.family();
    m_edited.font.setFamily(f);
    if (m_currentElement == Config::kStandardStyle) {
        for (auto it = m_styles.begin(); it != m_styles.end(); ++it) {
            if (it.value().font.family() == before)
                it.value().font.setFamily(f);
        }
    }
    updatePreview();
}

void PreferencesDialog::sizeChanged(int s)
{
    // The old size must be read before it is overwritten, as it decides which styles follow. If
    // the standard style goes from 10 to 11, a comment style of 10 becomes 11 and a keyword style
    // of 12 stays at 12.
    const int before = m_edited.font.pointSize();
    m_edited.font.setPointSize(s);
    if (m_currentElement == Config::kStandardStyle) {
        for (auto it = m_styles.begin(); it != m_styles.end(); ++it) {
            if (it.value().font.pointSize() == before)
                it.value().font.setPointSize(s);
        }
    }
    updatePreview();
}

void PreferencesDialog::boldChanged(bool b)
{
    // Weight, slant and underline apply to the selected element alone; unlike family and size,
    // they do not spread from the standard style.
    m_edited.font.setWeight(b ? QFont::Bold : QFont::Normal);
    updatePreview();
}

void PreferencesDialog::italicChanged(bool b)
{
    m_edited.font.setStyle(b ? QFont::StyleItalic : QFont::StyleNormal);
    updatePreview();
}

void PreferencesDialog::underlineChanged(bool b)
{
    m_edited.font.setUnderline(b);
    updatePreview();
}

void PreferencesDialog::colorClicked()
{
    // A cancelled color dialog returns an invalid color, and a missing chooser is treated the same
    // way; the style then keeps its color.
    const QColor chosen = m_chooser ? m_chooser(m_edited.color, this) : QColor();
    if (!chosen.isValid())
        return;
    m_edited.color = chosen;
    setColorPixmap(chosen);
    updatePreview();
}

void PreferencesDialog::setColorPixmap(const QColor &c)
{
    QPixmap pixmap(20, 20);
    pixmap.fill(c);
    m_pColor->setIcon(QIcon(pixmap));
}

// Shows m_edited rather than the stored style, so every handler calls it after changing the copy.
void PreferencesDialog::updatePreview()
{
    m_pPreview->setFont(m_edited.font);
    QPalette palette = m_pPreview->palette();
    palette.setColor(QPalette::Active, QPalette::Text, m_edited.color);
    palette.setColor(QPalette::Active, QPalette::WindowText, m_edited.color);
    m_pPreview->setPalette(palette);
}

void PreferencesDialog::languageChanged(int index)
{
    Q_UNUSED(index);
    // Warns only about a choice made in the open dialog, not about index changes during setup or
    // reInit().
    if (m_loading || !isVisible())
        return;
    m_warner(this, tr("Preferences"),
             tr("%1 restart is required").arg(DVCore::EnvManager::appName08(DVCore::ProductCustom)));
}

void PreferencesDialog::save()
{
    // The latest edits of the selected element exist only in m_edited, so they must be stored
    // before the map is saved. Afterwards no element is current, and further style edits are kept
    // only once an element is loaded again.
    storeCurrent();
    Config::saveStyles(m_styles);
    Config::setWordWrap(m_pWordWrap->isChecked());
    Config::setCompletion(m_pCompletion->isChecked());
    Config::setParenMatching(m_pParen->isChecked());
    Config::setIndentIndentSize(m_pIndentSize->value());
    Config::setIndentKeepTabs(m_pKeepTabs->isChecked());
    Config::setIndentAutoIndent(m_pAutoIndent->isChecked());
    Config::setIndentTabSize(m_pTabSize->value());
    Config::setLanguage(m_pLanguage->currentText());
}

} // namespace Scripter
