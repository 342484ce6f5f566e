#include "core/jobs/leaveoriginals.h"

#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/flow/xmlkey.h"
#include <QDomDocument>
#include <QFile>

namespace DVCore {

namespace {

// Modification times are written as local time, to the second, without zone.
const QString s_dateFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");

const QString s_notInList = QStringLiteral("List doesn't contain the file path: ");

} // namespace

LeaveOriginalsList::LeaveOriginalsList(const QString &listFilePath, const QString &backingFolderPath,
                                       bool synchronized)
    : m_ListFilePath(listFilePath)
    , m_Synchronized(synchronized)
    , m_BackingFolderPath(backingFolderPath)
{
}

LeaveOriginalsList::~LeaveOriginalsList()
{
    save();
}

LeaveOriginalsList *LeaveOriginalsList::create(const QString &listFilePath, const QString &backingFolderPath)
{
    if (listFilePath.isEmpty())
        return nullptr;
    return new LeaveOriginalsList(listFilePath, backingFolderPath, true);
}

LeaveOriginalsList *LeaveOriginalsList::open(const QString &listFilePath)
{
    const QString where = QStringLiteral("LeaveOriginalsList::open");
    if (listFilePath.isEmpty())
        return nullptr;
    if (!QFile::exists(listFilePath)) {
        log_debug(QStringLiteral("LeaveOriginalsList file does not exist: ") + listFilePath, where);
        return nullptr;
    }
    QFile file(listFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        log_assert(QStringLiteral("Failed open file: ") + listFilePath, where);
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QDomDocument document;
    QString error;
    if (!document.setContent(bytes, true, &error)) {
        log_assert(QStringLiteral("Parse error: ") + error, where);
        return nullptr;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != XMLKey::LEAVEORIGINALS) {
        log_assert(QStringLiteral("The file is not a LeaveOriginalsList file: ") + listFilePath, where);
        return nullptr;
    }
    const QDomElement backing = root.firstChildElement(XMLKey::BACKINGFOLDERPATH);
    const QString backingFolderPath = backing.text();
    if (backing.isNull() || backingFolderPath.isEmpty()) {
        log_assert(QStringLiteral("Missing backing folder path in file"), where);
        return nullptr;
    }
    const QDomElement files = root.firstChildElement(XMLKey::FILES);
    if (files.isNull()) {
        log_assert(QStringLiteral("Missing filelist in file"), where);
        return nullptr;
    }

    QMap<QString, LeaveOriginalInfo> entries;
    for (QDomElement entry = files.firstChildElement(); !entry.isNull(); entry = entry.nextSiblingElement()) {
        LeaveOriginalInfo info;
        info.path = entry.attribute(XMLKey::FILEPATH);
        bool ok = false;
        info.size = entry.attribute(XMLKey::FILESIZE).toLongLong(&ok);
        if (!ok)
            info.size = 0;
        info.modified = QDateTime::fromString(entry.attribute(XMLKey::FILEDATE), Qt::ISODate);
        entries.insert(info.path, info); // a later entry of the same path wins
    }

    auto *list = new LeaveOriginalsList(listFilePath, backingFolderPath, false);
    list->m_Files = entries;
    return list;
}

bool LeaveOriginalsList::save()
{
    QMutexLocker saveLocker(&m_SaveMutex);
    QDomDocument document;
    {
        QMutexLocker locker(&m_Mutex);
        QDomElement root = document.createElement(XMLKey::LEAVEORIGINALS);
        document.appendChild(root);
        QDomElement backing = document.createElement(XMLKey::BACKINGFOLDERPATH);
        backing.appendChild(document.createTextNode(m_BackingFolderPath));
        root.appendChild(backing);
        QDomElement files = document.createElement(XMLKey::FILES);
        root.appendChild(files);
        for (const LeaveOriginalInfo &info : std::as_const(m_Files)) {
            QDomElement file = document.createElement(XMLKey::FILE);
            file.setAttribute(XMLKey::FILEPATH, info.path);
            file.setAttribute(XMLKey::FILESIZE, QString::number(info.size));
            file.setAttribute(XMLKey::FILEDATE,
                              info.modified.isValid() ? info.modified.toLocalTime().toString(s_dateFormat)
                                                      : QString());
            files.appendChild(file);
        }
    }
    if (!FileHandler::saveDomElement(document, m_ListFilePath)) {
        log_assert(QStringLiteral("Failed save file: ") + m_ListFilePath, QStringLiteral("LeaveOriginalsList::save"));
        return false;
    }
    return true;
}

bool LeaveOriginalsList::addFile(const QString &path, const QDateTime &modified, qint64 size)
{
    QMutexLocker locker(&m_Mutex);
    m_Files.insert(path, LeaveOriginalInfo{path, modified, size});
    return true;
}

void LeaveOriginalsList::updateFile(const QString &path, const QDateTime &modified, qint64 size)
{
    {
        QMutexLocker locker(&m_Mutex);
        const auto it = m_Files.find(path);
        if (it != m_Files.end()) {
            *it = LeaveOriginalInfo{path, modified, size};
            return;
        }
    }
    log_debug(s_notInList + path, QStringLiteral("LeaveOriginalsList::updateFile"));
}

bool LeaveOriginalsList::hasFile(const QString &path, LeaveOriginalInfo *info)
{
    QMutexLocker locker(&m_Mutex);
    const auto it = m_Files.constFind(path);
    if (it == m_Files.cend())
        return false;
    if (info)
        *info = it.value();
    return true;
}

bool LeaveOriginalsList::hasFile(const QString &path, LeaveOriginalInfo &info)
{
    return hasFile(path, &info);
}

bool LeaveOriginalsList::removeFile(const QString &path)
{
    {
        QMutexLocker locker(&m_Mutex);
        if (m_Files.remove(path) > 0)
            return true;
    }
    log_debug(s_notInList + path, QStringLiteral("LeaveOriginalsList::removeFile"));
    return false;
}

QStringList LeaveOriginalsList::getStoredFilesPath()
{
    QMutexLocker locker(&m_Mutex);
    return m_Files.keys();
}

QString LeaveOriginalsList::getBackingFolderPath()
{
    return m_BackingFolderPath;
}

bool LeaveOriginalsList::isSynchronized()
{
    QMutexLocker locker(&m_Mutex);
    return m_Synchronized;
}

void LeaveOriginalsList::setSynchronized()
{
    QMutexLocker locker(&m_Mutex);
    m_Synchronized = true;
}

} // namespace DVCore
