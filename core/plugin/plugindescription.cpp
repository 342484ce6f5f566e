// The element-catalogue entry and the default property documents of a
// plug-in, read from the plug-in's own resources (IDravonPlugin).
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/idravonplugin.h"
#include <QDomDocument>
#include <QFile>

namespace DVCore {

namespace {

// Resource names below a plug-in's resource root.
const QString kDefaults = QStringLiteral("xml/Defaults.xml");
// Takes the place of kDefaults in both methods below whenever the plug-in has it. The choice rests
// on the resource being present, not on the platform the code runs on.
const QString kDefaultsMac = QStringLiteral("xml/Defaults_mac.xml");
const QString kInjected = QStringLiteral("xml/Injected.xml");
const QString kDescription = QStringLiteral("xml/Description.xml");
const QString kIcon = QStringLiteral("images/Color.png");

// Reads a resource whole; false when it can't be opened.
bool readResource(const QString &path, QByteArray &bytes)
{
    QFile file(path);
    // On failure `bytes` keeps its former content, so a caller that reuses one buffer must look at
    // the result before using it.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    file.close();
    return true;
}

// The document of a resource, serialised with an indentation of 1. The
// assertions name what failed; false on the first failure.
bool readPluginDocument(const QString &path, const QString &openFailure, QString &out)
{
    const QString context = QStringLiteral("IDravonPlugin::getPluginXml");
    // A separate check, so that the log tells a missing resource from one that exists but can't be
    // opened; only the latter uses the caller's `openFailure` text.
    if (!QFile::exists(path)) {
        log_assert(QStringLiteral("Resource file does not exists"), context);
        return false;
    }
    QByteArray bytes;
    if (!readResource(path, bytes)) {
        log_assert(openFailure, context);
        return false;
    }
    QDomDocument document;
    QString message;
    // The raw bytes go to the parser, which works out the encoding from them itself; `true` turns
    // on namespace processing.
    if (!document.setContent(bytes, true, &message)) {
        log_assert(QStringLiteral("Parse error: ") + message, context);
        return false;
    }
    // The only write to `out`: after any failure above, the caller's string is unchanged.
    out = document.toString(1);
    return true;
}

void appendText(QDomDocument &document, QDomElement &parent, const QString &name,
                const QString &text)
{
    QDomElement element = document.createElement(name);
    element.appendChild(document.createTextNode(text));
    parent.appendChild(element);
}

// For file bodies: in a CDATA section the markup of an embedded XML file stays character data and
// does not become child elements of the catalogue entry.
void appendCData(QDomDocument &document, QDomElement &parent, const QString &name,
                 const QString &text)
{
    QDomElement element = document.createElement(name);
    element.appendChild(document.createCDATASection(text));
    parent.appendChild(element);
}

} // namespace

// Gives both documents or false. The defaults are read first, so when only the injected properties
// fail, `defaults` is already filled although the result is false.
bool IDravonPlugin::getPluginXml(QString &defaults, QString &injected)
{
    const QString name = getName();
    QString defaultsPath = resourcePath(kDefaults);
    const QString macPath = resourcePath(kDefaultsMac);
    if (QFile::exists(macPath))
        defaultsPath = macPath;
    if (!readPluginDocument(defaultsPath,
                            QStringLiteral("Xml file with plugin description couldn't be opened: ")
                                + name,
                            defaults))
        return false;
    return readPluginDocument(resourcePath(kInjected),
                              QStringLiteral("Xml file with plugin injected properties couldn't be "
                                             "opened"),
                              injected);
}

// Builds one OBJECT element with a child for each property. Only a missing icon gives an empty
// string; a resource that can't be read later is logged and its element left out, and the rest of
// the entry is still returned.
QString IDravonPlugin::getUIXml()
{
    const QString context = QStringLiteral("IDravonPlugin::getUIXml");
    const QString name = getName();
    const QString iconPath = resourcePath(kIcon);
    // Checked before anything is built, as a missing icon ends the whole entry. An icon that
    // exists but can't be opened only costs its own element further down.
    if (!QFile::exists(iconPath)) {
        log_assert(QStringLiteral("Resource icon file does not exists: ") + name, context);
        return QString();
    }
    QString defaultsPath = resourcePath(kDefaults);
    const QString macPath = resourcePath(kDefaultsMac);
    if (QFile::exists(macPath))
        defaultsPath = macPath;
    const QString injectedPath = resourcePath(kInjected);
    const QString descriptionPath = resourcePath(kDescription);

    QDomDocument document;
    QDomElement root = document.createElement(XMLKey::OBJECT);
    root.setAttribute(XMLKey::NAME,
                      LocalizeManager::instance()->getLocalizedConfigurator(
                          getFullName(), QStringLiteral("Configurator")));
    document.appendChild(root);
    appendText(document, root, XMLKey::OBJECTID, name);
    appendText(document, root, XMLKey::LIBRARYREQUIRESADDITIONALINFO,
               libraryRequiresAdditionalInfo() ? XMLValues::YES : XMLValues::NO);

    // One buffer serves the four reads below; each successful read replaces its content, so
    // nothing of the icon reaches the next element.
    QByteArray bytes;
    // The icon is binary and can't stand in XML as it is. Its base64 form is plain ASCII, so the
    // Latin-1 conversion loses nothing.
    if (readResource(iconPath, bytes))
        appendCData(document, root, XMLKey::DEFAULTICONBODY, QString::fromLatin1(bytes.toBase64()));
    else
        log_assert(QStringLiteral("Resource icon file could not be opened: ") + name, context);

    if (readResource(defaultsPath, bytes))
        appendCData(document, root, XMLKey::DEFAULTSFILEBODY, QString::fromLatin1(bytes));
    else
        log_assert(QStringLiteral("Resource xml file with plugin description could not be "
                                  "opened: ")
                       + name,
                   context);

    if (readResource(injectedPath, bytes))
        appendCData(document, root, XMLKey::DEFAULTSINJECTEDBODY, QString::fromLatin1(bytes));
    else
        log_assert(QStringLiteral("Resource xml file with plugin injected properties could not "
                                  "be opened: ")
                       + name,
                   context);

    // An unopenable description leaves the element out, while one that opens but doesn't parse
    // gives an element with empty text.
    if (readResource(descriptionPath, bytes)) {
        QString text;
        QDomDocument description;
        // Takes the value of the root's first child only: a root holding just the text "Abc" gives
        // "Abc", while an empty root, or one that starts with a child element, gives an empty
        // text.
        if (description.setContent(bytes, true))
            text = description.documentElement().firstChild().nodeValue();
        appendText(document, root, XMLKey::EP_DESCRIPTION, text);
    } else {
        log_assert(QStringLiteral("Resource xml file with plugin description could not be "
                                  "opened: ")
                       + name,
                   context);
    }

    appendText(document, root, XMLKey::EP_PLUGINAVAILABLE,
               isReadyForUse() ? XMLValues::YES : XMLValues::NO);
    // A plug-in without a settable path gets no such element at all; one whose path is empty gets
    // the PATHNOTFOUND value, so the two cases stay distinct.
    if (isSettableAppPath()) {
        const QString path = getApplicationPath();
        appendText(document, root, XMLKey::EP_PLUGINSETTABLE,
                   path.isEmpty() ? XMLValues::PATHNOTFOUND : path);
    }
    appendText(document, root, XMLKey::EP_PLUGINPROCESSING, XMLValues::YES);
    return document.toString(1);
}

} // namespace DVCore
