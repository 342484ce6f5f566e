/*
 * Shows, fills and reads the argument fields of one variable. showAvailableArgs() comes first: it
 * makes the fields fit the variable's type and records the argument names in m_argNames.
 * loadArguments() then fills the fields from an existing variable by those names, and
 * getArguments() turns the fields back into name and value pairs. Edits are reported to a
 * VariablesView parent, which the constructor connects. Type names are compared with translated
 * words, so callers have to pass them in the language of the interface.
 */
#include "guilib/variables/argumentswidget.h"

#include "core/environment/langsupport.h"
#include "guilib/variables/variablesview.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>

namespace GuiLib {

namespace {

// Translation context for the argument names, which arrive at run time and go through
// LangSupport::Translate() instead of tr().
const char *const kArgumentContext = "VariableArgument";

QLineEdit *makeEdit(QWidget *parent, const QString &toolTip)
{
    auto *edit = new QLineEdit(parent);
    edit->setToolTip(toolTip);
    return edit;
}

QLabel *makeLabel(const QString &text, const QString &toolTip, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setToolTip(toolTip);
    return label;
}

// The tool tip of argument `name` of a variable of the Metadata group
// (`metadata`) or of any other group.
QString argumentToolTip(const QString &name, bool metadata)
{
    // The three names have a text of their own in the Metadata group alone and match in any letter
    // case. Other names, and the same names in other groups, get the general text at the end.
    if (metadata) {
        const QString lower = name.toLower();
        if (lower == QLatin1String("dataset"))
            return ArgumentsWidget::tr(
                "The name of the external dataset to be accessed, or empty/missing to indicate\n"
                "the embedded dataset");
        if (lower == QLatin1String("model"))
            return ArgumentsWidget::tr(
                "The data model used for querying the data set; when empty/missing the data model is\n"
                "derived from the dataset; allowed values are 'XML', 'JDF' and 'XMP'\n"
                "This argument can be omitted except when forcing a JDF data model to be queried using\n"
                "regular XML semantics (i.e. using 'evalToString' rather than 'getString')");
        if (lower == QLatin1String("path"))
            return ArgumentsWidget::tr(
                "The location path or expression for selecting a field (or calculating a value) using syntax\n"
                "appropriate for the data model:\n"
                "    - XML: XPath expression (which includes XML location paths)\n"
                "    - JDF: JDF location path (which is really the same as an XML location path)\n"
                "    - XMP: XMP location path\n"
                "All prefixes used in the location path or expression must occur in the default namespace\n"
                "map for the data set; there is no way to specify explicit mappings");
    }
    return ArgumentsWidget::tr("Refer to the variable description to the left");
}

bool containsIgnoringCase(const QStringList &names, const QString &name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

} // namespace

ArgumentsWidget::ArgumentsWidget(QWidget *parent)
    : QWidget(parent)
{
    // The group makes the three modes exclusive, so a variable gets an index, a separator, or a
    // prefix and suffix, but no mix of them.
    m_pListModeGroup = new QButtonGroup(this);
    m_pIndexRadio = new QRadioButton(tr("Index"), this);
    m_pIndexRadio->setToolTip(
        tr("Selects a single item from the list indicated by the specified one-based index"));
    m_pSeparatorRadio = new QRadioButton(tr("Separator"), this);
    m_pSeparatorRadio->setToolTip(tr("Concatenates all list items on a single line with the "
                                     "specified separator (default separator is semicolon)"));
    m_pPrefixRadio = new QRadioButton(tr("Prefix\nSuffix"), this);
    m_pPrefixRadio->setToolTip(tr("Produces a line for each list item with the specified prefix "
                                  "and suffix on each line (at least one of both must be nonempty)"));
    m_pListModeGroup->addButton(m_pIndexRadio);
    m_pListModeGroup->addButton(m_pSeparatorRadio);
    m_pListModeGroup->addButton(m_pPrefixRadio);
    // The toggled connections are made further down and miss this call, so the edits of the other
    // two modes are disabled by hand below to match.
    m_pIndexRadio->setChecked(true);

    m_pIndexEdit = makeEdit(this, tr("The one-based index of the desired list item"));
    m_pSeparatorEdit =
        makeEdit(this, tr("The character or string to be inserted between consecutive items"));
    m_pSeparatorEdit->setEnabled(false);
    m_pPrefixEdit = makeEdit(this, tr("The string added at the beginning of each line"));
    m_pPrefixEdit->setEnabled(false);
    m_pSuffixEdit = makeEdit(this, tr("The string added at the end of each line"));
    m_pSuffixEdit->setEnabled(false);

    m_pFormatLabel = new QLabel(tr("Format"), this);
    m_pFormatEdit = new QLineEdit(this);
    for (int n = 0; n < 3; ++n) {
        m_pArgLabels[n] = new QLabel(tr("Argument"), this);
        m_pArgEdits[n] = new QLineEdit(this);
    }

    m_pBuildButton = new QPushButton(tr("Build location path"), this);
    m_pBuildButton->setToolTip(tr("Invoke build location path dialog"));
    m_pBuildButton->setMinimumHeight(35);
    m_pBuildButton->setMinimumWidth(m_pBuildButton->sizeHint().width());
    m_pBuildButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_pManipulationsLabel = new QLabel(tr("Text manipulations"), this);
    m_pManipulationsLabel->setMinimumHeight(30);

    const QString spaceTip = tr("trim = leading and trailing white space removed\n"
                                "norm = trimmed and consecutive white space compressed to a single space");
    m_pSpaceLabel = makeLabel(tr("Space"), spaceTip, this);
    m_pSpaceChoice = new QComboBox(this);
    m_pSpaceChoice->setToolTip(spaceTip);
    m_pSpaceChoice->setEditable(false);
    // Row 0 stands for no manipulation. loadArguments() falls back to it and getArguments() skips
    // it, so this entry has to stay first.
    m_pSpaceChoice->addItem(tr("----"), QString());
    // The visible word is translated while the item data keeps the fixed one, so the argument
    // written does not depend on the language of the interface.
    for (const char *item : {"trim", "norm"})
        m_pSpaceChoice->addItem(tr(item), QString::fromLatin1(item));

    const QString caseTip = tr("The string converted to the specified case\n"
                               "(first = first character is upper case;\n"
                               "word = first character of every word is upper case)");
    m_pCaseLabel = makeLabel(tr("Case"), caseTip, this);
    m_pCaseChoice = new QComboBox(this);
    m_pCaseChoice->setToolTip(caseTip);
    m_pCaseChoice->setEditable(false);
    m_pCaseChoice->addItem(tr("----"), QString());
    for (const char *item : {"upper", "lower", "first", "word"})
        m_pCaseChoice->addItem(tr(item), QString::fromLatin1(item));

    const QString afterTip =
        tr("The substring after (and not including) the last occurrence of the search string");
    m_pAfterLabel = makeLabel(tr("After"), afterTip, this);
    m_pAfterEdit = makeEdit(this, afterTip);
    const QString beforeTip =
        tr("The substring before (and not including) the first occurrence of the search string");
    m_pBeforeLabel = makeLabel(tr("Before"), beforeTip, this);
    m_pBeforeEdit = makeEdit(this, beforeTip);
    const QString segmentTip =
        tr("The substring between and including the characters indicated by the indices");
    m_pSegmentLabel = makeLabel(tr("Segment"), segmentTip, this);
    // Takes two numbers of one to three digits joined by a hyphen or a comma, such as "2-5" or
    // "10,12"; "1234-5" is refused.
    m_pSegmentEdit = makeEdit(this, segmentTip);
    // Anchored, so that a longer text with a valid start is refused too.
    m_pSegmentEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^(\\d{1,3}(\\-|\\,)\\d{1,3})$")), m_pSegmentEdit));
    const QString searchTip = tr("The first substring that matches the regular expression");
    m_pSearchLabel = makeLabel(tr("Search"), searchTip, this);
    m_pSearchEdit = makeEdit(this, searchTip);
    m_pAfterLabel->setBuddy(m_pAfterEdit);
    m_pBeforeLabel->setBuddy(m_pBeforeEdit);
    m_pSegmentLabel->setBuddy(m_pSegmentEdit);
    m_pSearchLabel->setBuddy(m_pSearchEdit);

    auto *grid = new QGridLayout(this);
    grid->setVerticalSpacing(2);
    grid->setHorizontalSpacing(6);
    grid->setContentsMargins(2, 2, 2, 2);
    for (int n = 0; n < 3; ++n) {
        grid->addWidget(m_pArgLabels[n], n, 0);
        grid->addWidget(m_pArgEdits[n], n, 1);
    }
    // The depot has no indexed Date or Rational variable, so the format
    // field and the index share a row.
    grid->addWidget(m_pFormatLabel, 3, 0);
    grid->addWidget(m_pIndexRadio, 3, 0);
    grid->addWidget(m_pFormatEdit, 3, 1);
    grid->addWidget(m_pIndexEdit, 3, 1);
    grid->addWidget(m_pSeparatorRadio, 4, 0);
    grid->addWidget(m_pSeparatorEdit, 4, 1);
    // Spans rows 5 and 6, so that the one radio button stands centred beside both of its edits.
    grid->addWidget(m_pPrefixRadio, 5, 0, 2, 1, Qt::AlignVCenter);
    grid->addWidget(m_pPrefixEdit, 5, 1);
    grid->addWidget(m_pSuffixEdit, 6, 1);
    grid->addWidget(m_pBuildButton, 7, 1);
    grid->addWidget(m_pManipulationsLabel, 8, 0, 1, 2);
    const QList<QPair<QWidget *, QWidget *>> rows = {
        {m_pSpaceLabel, m_pSpaceChoice}, {m_pCaseLabel, m_pCaseChoice},
        {m_pAfterLabel, m_pAfterEdit},   {m_pBeforeLabel, m_pBeforeEdit},
        {m_pSegmentLabel, m_pSegmentEdit}, {m_pSearchLabel, m_pSearchEdit}};
    // The six pairs fill rows 9 to 14. The empty row 15 takes the spare height and so keeps the
    // fields together at the top.
    for (int i = 0; i < rows.size(); ++i) {
        grid->addWidget(rows.at(i).first, 9 + i, 0);
        grid->addWidget(rows.at(i).second, 9 + i, 1);
    }
    grid->setRowStretch(15, 10);

    // Toggling a list mode only enables its edits; the reference follows at
    // the operator's next edit.
    connect(m_pIndexRadio, &QRadioButton::toggled, m_pIndexEdit, &QLineEdit::setEnabled);
    connect(m_pSeparatorRadio, &QRadioButton::toggled, m_pSeparatorEdit, &QLineEdit::setEnabled);
    connect(m_pPrefixRadio, &QRadioButton::toggled, m_pPrefixEdit, &QLineEdit::setEnabled);
    connect(m_pPrefixRadio, &QRadioButton::toggled, m_pSuffixEdit, &QLineEdit::setEnabled);

    // With a parent of another type, or none, the fields still work but edits are not reported and
    // the build button has no effect.
    if (auto *view = qobject_cast<VariablesView *>(parent)) {
        const QList<QLineEdit *> edits = {m_pArgEdits[0], m_pArgEdits[1], m_pArgEdits[2],
                                          m_pIndexEdit,   m_pSeparatorEdit, m_pPrefixEdit,
                                          m_pSuffixEdit,  m_pFormatEdit,    m_pAfterEdit,
                                          m_pBeforeEdit,  m_pSegmentEdit,   m_pSearchEdit};
        // textEdited follows the user's typing but not setText() or clear(), so showing or loading
        // a variable reports no edit from these fields.
        for (QLineEdit *edit : edits)
            connect(edit, &QLineEdit::textEdited, view, &VariablesView::argumentChangedHandler);
        // currentIndexChanged, unlike textEdited, also follows changes made by code, so resetting
        // or loading a choice calls the handler when the row really changes. The items were added
        // before this connection, which keeps the constructor itself silent. The lambda is there
        // because the signal carries a number and the handler takes a text.
        for (QComboBox *choice : {m_pSpaceChoice, m_pCaseChoice})
            connect(choice, &QComboBox::currentIndexChanged, view,
                    [view] { view->argumentChangedHandler(QString()); });
        connect(m_pBuildButton, &QPushButton::clicked, view,
                &VariablesView::buidLocationPathHandler);
    }

    // Two argument rows remain until showAvailableArgs() sets the number that fits the variable.
    m_pArgLabels[2]->hide();
    m_pArgEdits[2]->hide();
    m_pBuildButton->hide();
}

ArgumentsWidget::~ArgumentsWidget() = default;

QLabel *ArgumentsWidget::argumentLabel(int n) const
{
    // `n` counts from 1: argumentLabel(1) is the first label, while 0 and 4 give null.
    return n >= 1 && n <= 3 ? m_pArgLabels[n - 1] : nullptr;
}

QLineEdit *ArgumentsWidget::argumentEdit(int n) const
{
    // Counts as argumentLabel() does, so the same `n` gives a label and the edit beside it.
    return n >= 1 && n <= 3 ? m_pArgEdits[n - 1] : nullptr;
}

QList<QWidget *> ArgumentsWidget::listModeWidgets() const
{
    // The format field is left out because it depends on the type and not on whether the variable
    // is indexed.
    return {m_pIndexRadio, m_pSeparatorRadio, m_pPrefixRadio, m_pIndexEdit,
            m_pSeparatorEdit, m_pPrefixEdit, m_pSuffixEdit};
}

QList<QWidget *> ArgumentsWidget::manipulationWidgets() const
{
    // showAvailableArgs() and hideAll() reach these fields through this list, so a new
    // manipulation has to be added here. Its value also needs handling in loadArguments() and
    // getArguments().
    return {m_pManipulationsLabel, m_pSpaceLabel,  m_pSpaceChoice, m_pCaseLabel,
            m_pCaseChoice,         m_pAfterLabel,  m_pAfterEdit,   m_pBeforeLabel,
            m_pBeforeEdit,         m_pSegmentLabel, m_pSegmentEdit, m_pSearchLabel,
            m_pSearchEdit};
}

// Changes visibility alone. Texts, the chosen list mode and m_argNames stay, and getArguments()
// would still read them.
void ArgumentsWidget::hideAll()
{
    for (QWidget *w : listModeWidgets())
        w->hide();
    for (QWidget *w : manipulationWidgets())
        w->hide();
    for (int n = 0; n < 3; ++n) {
        m_pArgLabels[n]->hide();
        m_pArgEdits[n]->hide();
    }
    m_pFormatLabel->hide();
    m_pFormatEdit->hide();
    m_pBuildButton->hide();
}

// Fits the fields to one variable and empties the ones it shows, so that no text of the previous
// variable is carried over. The chosen list mode is left as it was. Run it before loadArguments(),
// which depends on the names recorded here.
void ArgumentsWidget::showAvailableArgs(const VarContent &content, const QString &group)
{
    const bool metadata = group.toLower() == QLatin1String("metadata");
    for (QWidget *w : listModeWidgets())
        w->setVisible(content.indexed);
    // Cleared even when hidden: getArguments() looks at the radio button and the text, not at
    // visibility, and would otherwise write a left-over list argument for a variable without a
    // list.
    for (QLineEdit *edit : {m_pIndexEdit, m_pSeparatorEdit, m_pPrefixEdit, m_pSuffixEdit})
        edit->clear();

    // One edit serves two types, as the format of a Date and as the number of digits of a
    // Rational. For other types the tip stays empty and the field is cleared and hidden.
    QString formatTip;
    const bool isDate = content.typeName == tr("Date");
    const bool isRational = content.typeName == tr("Rational");
    if (isDate) {
        m_pFormatLabel->setText(tr("Format"));
        formatTip = tr("Date format string; leave blank for standard ISO 8601 format: "
                       "yyyy-MM-ddThh:mm:ss.zzzZ");
    } else if (isRational) {
        m_pFormatLabel->setText(tr("Precision"));
        formatTip = tr("The number of digits after the decimal point (minimum 1, maximum 15); "
                       "leave blank for rational format (e.g. 3/8)");
    }
    m_pFormatLabel->setToolTip(formatTip);
    m_pFormatEdit->setToolTip(formatTip);
    m_pFormatEdit->clear();
    m_pFormatLabel->setVisible(isDate || isRational);
    m_pFormatEdit->setVisible(isDate || isRational);

    const bool isText = content.typeName == tr("Text");
    for (QWidget *w : manipulationWidgets())
        w->setVisible(isText);
    // Other types need no reset, since getArguments() reads these fields for Text variables alone.
    if (isText) {
        m_pSpaceChoice->setCurrentIndex(0);
        m_pCaseChoice->setCurrentIndex(0);
        for (QLineEdit *edit : {m_pAfterEdit, m_pBeforeEdit, m_pSegmentEdit, m_pSearchEdit})
            edit->clear();
    }

    // QT_TR_NOOP() just marks the texts for translation, because the static table is set up once;
    // tr() translates them where they are used.
    static const char *const kNoNames[3] = {QT_TR_NOOP("<NONAME 1>"), QT_TR_NOOP("<NONAME 2>"),
                                            QT_TR_NOOP("<NONAME 3>")};
    // There are three fields, so names beyond the third get none; getArguments() stops at the same
    // limit.
    for (int n = 0; n < 3; ++n) {
        if (n < content.argumentNames.size()) {
            const QString name = content.argumentNames.at(n);
            // m_argNames keeps the name that loadArguments() looks up, while the label shows its
            // translation. An empty name in the second place becomes "<NONAME 2>", so an empty
            // entry in m_argNames means that the field is unused.
            m_argNames[n] = name.isEmpty() ? tr(kNoNames[n]) : name;
            m_pArgLabels[n]->setText(Tamsel::LangSupport::Translate(
                QString::fromLatin1(kArgumentContext), m_argNames[n]));
            const QString tip = argumentToolTip(m_argNames[n], metadata);
            m_pArgLabels[n]->setToolTip(tip);
            m_pArgEdits[n]->setToolTip(tip);
            m_pArgLabels[n]->show();
            m_pArgEdits[n]->show();
            m_pArgEdits[n]->clear();
        } else {
            m_argNames[n].clear();
            m_pArgLabels[n]->hide();
            m_pArgEdits[n]->hide();
        }
    }
    m_pBuildButton->setVisible(metadata);
}

// Fills the fields from `variable` without changing which of them are visible. Named arguments are
// found through m_argNames, so the last showAvailableArgs() call has to have been for the same
// variable.
void ArgumentsWidget::loadArguments(const Variable &variable, const QString &typeName)
{
    const auto has = [&](const char *name) { return variable.findArgument(QLatin1String(name)); };
    const auto value = [&](const char *name) { return variable.getArgValue(QLatin1String(name)); };
    // The first match wins, in the order Index, Separator, Prefix or Suffix, and the edits of the
    // other modes are emptied. A variable with Index="2" and Separator="," therefore shows index 2
    // alone. Checking a radio button also enables its edits through the toggled connections.
    if (has("Index")) {
        m_pIndexRadio->setChecked(true);
        m_pIndexEdit->setText(value("Index"));
        m_pSeparatorEdit->clear();
        m_pPrefixEdit->clear();
        m_pSuffixEdit->clear();
    } else if (has("Separator")) {
        m_pSeparatorRadio->setChecked(true);
        m_pSeparatorEdit->setText(value("Separator"));
        m_pIndexEdit->clear();
        m_pPrefixEdit->clear();
        m_pSuffixEdit->clear();
    } else if (has("Prefix") || has("Suffix")) {
        m_pPrefixRadio->setChecked(true);
        m_pPrefixEdit->setText(value("Prefix"));
        m_pSuffixEdit->setText(value("Suffix"));
        m_pIndexEdit->clear();
        m_pSeparatorEdit->clear();
    } else {
        // Without a list argument the mode stays as it was. Its edits are empty, though, so
        // getArguments() writes no list argument.
        for (QLineEdit *edit : {m_pIndexEdit, m_pSeparatorEdit, m_pPrefixEdit, m_pSuffixEdit})
            edit->clear();
    }

    // Both arguments share one edit, and Precision wins when both are present. The type is not
    // looked at here; getArguments() uses it to choose the name when writing.
    if (has("Precision"))
        m_pFormatEdit->setText(value("Precision"));
    else if (has("Format"))
        m_pFormatEdit->setText(value("Format"));
    else
        m_pFormatEdit->clear();

    for (int n = 0; n < 3; ++n) {
        // The first test leaves out unused fields, whose names showAvailableArgs() has cleared.
        if (!m_argNames[n].isEmpty() && variable.findArgument(m_argNames[n]))
            m_pArgEdits[n]->setText(variable.getArgValue(m_argNames[n]));
        else
            m_pArgEdits[n]->clear();
    }

    if (typeName == tr("Text")) {
        for (auto [choice, name] : {std::pair{m_pSpaceChoice, "Space"}, {m_pCaseChoice, "Case"}}) {
            // An exact, case-sensitive match of the item's data; anything
            // else goes back to "----".
            const int index = has(name) ? choice->findData(value(name), Qt::UserRole,
                                                           Qt::MatchExactly | Qt::MatchCaseSensitive)
                                        : -1;
            // findData() gives -1 when nothing matches. "norm" is found at row 2 and selected,
            // while "Norm" gives -1 and ends at row 0.
            choice->setCurrentIndex(index < 1 ? 0 : index);
        }
        m_pAfterEdit->setText(value("After"));
        m_pBeforeEdit->setText(value("Before"));
        m_pSegmentEdit->setText(value("Segment"));
        m_pSearchEdit->setText(value("Search"));
    }
}

// Collects the arguments in a fixed order: named ones, list mode, format or precision, text
// manipulations. Fields count whether they are visible or not, so `typeName` and `argumentNames`
// have to describe the variable that was shown last.
QList<Argument> ArgumentsWidget::getArguments(const QString &typeName,
                                              const QStringList &argumentNames,
                                              const QStringList &requiredNames) const
{
    QList<Argument> result;
    const auto add = [&](const QString &name, const QString &value) {
        result.append(Argument{name, value});
    };
    // Name n is paired with edit n, so the names have to come in the order that
    // showAvailableArgs() received.
    for (int n = 0; n < 3 && n < argumentNames.size(); ++n) {
        const QString &name = argumentNames.at(n);
        const QString text = m_pArgEdits[n]->text();
        // An empty field is skipped unless its name is required; a required one is written with an
        // empty value. Letter case does not matter in that comparison.
        if (!text.isEmpty() || containsIgnoringCase(requiredNames, name))
            add(name, text);
    }
    // A mode that is chosen but not filled in writes nothing, so the result is the same as without
    // a list mode.
    if (m_pIndexRadio->isChecked() && !m_pIndexEdit->text().isEmpty())
        add(QStringLiteral("Index"), m_pIndexEdit->text());
    if (m_pSeparatorRadio->isChecked() && !m_pSeparatorEdit->text().isEmpty())
        add(QStringLiteral("Separator"), m_pSeparatorEdit->text());
    // The two are independent: with just a suffix typed, Suffix is written and Prefix is left out.
    if (m_pPrefixRadio->isChecked()) {
        if (!m_pPrefixEdit->text().isEmpty())
            add(QStringLiteral("Prefix"), m_pPrefixEdit->text());
        if (!m_pSuffixEdit->text().isEmpty())
            add(QStringLiteral("Suffix"), m_pSuffixEdit->text());
    }
    // A required name lets an empty value through. The type then chooses the argument: "3" becomes
    // Precision for a Rational and Format for a Date. For other types nothing is written, even
    // with text in the field.
    if (!m_pFormatEdit->text().isEmpty() || containsIgnoringCase(requiredNames, QStringLiteral("Format"))
        || containsIgnoringCase(requiredNames, QStringLiteral("Precision"))) {
        if (typeName == tr("Date"))
            add(QStringLiteral("Format"), m_pFormatEdit->text());
        else if (typeName == tr("Rational"))
            add(QStringLiteral("Precision"), m_pFormatEdit->text());
    }
    if (typeName == tr("Text")) {
        // Row 0 is "----" and is left out. From row 1 on the item data is written and not the
        // translated word on display.
        if (m_pSpaceChoice->currentIndex() > 0)
            add(QStringLiteral("Space"), m_pSpaceChoice->currentData().toString());
        if (m_pCaseChoice->currentIndex() > 0)
            add(QStringLiteral("Case"), m_pCaseChoice->currentData().toString());
        const QList<QPair<QString, QLineEdit *>> edits = {
            {QStringLiteral("After"), m_pAfterEdit},
            {QStringLiteral("Before"), m_pBeforeEdit},
            {QStringLiteral("Segment"), m_pSegmentEdit},
            {QStringLiteral("Search"), m_pSearchEdit}};
        for (const auto &[name, edit] : edits) {
            if (!edit->text().isEmpty())
                add(name, edit->text());
        }
    }
    return result;
}

QStringList ArgumentsWidget::getArgumentsList(const QString &typeName,
                                              const QStringList &argumentNames,
                                              const QStringList &requiredNames) const
{
    // An Index of 2 becomes Index="2". Order and omissions are those of getArguments().
    QStringList texts;
    for (const Argument &argument : getArguments(typeName, argumentNames, requiredNames))
        texts.append(argument.name + QLatin1String("=\"") + argument.value + QLatin1Char('"'));
    return texts;
}

} // namespace GuiLib
