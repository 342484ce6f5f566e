/*
 * Holds one editable property value and ties it to the widget that edits it. The editor ids and
 * the current sub type steer the rest: whether typed text is validated, how the value is displayed
 * and whether it is saved as CDATA. createEditor hands value, sub type and validator to a
 * GenericPropertyEditor; updateValue later reads the result back. Validity and its message come
 * from the owning IPropertyParent when there is one.
 */
#include "guilib/property/genericproperty.h"

#include "core/environment/langsupport.h"
#include "core/flow/validators.h"
#include "guilib/property/genericpropertyeditor.h"
#include "guilib/property/genericvalueoverrider.h"
#include "guilib/property/ipropertyparent.h"

#include <QFont>
#include <QIntValidator>
#include <QRegularExpression>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

using DVCore::XMLValues;

namespace GuiLib {

GenericProperty::GenericProperty(const QString &value, const QString &name, const QString &tag,
                                 const QString &type, const QString &editors,
                                 const QString &toolTip, const QString &subType,
                                 IPropertyParent *owner)
    : AbstractProperty<QString>(value, name, tag, owner)
    , m_Type(type)
    , m_Editors(editors)
{
    m_ToolTipBase = toolTip;
    m_SubType = subType;
    // Without a given sub type, a property with a choice of editors starts as inline, except a
    // Path whose value is the auto-managed marker, which is not a typed path.
    if (managesSubType() && m_SubType.isEmpty()) {
        m_SubType = tag == QLatin1String("Path") && value == XMLValues::AUTOMANAGED
            ? XMLValues::EDITOR_AUTOMANAGED
            : XMLValues::EDITOR_INLINE;
    }
    if (m_Editors.contains(XMLValues::EDITOR_INLINE))
        chooseValidator();
}

// Later tests override earlier ones, so a tag rule beats the general number rule: a number tagged
// as one of the two ports first gets 0 to 999999, then that validator is deleted and replaced by
// 49152 to 65535. The property owns the final validator as its QObject parent; when no test
// applies, m_Validator stays as it was.
void GenericProperty::chooseValidator()
{
    const bool number = m_Type == XMLValues::EDITORTYPE_NUMBER;
    QValidator *chosen = nullptr;
    if (number && m_Tag == QLatin1String("CorneringFactor"))
        chosen = new QIntValidator(-90, 90, this);
    else if (number && m_Tag == QLatin1String("SetJobPriority"))
        chosen = new QIntValidator(-999999999, 999999999, this);
    else if (number)
        chosen = new QIntValidator(0, 999999, this);
    if (m_Tag == QLatin1String("InternalCommunication/PortForListeningToMirabo")
        || m_Tag == QLatin1String("InternalCommunication/PortForListeningToOmvika")) {
        delete chosen;
        chosen = new QIntValidator(49152, 65535, this);
    }
    if (m_Tag == QLatin1String("MailSend/ReplyEmailAddress") || m_Tag == QLatin1String("CCAddresses")) {
        delete chosen;
        chosen = new DVCore::EmailsValidator(QStringLiteral(";"), this);
    }
    if (m_Type == XMLValues::EDITORTYPE_TIME || m_Tag == QLatin1String("ApplicationData/RunCleanupStartingAt")
        || m_Tag == QLatin1String("AllowFrom") || m_Tag == QLatin1String("AllowTo")) {
        delete chosen;
        chosen = new DVCore::TimeValidator(this);
    }
    if (m_Tag == QLatin1String("MailSend/SMTPServerAddress") || m_Tag == QLatin1String("FTPServer")
        || m_Tag == QLatin1String("POP3Server")) {
        delete chosen;
        chosen = new DVCore::URLValidator(this);
    }
    if (chosen)
        m_Validator = chosen;
}

void GenericProperty::setValue(const QVariant &value, bool silent, bool force)
{
    // Validation belongs to typing: a value picked with another editor skips this branch. An
    // intermediate text is refused as well, so a lone "-" for CorneringFactor leaves the old value
    // in place.
    if (m_Validator && m_SubType == XMLValues::EDITOR_INLINE) {
        QString text = value.toString();
        if (qobject_cast<DVCore::TimeValidator *>(m_Validator) && text == QLatin1String(":"))
            text.clear();
        int position = 0;
        // validate takes the text by reference and may alter it; the altered text is what gets
        // stored.
        if (m_Validator->validate(text, position) == QValidator::Acceptable)
            AbstractProperty<QString>::setValue(text, silent, false);
        return;
    }
    AbstractProperty<QString>::setValue(value.toString(), silent, force);
}

void GenericProperty::setDependencyValue(const QVariant &value)
{
    m_DependencyValue = value;
}

bool GenericProperty::overridesValue()
{
    return m_Editors.contains(XMLValues::EDITOR_DESCRIPTION)
        || m_SubType != XMLValues::EDITOR_INLINE || m_Type == XMLValues::EDITORTYPE_PASSWORD;
}

QString GenericProperty::overridenValue()
{
    return GenericValueOverrider::overrideValue(m_Type, m_SubType, m_Value, m_Editors);
}

bool GenericProperty::isValid() const
{
    // Without an owner there is nobody to judge the value, so the stored flag answers; otherwise
    // the owner decides by tag, and its message is dropped here.
    if (!m_PropertyParent)
        return m_Valid;
    QString message;
    return m_PropertyParent->isValid(m_Tag, message);
}

QString GenericProperty::toolTipValue()
{
    return GenericValueOverrider::toolTipValue(m_Tag, m_Type, m_SubType, m_Value, m_Editors);
}

QString GenericProperty::toolTip()
{
    // No base text means no tool tip, not even for the value or a warning.
    if (m_ToolTipBase.isEmpty())
        return {};
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextCharFormat plain;
    QTextCharFormat italic;
    italic.setFontItalic(true);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);

    // insertText takes plain text, so markup characters in a value or message are shown as they
    // are; toHtml escapes them.
    cursor.insertText(Tamsel::LangSupport::Translate(QStringLiteral("PropertyTooltip"), m_ToolTipBase),
                      plain);
    const QString valueText = toolTipValue();
    if (!valueText.isEmpty()) {
        cursor.insertText(QStringLiteral("\n\n"), plain);
        cursor.insertText(valueText, italic);
    }
    if (m_PropertyParent) {
        if (m_Tag == QLatin1String("AdobePDFPreset") && m_SubType == XMLValues::EDITOR_ASKPLUGIN
            && !m_Value.isEmpty()) {
            cursor.insertText(QStringLiteral(" (") + m_PropertyParent->getLocalizedPresetName()
                                  + QLatin1Char(')'),
                              italic);
        }
        QString message;
        if (!m_PropertyParent->isValid(m_Tag, message)) {
            cursor.insertText(QStringLiteral("\n\n"), plain);
            cursor.insertText(QStringLiteral("WARNING: ") + message, bold);
        }
    }
    return document.toHtml();
}

bool GenericProperty::managesSubType()
{
    // Popup and hidden are no editors to choose between, so they are not counted. Inline with
    // popup leaves one id and gives false; inline with a folder chooser leaves two and gives true,
    // as the current choice then has to be kept.
    QStringList ids = m_Editors.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    ids.removeOne(XMLValues::EDITOR_POPUP);
    ids.removeOne(XMLValues::EDITOR_HIDDEN);
    if (ids.contains(XMLValues::EDITOR_INLINE) || ids.contains(XMLValues::EDITOR_SCRIPTEXP)
        || ids.contains(XMLValues::EDITOR_SLTEXTWITHVAR)) {
        return ids.size() > 1;
    }
    return false;
}

bool GenericProperty::writeSubType()
{
    return m_Editors.contains(XMLValues::EDITOR_ASKPLUGIN);
}

bool GenericProperty::isBool() const
{
    return m_Type == XMLValues::EDITORTYPE_BOOL;
}

bool GenericProperty::isEnum() const
{
    return m_Type.startsWith(XMLValues::EDITORTYPE_ENUM);
}

bool GenericProperty::saveAsCDATA()
{
    if (m_Value.isEmpty())
        return false;
    // An XML reader may drop text made of whitespace alone; CDATA marks it as content.
    static const QRegularExpression blanks(QStringLiteral("^\\s+$"));
    if (m_SubType == XMLValues::EDITOR_INLINE && m_Type == XMLValues::EDITORTYPE_STRING
        && blanks.match(m_Value).hasMatch()) {
        return true;
    }
    if ((m_Type == XMLValues::EDITORTYPE_FILEFILTER || m_Type == XMLValues::EDITORTYPE_FOLDERFILTER)
        && m_Value != QLatin1String("All Files") && m_Value != QLatin1String("No Files")
        && m_Value != QLatin1String("No Folders")) {
        return true;
    }
    if (m_Type == XMLValues::EDITORTYPE_STRINGLIST && m_Editors == XMLValues::EDITOR_PASSWDEF)
        return true;
    if (m_Editors.contains(XMLValues::EDITOR_CONDITIONWITHVAR)
        && m_SubType == XMLValues::EDITOR_CONDITIONWITHVAR) {
        return true;
    }
    static const QStringList structured = {
        XMLValues::EDITOR_ASKPLUGIN2,         XMLValues::EDITOR_EINFOEDIT,
        XMLValues::EDITOR_MAPEINFOEDIT,       XMLValues::EDITOR_ACCOUNTSDEF,
        XMLValues::EDITOR_METADADTAFIELDSEDIT, XMLValues::EDITOR_METADADTAFIELDSREAD,
        XMLValues::EDITOR_SCRIPTEXP};
    // Where the property has a choice of editors, the structured id found must also be the current
    // one: an inline value of the same property is saved as plain text. With a single editor the
    // sub type is not consulted.
    for (const QString &id : structured) {
        if (m_Editors.contains(id))
            return !managesSubType() || m_SubType == id;
    }
    return false;
}

QWidget *GenericProperty::createEditor(QWidget *parent, const QObject *receiver,
                                       const char *member) const
{
    const QString itemType = m_PropertyParent ? m_PropertyParent->itemType() : QString();
    QMap<QString, QString> related;
    if (m_Tag == QLatin1String("FTPDirectory") && m_Parent) {
        static const QStringList ftpTags = {
            QStringLiteral("FTPServer"),   QStringLiteral("FTPPort"),
            QStringLiteral("FTPLogin"),    QStringLiteral("FTPPassword"),
            QStringLiteral("FTPPassive"), QStringLiteral("FTPTransferMode")};
        // A connection property that is not found leaves its tag out of the map, rather than
        // adding an empty value.
        for (const QString &tag : ftpTags) {
            if (IProperty *found = findProperty(m_Parent, tag))
                related.insert(tag, found->value().toString());
        }
    }
    auto *editor = new GenericPropertyEditor(m_Name, m_Type, m_Editors, m_Tag, itemType, related,
                                             m_SubType, QString(), m_Validator, parent,
                                             m_PropertyParent);
    // The empty editor id keeps the sub type given to the constructor.
    editor->setValue(m_Value, QString());
    connect(editor, SIGNAL(valueChanged()), receiver, member);
    return editor;
}

void GenericProperty::connectInvokeLastEditor(QWidget *editor, const QObject *sender,
                                              const char *signal) const
{
    // Connected by name, so the match is checked at run time: the editor must have a slot
    // invokeLastEditor().
    connect(sender, signal, editor, SLOT(invokeLastEditor()));
}

void GenericProperty::updateEditorContents(QWidget *editor)
{
    if (auto *propertyEditor = qobject_cast<GenericPropertyEditor *>(editor))
        propertyEditor->setValue(m_Value, m_SubType);
}

void GenericProperty::updateValue(QWidget *editor)
{
    auto *propertyEditor = qobject_cast<GenericPropertyEditor *>(editor);
    if (!propertyEditor)
        return;
    // The sub type must be set before the value, because setValue looks at it to decide on
    // validation. With the old sub type still inline, a value from a newly chosen editor would be
    // tested by the inline validator and could be refused; the reverse switch would let typed text
    // through untested.
    setPendingRelatedValues(propertyEditor->relatedValues());
    setSubType(propertyEditor->editorSubType());
    setValue(propertyEditor->value(), false, false);
}

Qt::TextElideMode GenericProperty::valueElideMode() const
{
    return m_Type == XMLValues::PATH ? Qt::ElideMiddle : Qt::ElideRight;
}

} // namespace GuiLib
