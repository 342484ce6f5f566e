/*
 * Converts libxml2's UTF-8 strings to QString and moves XML between files and memory, with Qt
 * doing the file access. Both parse functions initialise the library first and return null on
 * failure; a tree they return is the caller's to free.
 */
#include "core/metadata/xmlsupport_p.h"
#include <QSaveFile>
#include <mutex>

namespace DVCore {
namespace XmlSupport {

void ensureInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

QString fromXml(const xmlChar *text)
{
    if (!text)
        return QString();
    const char *bytes = reinterpret_cast<const char *>(text);
    const qsizetype length = qsizetype(qstrlen(bytes));
    if (length == 0)
        return QString(QLatin1String("")); // empty, not null
    return QString::fromUtf8(bytes, length);
}

QString takeXml(xmlChar *text)
{
    const QString result = fromXml(text);
    if (text)
        xmlFree(text);
    return result;
}

// Files are read by Qt and parsed from memory: the library's own file
// opening would also take "-" as standard input and URLs as locations.
xmlDoc *readFile(const QString &path, int options)
{
    ensureInitialised();
    if (path.isEmpty())
        return nullptr;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    file.close();
    // xmlReadMemory takes the length as an int, so a larger size would not survive the cast below.
    if (bytes.isEmpty() || bytes.size() > INT_MAX)
        return nullptr;
    // The path serves only as the document's URL, the base for relative references.
    return xmlReadMemory(bytes.constData(), int(bytes.size()), localPath(path).constData(),
                         nullptr, options);
}

xmlDoc *readMemory(const QByteArray &bytes, int options)
{
    ensureInitialised();
    if (bytes.isEmpty() || bytes.size() > INT_MAX)
        return nullptr;
    return xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr, options);
}

bool writeFileSafely(const QString &path, const QByteArray &bytes)
{
    if (path.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // After a short write the temporary file is dropped and the file at `path` stays as it was;
    // commit() otherwise puts the new one in its place.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace XmlSupport
} // namespace DVCore
