#include "core/flow/scriptpackagedeclaration.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/flow/scriptpackagemanager.h"
#include "core/flow/scriptpackagemanifest.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include <QFile>
#include <QFileInfo>

namespace DVCore {

namespace {

QDomElement hiddenField(QDomDocument &document, const QString &name, const QString &text)
{
    QDomElement field = document.createElement(name);
    field.setAttribute(XMLKey::EDITOR, XMLValues::HIDE);
    field.appendChild(document.createTextNode(text));
    return field;
}

QDomElement positionField(QDomDocument &document, const QString &name)
{
    QDomElement field = hiddenField(document, name, QStringLiteral("0"));
    field.setAttribute(XMLKey::DEFAULT, QStringLiteral("0"));
    field.setAttribute(XMLKey::TYPE, XMLValues::EDITORTYPE_NUMBER);
    return field;
}

} // namespace

ScriptPackageDeclaration::ScriptPackageDeclaration() = default;

ScriptPackageDeclaration::ScriptPackageDeclaration(const QString &packagePath, const QString &baseFolder)
{
    QString folder = baseFolder;
    bool ownFolder = false;
    if (folder.isEmpty()) {
        folder = FileHandler::createTempFolderForFile(QFileInfo(packagePath).completeBaseName());
        ownFolder = true;
    }
    if (!ownFolder || !folder.isEmpty()) {
        const QString text =
            ScriptPackageManager::getDeclarationAsString(packagePath, folder, &m_isValid, &m_password);
        if (m_isValid)
            m_isValid = setContents(text);
    }
    if (ownFolder && !folder.isEmpty())
        FileHandler::remove(folder, true);
}

bool ScriptPackageDeclaration::checkPassword(const QString &typed) const
{
    return ScriptPackageManifest::checkPassword(m_password, typed);
}

bool ScriptPackageDeclaration::setFileName(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log_assert(QStringLiteral("Xml file with flow element description couldn't be opened"),
                   QStringLiteral("ScriptPackageDeclaration::setFileName"));
        return false;
    }
    m_document.setContent(file.readAll(), true);
    return setXMLDocument(m_document);
}

bool ScriptPackageDeclaration::setContents(const QString &xml)
{
    if (!m_document.setContent(xml, true)) {
        log_assert(QStringLiteral("Can't parse script declaration"),
                   QStringLiteral("ScriptPackageDeclaration::setContents"));
        return false;
    }
    return setXMLDocument(m_document);
}

bool ScriptPackageDeclaration::setXMLDocument(const QDomDocument &document)
{
    const QDomElement root = document.documentElement();
    const QDomElement elementFields = root.elementsByTagName(XMLKey::ELEMENTFIELDS).item(0).toElement();
    if (elementFields.isNull())
        return false;
    m_elementFields = elementFields;
    const QDomElement connectionFields =
        root.elementsByTagName(XMLKey::CONNECTIONFIELDS).item(0).toElement();
    if (!connectionFields.isNull())
        m_connectionFields = connectionFields;
    return true;
}

QString ScriptPackageDeclaration::getText() const
{
    return m_document.toString(1);
}

QDomElement ScriptPackageDeclaration::section(const QString &name) const
{
    if (name == XMLKey::ELEMENTFIELDS)
        return m_elementFields;
    if (name == XMLKey::CONNECTIONFIELDS)
        return m_connectionFields;
    return QDomElement();
}

bool ScriptPackageDeclaration::hasField(const QString &sectionName, const QString &name) const
{
    const QDomElement fields = section(sectionName);
    return !fields.isNull() && fields.elementsByTagName(name).count() > 0;
}

QString ScriptPackageDeclaration::getField(const QString &sectionName, const QString &name) const
{
    const QDomElement fields = section(sectionName);
    if (fields.isNull())
        return QString();
    return fields.elementsByTagName(name).item(0).toElement().text();
}

QString ScriptPackageDeclaration::getFormalName() const
{
    return getField(XMLKey::ELEMENTFIELDS, XMLKey::NAME);
}

QString ScriptPackageDeclaration::getFullName() const
{
    QString name = getFormalName();
    const int tilde = name.indexOf(QLatin1Char('~'));
    if (tilde >= 0)
        name[tilde] = QLatin1Char(' ');
    return name;
}

QString ScriptPackageDeclaration::getShortName() const
{
    const QString name = getFormalName();
    const int tilde = name.indexOf(QLatin1Char('~'));
    return tilde >= 0 ? name.mid(tilde + 1) : name;
}

QString ScriptPackageDeclaration::getExecutionMode() const
{
    return getField(XMLKey::ELEMENTFIELDS, XMLKey::EXECUTIONMODE);
}

QString ScriptPackageDeclaration::getExecutionGroup() const
{
    const QString group = getField(XMLKey::ELEMENTFIELDS, XMLKey::EXECUTIONGROUP);
    return group.isEmpty() ? getFormalName() : group;
}

QString ScriptPackageDeclaration::getElementPanePosition() const
{
    return getField(XMLKey::ELEMENTFIELDS, XMLKey::POSITIONINELEMENTPANE);
}

int ScriptPackageDeclaration::getScriptLanguages() const
{
    if (m_elementFields.isNull())
        return 0;
    int languages = 0;
    if (!m_elementFields.firstChildElement(XMLKey::FUNCTIONSJAVASCRIPT).isNull())
        languages |= 1;
    if (!m_elementFields.firstChildElement(XMLKey::FUNCTIONSVBSCRIPT).isNull())
        languages |= 2;
    if (!m_elementFields.firstChildElement(XMLKey::FUNCTIONSAPPLESCRIPT).isNull())
        languages |= 4;
    return languages;
}

QStringList ScriptPackageDeclaration::getFunctionsList() const
{
    if (m_elementFields.isNull())
        return QStringList();
    QDomElement functions = m_elementFields.firstChildElement(XMLKey::FUNCTIONSAPPLESCRIPT);
    if (functions.isNull())
        functions = m_elementFields.firstChildElement(XMLKey::FUNCTIONSJAVASCRIPT);
    if (functions.isNull())
        return QStringList();
    return functions.text().split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QString ScriptPackageDeclaration::getFlowElementDescription() const
{
    QDomDocument document;
    QDomElement root = document.createElement(XMLKey::OBJECT);
    root.setAttribute(XMLKey::CLASS, XMLKey::OBJECTCLASS);
    root.setAttribute(XMLKey::LOCALIZEDTAGNAME, getFullName());
    document.appendChild(root);
    QDomElement fields = document.createElement(XMLKey::FIELDS);
    root.appendChild(fields);

    const QString shortName = getShortName();
    fields.appendChild(hiddenField(document, XMLKey::TYPE, getFormalName()));
    fields.appendChild(hiddenField(document, XMLKey::CATEGORY, XMLValues::PROCESSOR));

    QString count = getField(XMLKey::ELEMENTFIELDS, XMLKey::OUTGOINGCONNECTIONS).toLower();
    if (count == QLatin1String("unlimited"))
        count = XMLValues::UNLIM;
    else if (count == QLatin1String("one"))
        count = QStringLiteral("1");
    QDomElement connectionType = hiddenField(document, XMLKey::CONNECTIONTYPE,
                                             getField(XMLKey::ELEMENTFIELDS, XMLKey::CONNECTIONTYPE));
    connectionType.setAttribute(XMLKey::COUNT, count);
    fields.appendChild(connectionType);

    QDomElement name = document.createElement(XMLKey::NAME);
    name.setAttribute(XMLKey::LOCALIZEDTAGNAME, XMLKey::NAME);
    name.setAttribute(XMLKey::TYPE, XMLValues::EDITORTYPE_STRING);
    name.setAttribute(XMLKey::EDITOR, XMLValues::EDITOR_INLINE);
    name.appendChild(document.createTextNode(shortName));
    fields.appendChild(name);

    QDomElement module = document.createElement(XMLKey::LOGMODULENAME);
    module.appendChild(document.createTextNode(shortName));
    fields.appendChild(module);
    fields.appendChild(positionField(document, XMLKey::XPOS));
    fields.appendChild(positionField(document, XMLKey::YPOS));

    for (QDomElement field = m_elementFields.firstChildElement(); !field.isNull();
         field = field.nextSiblingElement()) {
        const QString tag = field.tagName();
        const bool alwaysCopied = tag == XMLKey::INCOMINGCONNECTIONS || tag == XMLKey::OUTGOINGCONNECTIONS;
        if (tag == XMLKey::EP_APPLICATIONPATH)
            continue;
        if (!alwaysCopied && field.attribute(XMLKey::EDITOR) == XMLValues::HIDE)
            continue;
        fields.appendChild(document.importNode(field, true));
    }
    return document.toString(1);
}

QString ScriptPackageDeclaration::getInjectedProperties() const
{
    QDomDocument document;
    QDomElement root = document.createElement(XMLKey::OBJECT);
    root.setAttribute(XMLKey::CLASS, QStringLiteral("Injected"));
    root.setAttribute(XMLKey::OBJECTTYPE, getFormalName());
    root.setAttribute(XMLKey::BASE, getField(XMLKey::ELEMENTFIELDS, XMLKey::CONNECTIONTYPE));
    document.appendChild(root);
    QDomElement fields = document.createElement(XMLKey::FIELDS);
    root.appendChild(fields);
    for (QDomElement field = m_connectionFields.firstChildElement(); !field.isNull();
         field = field.nextSiblingElement()) {
        fields.appendChild(document.importNode(field, true));
    }
    return document.toString(1);
}

} // namespace DVCore
