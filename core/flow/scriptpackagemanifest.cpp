/*
 * Keeps a package manifest as an XML document and reads or changes it in place through its root
 * element. A null root marks a manifest that could not be read or parsed: getters then return
 * empty results and setters do nothing. The author password is stored as a hash, and a clear value
 * from an older package is hashed on the way to disk by save.
 */
#include "core/flow/scriptpackagemanifest.h"
#include "core/files/filehandler.h"
#include "core/jobs/passwordhash.h"
#include "core/flow/xmlkey.h"
#include <QFile>

namespace DVCore {

ScriptProgramFiles::ScriptProgramFiles(const QString &language, const QString &fileName)
    : language(language)
    , fileName(fileName)
{
}

ScriptPackageManifest::ScriptPackageManifest()
{
    m_root = m_document.createElement(XMLKey::MANIFEST);
    m_document.appendChild(m_root);
}

ScriptPackageManifest::ScriptPackageManifest(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && m_document.setContent(file.readAll(), true))
        m_root = m_document.documentElement();
}

QString ScriptPackageManifest::getField(const QString &name) const
{
    if (m_root.isNull())
        return QString();
    // The search covers any depth and takes the first match in document order. With no match,
    // item(0) is a null node and its text is empty, so an absent field and an empty one look the
    // same.
    return m_root.elementsByTagName(name).item(0).toElement().text();
}

void ScriptPackageManifest::setField(const QString &name, const QString &value)
{
    if (m_root.isNull())
        return;
    QDomElement field = m_root.elementsByTagName(name).item(0).toElement();
    if (field.isNull()) {
        field = m_document.createElement(name);
        m_root.appendChild(field);
    } else {
        // The old text has to go first, because the new node is appended: setting "b" over "a"
        // would otherwise read back as "ab".
        QDomNode first = field.firstChild();
        if (!first.isNull())
            field.removeChild(first);
    }
    field.appendChild(m_document.createTextNode(value));
}

// Keeps document order, on which ScriptPackageManager::getScriptText relies when it picks the last
// matching program. An entry without a language attribute comes back with an empty language.
QList<ScriptProgramFiles> ScriptPackageManifest::getScriptProgramFiles() const
{
    QList<ScriptProgramFiles> programs;
    if (m_root.isNull())
        return programs;
    const QDomElement list = m_root.elementsByTagName(XMLKey::SCRIPTPROGRAMFILES).item(0).toElement();
    if (list.isNull())
        return programs;
    const QDomNodeList entries = list.elementsByTagName(XMLKey::SCRIPTPROGRAMFILE);
    for (int i = 0; i < entries.count(); ++i) {
        const QDomElement entry = entries.item(i).toElement();
        programs.append(ScriptProgramFiles(entry.attribute(XMLKey::SCRIPTLANGUAGE), entry.text()));
    }
    return programs;
}

void ScriptPackageManifest::addScriptProgramFiles(const ScriptProgramFiles &entry)
{
    if (m_root.isNull())
        return;
    QDomElement list = m_root.elementsByTagName(XMLKey::SCRIPTPROGRAMFILES).item(0).toElement();
    if (list.isNull()) {
        list = m_document.createElement(XMLKey::SCRIPTPROGRAMFILES);
        m_root.appendChild(list);
    }
    QDomElement program = m_document.createElement(XMLKey::SCRIPTPROGRAMFILE);
    program.setAttribute(XMLKey::SCRIPTLANGUAGE, entry.language);
    program.appendChild(m_document.createTextNode(entry.fileName));
    list.appendChild(program);
}

QString ScriptPackageManifest::hashPassword(const QString &password)
{
    // An empty password stays empty: the package has no protection.
    return password.isEmpty() ? QString() : PasswordHash::hash(password);
}

bool ScriptPackageManifest::checkPassword(const QString &stored, const QString &typed)
{
    // PasswordHash::verify takes the typed value first, the reverse of this method's own order;
    // both are strings, so a swap would compile.
    return PasswordHash::verify(typed, stored);
}

// An empty password clears the field and succeeds. Otherwise the hash is made before the field is
// touched, so when hashing fails the previous password stays in place.
bool ScriptPackageManifest::setPassword(const QString &password)
{
    QString stored;
    if (!password.isEmpty()) {
        stored = PasswordHash::hash(password);
        if (stored.isEmpty())
            return false;
    }
    setField(XMLKey::SCRIPTERPASSWORD, stored);
    return true;
}

bool ScriptPackageManifest::checkPassword(const QString &typed) const
{
    return PasswordHash::verify(typed, getField(XMLKey::SCRIPTERPASSWORD));
}

// Replaces a clear stored password by its hash, without anyone having to type it. True means the
// field was changed; false covers no password and one already hashed as well as a failed hash.
bool ScriptPackageManifest::rehashPassword()
{
    const QString stored = getField(XMLKey::SCRIPTERPASSWORD);
    if (stored.isEmpty() || PasswordHash::isHashed(stored))
        return false;
    const QString hashed = PasswordHash::hash(stored);
    if (hashed.isEmpty())
        return false;
    setField(XMLKey::SCRIPTERPASSWORD, hashed);
    return true;
}

bool ScriptPackageManifest::save(const QString &path)
{
    // Changes the document in memory too, so getField returns the hash after saving. The result is
    // not needed: false is the normal answer when there is nothing to convert.
    rehashPassword();
    return FileHandler::saveDomElement(m_document, path);
}

} // namespace DVCore
