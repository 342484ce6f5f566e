/*
 * Decides whether the value of a flow object's field is acceptable, and words the message when it
 * is not. The rule follows the field's editor and, for inline fields, its type: checkStandard()
 * judges the stored value by the selected editor, checkRunTimeStandard() a supplied value by the
 * editors listed for the field. Library values are compared with the list selected through
 * setLibraryForProperty(), so that call has to come before the check. isValid(), isStandard() and
 * isRunTimeStandard() first take a Use of the shared slot and answer false without it; the check
 * functions take none themselves.
 */
#include "core/flow/validation.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/validators.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalueprocessor.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/librarynote.h"
#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QIntValidator>

namespace DVCore {

namespace {

using Use = InstanceUse<Validation>;

const QString &fileTypesResource()
{
    static const QString path = QStringLiteral(":/xml/xml_DefaultFileTypes.xml");
    return path;
}

bool containsIgnoringCase(const QStringList &list, const QString &value)
{
    return list.contains(value, Qt::CaseInsensitive);
}

bool isAutomaticEditor(const QString &editor)
{
    static const QStringList editors = {
        XMLValues::EDITOR_DEFAULT,       XMLValues::EDITOR_NONE,
        XMLValues::EDITOR_AUTOMATIC,     XMLValues::EDITOR_NO,
        XMLValues::EDITOR_ALL,           XMLValues::EDITOR_ALLOTHER,
        XMLValues::EDITOR_NOFILES,       XMLValues::EDITOR_ALLFILES,
        XMLValues::EDITOR_ALLOTHERFILES, XMLValues::EDITOR_NOFOLDERS,
        XMLValues::EDITOR_ALLFOLDERS,    XMLValues::EDITOR_ALLOTHERFOLDERS,
    };
    return containsIgnoringCase(editors, editor);
}

// Empty counts as automatic, so checkStandard() accepts an empty value for these editors, while
// checkRunTimeStandard() refuses it before it gets this far.
bool isAutomaticValue(const QString &value)
{
    static const QStringList values = {
        XMLValues::DEFAULT,        QString(),          XMLValues::AUTOMATIC,
        XMLValues::NOFILES,        XMLValues::ALLFILES, XMLValues::ALLOTHERFILES,
        XMLValues::NOFOLDERS,      XMLValues::ALLFOLDERS, XMLValues::ALLOTHERFOLDERS,
    };
    return value.isEmpty() || containsIgnoringCase(values, value);
}

bool isEnumType(const QString &type)
{
    return type.contains(XMLValues::EDITORTYPE_ENUM, Qt::CaseInsensitive);
}

// The items follow the prefix, separated by semicolons: "enum:Low;High" offers "Low" and "High".
// The prefix is removed in any case, but the value must match exactly, so "low" fails. Empty items
// are skipped, so an empty value never passes.
bool isEnumItem(const QString &type, const QString &value)
{
    QString items = type;
    items.remove(QStringLiteral("enum:"), Qt::CaseInsensitive);
    return items.split(QLatin1Char(';'), Qt::SkipEmptyParts).contains(value);
}

// Only Acceptable passes: "-" is merely Intermediate, and "1000000" is out of range. validate()
// takes text and position by non-const reference, hence the local copies here and in the two
// functions below.
bool isInteger(const QString &value)
{
    QIntValidator validator(-999999, 999999);
    QString text = value;
    int position = 0;
    return validator.validate(text, position) == QValidator::Acceptable;
}

bool isTime(const QString &value)
{
    TimeValidator validator;
    QString text = value;
    int position = 0;
    return validator.validate(text, position) == QValidator::Acceptable;
}

bool arePatterns(const QString &value)
{
    FilePatternsValidator validator;
    QString text = value;
    int position = 0;
    return validator.validate(text, position) == QValidator::Acceptable;
}

bool isExistingAbsolutePath(const QString &value)
{
    const QFileInfo info(value);
    return !value.isEmpty() && info.isAbsolute() && info.exists();
}

bool isTrueOrFalse(const QString &value)
{
    const QString lower = value.toLower();
    return lower == XMLValues::VAL_TRUE || lower == XMLValues::VAL_FALSE;
}

// The file editor is matched as part of the name and in any case, the folder editor exactly. Code
// that tells the two apart has to ask for the folder first, as emptyHint() does.
bool isChooser(const QString &editor)
{
    return editor.contains(XMLValues::EDITOR_CHOOSEFILE, Qt::CaseInsensitive)
        || editor == XMLValues::EDITOR_CHOOSEFOLDER;
}

bool isPatternsEditor(const QString &editor)
{
    return editor == XMLValues::EDITOR_PATTERNS || editor == XMLValues::EDITOR_FILEPATTERNS
        || editor == XMLValues::EDITOR_FOLDERPATTERNS;
}

// The entries of a structured value when it was written for `type`.
QStringList listOf(const QString &value, const QString &type)
{
    // A value written for a different type gives an empty list, which checkStandard() refuses just
    // like a value without entries.
    const XMLValueProcessor processor(value);
    return processor.m_type == type ? processor.m_values : QStringList();
}

QString trValidation(const char *text)
{
    return QCoreApplication::translate("DVCore::Validation", text);
}

// What to do about an empty value, by the field's editor.
QString emptyHint(const QString &subType, const QString &type)
{
    if (subType == XMLValues::EDITOR_CHOOSEFOLDER)
        return trValidation("choose the folder to use");
    if (isChooser(subType))
        return trValidation("choose the file to use");
    if (subType == XMLValues::EDITOR_ASKPLUGIN || subType == XMLValues::EDITOR_ASKPLUGIN2)
        return trValidation("choose an entry of the library");
    if (subType == XMLValues::EDITOR_FILETYPE || subType == XMLValues::EDITOR_TYPES)
        return trValidation("choose the file types");
    if (isPatternsEditor(subType))
        return trValidation("enter at least one file pattern");
    if (subType == XMLValues::EDITOR_STRINGLIST)
        return trValidation("enter at least one entry");
    if (subType == XMLValues::EDITOR_SCRIPTEXP)
        return trValidation("enter the script expression");
    if (type == XMLValues::EDITORTYPE_NUMBER)
        return trValidation("enter a whole number");
    if (type == XMLValues::EDITORTYPE_TIME)
        return trValidation("enter a time as hh:mm");
    if (isEnumType(type) || type == XMLValues::EDITORTYPE_BOOL)
        return trValidation("choose one of the offered values");
    return trValidation("enter a value");
}

// What is wrong with a value that is not empty, by the field's editor.
QString invalidReason(const QString &subType, const QString &type, const QString &value)
{
    if (isChooser(subType)) {
        // Relative paths are reported first because exists() would resolve them against the
        // current folder and might even find something there.
        if (QFileInfo(value).isRelative())
            return trValidation("'%1' is not a full path; choose it again").arg(value);
        if (!QFileInfo::exists(value))
            return trValidation("'%1' does not exist; choose another one").arg(value);
    }
    if (subType == XMLValues::EDITOR_ASKPLUGIN || subType == XMLValues::EDITOR_ASKPLUGIN2)
        return trValidation("'%1' is not in the library; choose an entry of the library").arg(value);
    if (subType == XMLValues::EDITOR_FILETYPE || subType == XMLValues::EDITOR_TYPES)
        return trValidation("'%1' is not a known file type").arg(value);
    if (isPatternsEditor(subType))
        return trValidation("each line must be a file pattern with '*' or '?'");
    if (subType == XMLValues::EDITOR_INLINE && type == XMLValues::EDITORTYPE_NUMBER)
        return trValidation("'%1' is not a whole number").arg(value);
    if (subType == XMLValues::EDITOR_INLINE && type == XMLValues::EDITORTYPE_TIME)
        return trValidation("'%1' is not a time as hh:mm").arg(value);
    if (subType == XMLValues::EDITOR_INLINE && (isEnumType(type) || type == XMLValues::EDITORTYPE_BOOL))
        return trValidation("'%1' is not one of the offered values").arg(value);
    return trValidation("'%1' is not accepted here").arg(value);
}

} // namespace

// A nameless connection is titled by its two ends, "A -> B" for source A and destination B, which
// takes the flow to look the ends up. Without a flow, or for another kind of object, the name is
// returned even when it is empty.
QString Validation::objectTitle(const FlowObject &object, const Flow *flow)
{
    const QString name = object.getField(XMLKey::NAME).getValue();
    if (!name.isEmpty() || !flow || object.getProperty(XMLKey::CLASS) != QLatin1String("connection"))
        return name;
    const auto endName = [&](const QString &key) {
        return flow->getFlowObject(object.getField(key).getValue()).getField(XMLKey::NAME).getValue();
    };
    return endName(XMLKey::SOURCEOBJECT) + QStringLiteral(" -> ") + endName(XMLKey::DESTOBJECT);
}

// Only words the problem and does not test the field, so it belongs after a failed check: a valid
// value would be reported as not valid too.
QString Validation::problemText(const FlowObjectField &field, const QString &objectName)
{
    QString label = field.getProperty(XMLKey::LOCALIZEDTAGNAME);
    if (label.isEmpty())
        label = field.getName();
    const QString subType = field.getSubType();
    const QString type = field.getProperty(XMLKey::TYPE);
    const QString value = field.getValue();
    if (value.trimmed().isEmpty())
        return trValidation("The property '%1' of '%2' is empty: %3")
            .arg(label, objectName, emptyHint(subType, type));
    // arg() with several strings fills all places in one pass, so a "%2" inside the label stays as
    // it is. With chained single arg() calls, a label "50%2" would have the object's name put into
    // it.
    return trValidation("The property '%1' of '%2' is not valid: %3")
        .arg(label, objectName, invalidReason(subType, type, value));
}

// Without loadFileTypes the list stays empty and isFileType() refuses everything. If the resource
// cannot be opened or parsed, no error is raised and the list holds just the entry appended below.
Validation::Validation(bool loadFileTypes)
{
    if (loadFileTypes) {
        QFile file(fileTypesResource());
        if (file.open(QIODevice::ReadOnly)) {
            QDomDocument document;
            if (document.setContent(&file)) {
                const XMLValueProcessor processor(document.toString(1));
                m_fileTypes = processor.m_values;
            }
        }
        // Values saved under the older name stay valid.
        m_fileTypes.append(QStringLiteral("Macromedia Freehand (*.fh;*.fh?)"));
    }
    // Last: a caller still holding the address of a finalized instance
    // reaches this object only once it is whole.
    slot().reborn(this);
}

Validation::Validation(const Validation &other)
    : m_libraryProperty(other.m_libraryProperty)
    , m_fileTypes(other.m_fileTypes)
    , m_libraries(other.m_libraries)
{
    slot().reborn(this);
}

Validation::~Validation() = default;

// The factory runs the constructor, which itself calls slot(). It may therefore run only after
// s_slot is set, since entering this function again during the initialization would be undefined
// behaviour.
SingletonSlot<Validation> &Validation::slot()
{
    // Never destroyed; it also tells the server's own checkers from a
    // finalized shared instance.
    static auto *const s_slot =
        new SingletonSlot<Validation>([] { return new Validation(true); }, true);
    return *s_slot;
}

Validation *Validation::instance()
{
    return slot().instance();
}

void Validation::finalize()
{
    slot().finalize();
}

QStringList Validation::getFileTypes() const
{
    const Use use(slot(), this);
    return use ? m_fileTypes : QStringList();
}

// Selects the property as well as storing its list, so the library checks that follow use this
// list until a call names another property. Calling again with the same name makes the newer list
// the one in use.
void Validation::setLibraryForProperty(const QString &name, const QStringList &library)
{
    const Use use(slot(), this);
    if (!use)
        return;
    m_libraryProperty = name;
    // A note that says why the library offers nothing is no entry.
    m_libraries.insert(name, withoutLibraryNotes(library));
}

bool Validation::hasLibraryForProperty(const QString &name) const
{
    const Use use(slot(), this);
    return use && m_libraries.contains(name);
}

QStringList Validation::library() const
{
    return m_libraries.value(m_libraryProperty);
}

bool Validation::isFileType(const QString &value) const
{
    return containsIgnoringCase(m_fileTypes, value);
}

// A null pointer asks for the field's stored value. Any other pointer, even to an empty string,
// asks for the run-time rules, which refuse the empty one.
bool Validation::isValid(const FlowObjectField &field, const QString *value)
{
    const Use use(slot(), this);
    if (!use)
        return false;
    return value ? checkRunTimeStandard(field, *value) : checkStandard(field);
}

bool Validation::isStandard(const FlowObjectField &field)
{
    const Use use(slot(), this);
    return use && checkStandard(field);
}

bool Validation::isRunTimeStandard(const FlowObjectField &field, const QString &value)
{
    const Use use(slot(), this);
    return use && checkRunTimeStandard(field, value);
}

bool Validation::checkStandard(const FlowObjectField &field)
{
    // With no property selected yet, the name of the first field checked is taken and then stays
    // until setLibraryForProperty() changes it. A check can thus alter the object.
    if (m_libraryProperty.isEmpty())
        m_libraryProperty = field.getName();
    const QString subType = field.getSubType();
    const QString value = field.getValue();
    const QString type = field.getProperty(XMLKey::TYPE);

    if (subType == XMLValues::EDITOR_INLINE) {
        if (type == XMLValues::EDITORTYPE_STRING || type == XMLValues::EDITORTYPE_PASSWORD)
            return !value.isEmpty();
        if (type == XMLValues::EDITORTYPE_NUMBER)
            return !value.isEmpty() && isInteger(value);
        if (type == XMLValues::EDITORTYPE_TIME)
            return !value.isEmpty() && isTime(value);
        if (type == XMLValues::EDITORTYPE_BOOL)
            return value == XMLValues::YES || value == XMLValues::NO;
        if (isEnumType(type))
            return isEnumItem(type, value);
    }
    if (isAutomaticEditor(subType))
        return isAutomaticValue(value);
    if (isChooser(subType))
        return isExistingAbsolutePath(value);
    if (subType == XMLValues::EDITOR_REGEXP)
        return !value.isEmpty();
    if (subType == XMLValues::EDITOR_FILETYPE)
        return !value.isEmpty() && isFileType(value);
    if (subType == XMLValues::EDITOR_ASKPLUGIN) {
        const QStringList offered = library();
        return !value.isEmpty() && !offered.isEmpty() && containsIgnoringCase(offered, value);
    }
    if (subType == XMLValues::EDITOR_DESCRIPTION || subType == XMLValues::EDITOR_SCRIPTEXP)
        return !value.isEmpty();
    if (subType == XMLValues::EDITOR_SLTEXTWITHVAR || subType == XMLValues::EDITOR_MLTEXTWITHVAR
        || subType == XMLValues::EDITOR_CONDITIONWITHVAR) {
        return !value.isEmpty();
    }
    if (isPatternsEditor(subType)) {
        // The three pattern editors share one stored type. The entries are joined one to a line
        // for arePatterns(), so "*.doc" and "*.txt" are tested as two lines.
        const QStringList patterns = listOf(value, XMLValues::EDITOR_PATTERNS);
        return !patterns.isEmpty() && arePatterns(patterns.join(QLatin1Char('\n')));
    }
    if (subType == XMLValues::EDITOR_TYPES) {
        const QStringList types = listOf(value, XMLValues::EDITOR_TYPES);
        if (types.isEmpty())
            return false;
        for (const QString &entry : types) {
            if (!isFileType(entry))
                return false;
        }
        return true;
    }
    if (subType == XMLValues::EDITOR_STRINGLIST) {
        const QStringList strings = listOf(value, XMLValues::EDITOR_STRINGLIST);
        // A null QString equals an empty one, so a single empty entry, as in "a", "", "b", makes
        // the whole list invalid.
        return !strings.isEmpty() && !strings.contains(QString());
    }
    if (subType == XMLValues::EDITOR_ASKPLUGIN2) {
        const QStringList offered = library();
        const QStringList chosen = listOf(value, XMLValues::EDITOR_ASKPLUGIN2);
        if (value.isEmpty() || offered.isEmpty() || chosen.isEmpty())
            return false;
        for (const QString &entry : chosen) {
            if (!containsIgnoringCase(offered, entry))
                return false;
        }
        return true;
    }
    return true;
}

// One accepting editor is enough. For a number field that lists the inline editor and a file
// chooser, "12" passes the first and the full path of an existing file passes the second, while
// "abc" fails both.
bool Validation::checkRunTimeStandard(const FlowObjectField &field, const QString &value)
{
    // Stricter than checkStandard(): an empty value fails even for automatic editors and for
    // editors without a test.
    if (value.isEmpty())
        return false;
    const QString subType = field.getSubType();
    const QString type = field.getProperty(XMLKey::TYPE);
    const QStringList editors =
        field.getProperty(XMLKey::EDITOR).split(QLatin1Char(';'), Qt::SkipEmptyParts);

    bool checked = false;
    for (const QString &editor : editors) {
        bool passes = false;
        if (editor == XMLValues::EDITOR_INLINE && type == XMLValues::EDITORTYPE_NUMBER) {
            passes = isInteger(value);
        } else if (editor == XMLValues::EDITOR_INLINE && type == XMLValues::EDITORTYPE_TIME) {
            passes = isTime(value);
        } else if (editor == XMLValues::EDITOR_INLINE && type == XMLValues::EDITORTYPE_BOOL) {
            // Here true and false count in any case, beside YES and NO, which must match exactly;
            // checkStandard() takes only the latter two.
            passes = value == XMLValues::YES || value == XMLValues::NO || isTrueOrFalse(value);
        } else if (editor == XMLValues::EDITOR_INLINE && isEnumType(type)) {
            passes = isEnumItem(type, value);
        } else if (isAutomaticEditor(editor) && editor == subType) {
            // An automatic editor is tested only while it is the selected one; being listed is not
            // enough.
            passes = isAutomaticValue(value);
        } else if (isChooser(editor)) {
            passes = isExistingAbsolutePath(value);
        } else if (editor == XMLValues::EDITOR_REGEXP) {
            // No expression is applied. The value is known not to be empty here, and that is the
            // whole test, so listing this editor lets any non-empty value pass.
            passes = true;
        } else if (editor == XMLValues::EDITOR_FILETYPE) {
            passes = isFileType(value);
        } else if (editor == XMLValues::EDITOR_ASKPLUGIN) {
            passes = containsIgnoringCase(library(), value);
        } else if (editor == XMLValues::EDITOR_ASKPLUGIN2) {
            const QStringList offered = library();
            // The whole value is tried first, so an entry that itself contains a semicolon is
            // found. Otherwise each part must be offered: "a;b" needs both, and "a;" leaves an
            // empty part, which fails unless the library holds an empty entry.
            passes = containsIgnoringCase(offered, value);
            if (!passes) {
                passes = true;
                const QStringList parts = value.split(QLatin1Char(';'));
                for (const QString &part : parts) {
                    if (!containsIgnoringCase(offered, part)) {
                        passes = false;
                        break;
                    }
                }
            }
        } else if (isPatternsEditor(editor)) {
            passes = isTrueOrFalse(value) || arePatterns(value);
        } else if (editor == XMLValues::EDITOR_TYPES) {
            passes = isTrueOrFalse(value) || isFileType(value);
        } else {
            // Skipping leaves checked unset, so an editor without a test neither accepts nor
            // refuses the value.
            continue; // not a check
        }
        checked = true;
        if (passes)
            return true;
    }
    // Reached when no editor accepted the value: false if at least one tested it, true if none had
    // a test, as with an empty editor list.
    return !checked;
}

} // namespace DVCore
