/*
 * Turns a stored property value into what the user reads: overrideValue gives a one-line text for
 * the value and toolTipValue a longer one with more of its content. Both work from the type, the
 * sub type (the editor that made the value) and the ';'-separated editors on offer, and run
 * through a chain of tests in which the first match returns. Values that an editor wrote as XML
 * are parsed with XMLValueProcessor, and the type found in the XML then picks the text. What no
 * test claims comes back as stored. Apart from constant lists no state is kept, so a result
 * depends on the arguments and, for translated texts, on the current language.
 */
#include "guilib/property/genericvalueoverrider.h"

#include "core/flow/xmlvalueprocessor.h"
#include "core/flow/xmlvalues.h"
#include "guilib/property/genericpropertyeditor.h"

#include <QStringList>

using DVCore::XMLValueProcessor;
using DVCore::XMLValues;

namespace GuiLib {

namespace {

// Untranslated on purpose: the text is the same in every language.
const QString kPasswordsDefined = QStringLiteral("Passwords defined");

// True when one of the ids occurs as a substring of the text, not as a whole entry between
// semicolons. That also finds an id that carries a parameter, such as "choosefile|Script package
// (*.sscript)". An id must not be empty, since contains() finds an empty string in every text.
bool listHasAny(const QString &editors, const QStringList &ids)
{
    for (const QString &id : ids) {
        if (editors.contains(id))
            return true;
    }
    return false;
}

// Passwords never show: a hidden string or a password typed in place shows
// as asterisks. A password property that offers only the inline editor
// keeps an empty sub type, and is typed in place just the same.
bool isSecret(const QString &type, const QString &subType, const QString &editors)
{
    // Here it is enough that the hidden editor is on offer; the sub type plays no part.
    if (type == XMLValues::EDITORTYPE_STRING && editors.contains(XMLValues::EDITOR_HIDDEN))
        return true;
    return type == XMLValues::EDITORTYPE_PASSWORD
        && (subType == XMLValues::EDITOR_INLINE || subType.isEmpty());
}

// Whether one of the editors writes value XML ("mapeinfoedit" holds
// "einfoedit").
bool offersValueXmlEditor(const QString &editors)
{
    // This list decides whether a value is parsed at all: an XML type handled in overrideValue or
    // toolTipValue is reached only if its editor is matched here, so a new one has to be added in
    // both places.
    static const QStringList xmlEditors = {
        XMLValues::EDITOR_SCRIPTEXP, XMLValues::EDITOR_PATTERNS,
        XMLValues::EDITOR_FILEPATTERNS, XMLValues::EDITOR_FOLDERPATTERNS,
        XMLValues::EDITOR_REGEXP, XMLValues::EDITOR_TYPES, XMLValues::EDITOR_ASKPLUGIN2,
        XMLValues::EDITOR_EINFOEDIT, XMLValues::EDITOR_ACCOUNTSDEF,
        XMLValues::EDITOR_METADADTAFIELDSEDIT, XMLValues::EDITOR_METADADTAFIELDSREAD,
        XMLValues::EDITOR_GLOBALDATAFIELDS, XMLValues::EDITOR_USERDATAFIELDS,
        XMLValues::EDITOR_METADATAFIELDS, XMLValues::EDITOR_STRINGLIST};
    return listHasAny(editors, xmlEditors);
}

// One asterisk per UTF-16 unit, so "abc" gives "***" and an empty value stays empty; the length of
// the value remains readable.
QString masked(const QString &value)
{
    return QString(value.size(), QLatin1Char('*'));
}

// Keeps an unset property blank instead of claiming that something is defined.
QString definedOrEmpty(const QString &value, const QString &text)
{
    return value.isEmpty() ? QString() : text;
}

} // namespace

// The order of the tests matters. Marker values come first, so they get their label even where the
// value would otherwise be masked; then come secrets, typed text, fixed summaries, value XML and
// the names of fixed choices.
QString GenericValueOverrider::overrideValue(const QString &type, const QString &subType,
                                             const QString &value, const QString &editors)
{
    // For a Path the marker value alone is enough; other types also need the matching editor,
    // offered or as sub type. So "Default" typed inline into a plain string goes on to the later
    // tests.
    const bool isPath = type == XMLValues::EDITORTYPE_PATH;
    if (value == XMLValues::AUTOMANAGED && (isPath || editors.contains(XMLValues::EDITOR_AUTOMANAGED)))
        return tr("Auto-managed");
    if (editors.contains(XMLValues::EDITOR_DATAMODEL) && value == XMLValues::MDDATAMODEL)
        return tr("Data model");
    if (editors.contains(XMLValues::EDITOR_JOBNAME) && value == XMLValues::MDJOBNAME)
        return tr("Job name");
    if (editors.contains(XMLValues::EDITOR_AUTOMATIC) && value == QLatin1String("Automatic"))
        return tr("Automatic");
    // For system and user data the stored value is the editor id itself, hence the comparison of
    // the value with an EDITOR_ constant.
    if (value == XMLValues::EDITOR_SYSTEMDATA && (isPath || subType == XMLValues::EDITOR_SYSTEMDATA))
        return tr("System data");
    if (value == XMLValues::EDITOR_USERDATA && (isPath || subType == XMLValues::EDITOR_USERDATA))
        return tr("User data");
    if (value == QLatin1String("Default") && (isPath || subType == XMLValues::EDITOR_DEFAULT))
        return tr("Default");
    if (isSecret(type, subType, editors))
        return masked(value);
    // Typed text returns before any parsing, so text that happens to look like value XML shows
    // just as it was typed.
    if (subType == XMLValues::EDITOR_INLINE)
        return value;
    // Folds a multi-line description into one line and drops blank lines: "a\n\nb" becomes "a b".
    if (editors.contains(XMLValues::EDITOR_DESCRIPTION) && subType == XMLValues::EDITOR_DESCRIPTION)
        return value.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    if (type == XMLValues::EDITORTYPE_STRINGLIST && editors == XMLValues::EDITOR_PASSWDEF)
        return definedOrEmpty(value, kPasswordsDefined);
    if (editors.contains(XMLValues::EDITOR_CONDITIONWITHVAR)
        && subType == XMLValues::EDITOR_CONDITIONWITHVAR) {
        return definedOrEmpty(value, tr("Condition with variables defined"));
    }
    if (editors.contains(XMLValues::EDITOR_SLTEXTWITHVAR) && subType == XMLValues::EDITOR_SLTEXTWITHVAR)
        return definedOrEmpty(value, tr("Single-line text with variables defined"));
    if (editors.contains(XMLValues::EDITOR_MLTEXTWITHVAR) && subType == XMLValues::EDITOR_MLTEXTWITHVAR)
        return definedOrEmpty(value, tr("Multi-line text with variables defined"));

    // Parsing is tried only when an editor on offer can write XML. A value whose XML type matches
    // nothing in this block falls through to the tests after it.
    if (offersValueXmlEditor(editors)) {
        const XMLValueProcessor xml(value);
        const QString &xmlType = xml.m_type;
        if (xmlType == XMLValues::EDITOR_PATTERNS)
            return xml.m_values.join(QStringLiteral("; "));
        // Exactly one selected entry shows as itself; any other count gives the fixed text.
        if (xmlType == XMLValues::EDITOR_ASKPLUGIN2) {
            if (xml.m_values.size() == 1)
                return xml.m_values.first();
            return tr("Select many from library defined");
        }
        struct Summary
        {
            // Points at the constant instead of copying the string; the constants must therefore
            // outlive the table.
            const QString *type;
            const char *text;
        };
        // QT_TR_NOOP only marks the texts for translation. The table is built once, so the lookup
        // is left to tr() at the return, which follows the language in use at that moment.
        static const Summary summaries[] = {
            {&XMLValues::EDITOR_SCRIPTEXP, QT_TR_NOOP("Script expression defined")},
            {&XMLValues::EDITOR_REGEXP, QT_TR_NOOP("Regular expression defined")},
            {&XMLValues::EDITOR_TYPES, QT_TR_NOOP("File types defined")},
            {&XMLValues::EDITOR_MAPEINFOEDIT, QT_TR_NOOP("Email info map defined")},
            {&XMLValues::EDITOR_EINFOEDIT, QT_TR_NOOP("Email info defined")},
            {&XMLValues::EDITOR_ACCOUNTSDEF, QT_TR_NOOP("Email accounts defined")},
            {&XMLValues::EDITOR_METADADTAFIELDSEDIT, QT_TR_NOOP("Editable metadata fields defined")},
            {&XMLValues::EDITOR_METADADTAFIELDSREAD, QT_TR_NOOP("Read-only metadata fields defined")},
            {&XMLValues::EDITOR_GLOBALDATAFIELDS, QT_TR_NOOP("Global data fields defined")},
            {&XMLValues::EDITOR_USERDATAFIELDS, QT_TR_NOOP("Private data fields defined")},
            {&XMLValues::EDITOR_METADATAFIELDS, QT_TR_NOOP("Metadata fields defined")},
            {&XMLValues::EDITOR_STRINGLIST, QT_TR_NOOP("String list defined")},
        };
        // Whole-string comparison, so the two email info types cannot be mistaken for each other
        // although one id contains the other, and the row order is free.
        for (const Summary &summary : summaries) {
            if (xmlType == *summary.type)
                return tr(summary.text);
        }
    }
    if (editors.contains(XMLValues::EDITOR_PRINTSETTINGS))
        return tr("Print settings defined");

    static const QStringList fixedEditors = {
        XMLValues::EDITOR_DEFAULT, XMLValues::EDITOR_AUTOMATIC, XMLValues::EDITOR_NOBOOL,
        XMLValues::EDITOR_NO, XMLValues::EDITOR_ALL, XMLValues::EDITOR_ALLOTHER,
        XMLValues::EDITOR_NOFILES, XMLValues::EDITOR_ALLFILES, XMLValues::EDITOR_ALLOTHERFILES,
        XMLValues::EDITOR_NOFOLDERS, XMLValues::EDITOR_ALLFOLDERS,
        XMLValues::EDITOR_ALLOTHERFOLDERS, XMLValues::EDITOR_DATAMODEL,
        XMLValues::EDITOR_JOBNAME, XMLValues::EDITOR_USERDATA, XMLValues::EDITOR_SYSTEMDATA};
    static const QStringList fixedValues = {
        QStringLiteral("Default"), QStringLiteral("Automatic"), QStringLiteral("No"),
        QStringLiteral("No Files"), QStringLiteral("All Files"),
        QStringLiteral("All Other Files"), QStringLiteral("No Folders"),
        QStringLiteral("All Folders"), QStringLiteral("All Other Folders"),
        XMLValues::MDDATAMODEL, XMLValues::MDJOBNAME, XMLValues::EDITOR_USERDATA,
        XMLValues::EDITOR_SYSTEMDATA};
    // Both the sub type and the value must be known, but they are not checked as a pair. The name
    // shown comes from the sub type; the type goes along because some names differ for
    // "folderfilter".
    if (fixedEditors.contains(subType) && fixedValues.contains(value))
        return GenericPropertyEditor::getLocalizedEditorName(subType, type);
    return value;
}

// Where overrideValue says only that something is defined, this mostly lists the content, often
// one entry per line. XML types without a branch here go on to the plain value tests at the end.
QString GenericValueOverrider::toolTipValue(const QString &tag, const QString &type,
                                            const QString &subType, const QString &value,
                                            const QString &editors)
{
    // A password list never shows its passwords, whatever form the value
    // has: only whether there are any.
    if (editors.contains(XMLValues::EDITOR_PASSWDEF)) {
        // Password XML may be non-empty text and still hold no entries, so the parsed list
        // decides; for any other form the raw text does.
        const XMLValueProcessor xml(value);
        if (xml.m_type == XMLValues::EDITOR_PASSWDEF)
            return xml.m_values.isEmpty() ? QString() : kPasswordsDefined;
        return definedOrEmpty(value, kPasswordsDefined);
    }

    if (offersValueXmlEditor(editors)) {
        const XMLValueProcessor xml(value);
        const QString &xmlType = xml.m_type;
        // Two fields A and B holding 1 and 2 give "A = 1\nB = 2\n", with a line break after the
        // last one too.
        if (xmlType == XMLValues::EDITOR_METADATAFIELDS || xmlType == XMLValues::EDITOR_USERDATAFIELDS) {
            QString text;
            for (const DVCore::UniversalData &field : xml.m_dataFields)
                text += field.tag + QStringLiteral(" = ") + field.value + QLatin1Char('\n');
            return text;
        }
        if (xmlType == XMLValues::EDITOR_GLOBALDATAFIELDS) {
            QString text;
            for (const DVCore::UniversalData &field : xml.m_dataFields)
                text += field.scope + QLatin1Char('\n');
            return text;
        }
        // Gives no tooltip text, which keeps the raw XML from reaching the final return.
        if (xmlType == XMLValues::EDITOR_METADADTAFIELDSEDIT
            || xmlType == XMLValues::EDITOR_METADADTAFIELDSREAD) {
            return {};
        }
        // Only the first email is described. The empty check has to come before first(), which
        // needs a non-empty list.
        if (xmlType == XMLValues::EDITOR_EINFOEDIT) {
            if (xml.m_emails.isEmpty())
                return {};
            const DVCore::EmailInform &email = xml.m_emails.first();
            QString text;
            if (!email.sendTo.isEmpty())
                text = tr("To: ") + email.sendTo;
            // The two line breaks leave a blank line between recipient and body: "To: x\n\nbody".
            if (!email.body.isEmpty())
                text += QStringLiteral("\n\n") + email.body;
            return text;
        }
        if (xmlType == XMLValues::EDITOR_ASKPLUGIN2 || xmlType == XMLValues::EDITOR_TYPES
            || xmlType == XMLValues::EDITOR_PATTERNS || xmlType == XMLValues::EDITOR_STRINGLIST) {
            return xml.m_values.join(QLatin1Char('\n'));
        }
        // Only the part before the first ';' is listed: "a;b;c" gives "a", and the rest of the
        // account entry stays out of the tooltip.
        if (xmlType == XMLValues::EDITOR_ACCOUNTSDEF) {
            QString text;
            for (const QString &account : xml.m_values)
                text += account.section(QLatin1Char(';'), 0, 0) + QLatin1Char('\n');
            return text;
        }
        // value(0) yields an empty string when the list has no entry, where first() would not be
        // allowed.
        if (xmlType == XMLValues::EDITOR_SCRIPTEXP || xmlType == XMLValues::EDITOR_REGEXP)
            return xml.m_values.value(0);
    }

    static const QStringList shownAsStored = {
        XMLValues::EDITOR_SLTEXTWITHVAR, XMLValues::EDITOR_MLTEXTWITHVAR,
        XMLValues::EDITOR_CONDITIONWITHVAR, XMLValues::EDITOR_ASKPLUGIN,
        XMLValues::EDITOR_FILETYPE, XMLValues::EDITOR_DESCRIPTION};
    if (listHasAny(subType, shownAsStored))
        return value;
    static const QStringList markers = {XMLValues::AUTOMANAGED, XMLValues::EDITOR_SYSTEMDATA,
                                        XMLValues::EDITOR_USERDATA, QStringLiteral("Default")};
    // contains() rather than equality, because a file chooser id may carry its filter after a '|'.
    // Markers such as "Default" are not paths and go on to the tests below.
    if ((type == XMLValues::EDITORTYPE_PATH || subType.contains(XMLValues::EDITOR_CHOOSEFILE)
         || subType.contains(XMLValues::EDITOR_CHOOSEFOLDER))
        && !value.isEmpty() && !markers.contains(value)) {
        return value;
    }
    static const QStringList namedByValue = {QStringLiteral("Name"), QStringLiteral("FTPDirectory"),
                                             QStringLiteral("FTPServer"), QStringLiteral("Subject")};
    if (namedByValue.contains(tag) && !value.isEmpty())
        return value;
    if (isSecret(type, subType, editors))
        return masked(value);
    return value;
}

} // namespace GuiLib
