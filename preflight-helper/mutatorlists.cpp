#include "preflight-helper/mutatorlists.h"

#include "preflight-helper/iccprofilelib.h"
#include "preflight-helper/kzmlibrary.h"
#include "preflight-helper/palloxplatform.h"
#include "preflight-helper/protocol.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace PalloxMutators {

namespace {

const QString kDateTimeFormat = QStringLiteral("yyyyMMdd-hhmmsszzz");

// Sizes of the buffers the library writes paths and names into.
constexpr int kPathBufferBytes = 4096;
constexpr int kNameBufferBytes = 2048;

struct Lists
{
    QMap<QString, QFileInfo> pdfProfiles; // sPdfProfiles
    QMap<QString, QFileInfo> actionLists; // sActionLists
    QMap<QString, MutatorCache> cache;    // sMutatorCache
    bool cacheDirty = false;              // sMutatorCacheDirty
};

Lists &lists()
{
    static Lists s_lists;
    return s_lists;
}

QDateTime modificationOf(const QString &path)
{
    // Round to what the cache file keeps (milliseconds).
    const QDateTime time = QFileInfo(path).lastModified();
    return QDateTime::fromString(time.toString(kDateTimeFormat), kDateTimeFormat);
}

QString utf16Text(const QByteArray &buffer)
{
    const auto *units = reinterpret_cast<const char16_t *>(buffer.constData());
    const qsizetype max = buffer.size() / 2;
    qsizetype length = 0;
    while (length < max && units[length] != 0)
        ++length;
    return QString::fromUtf16(units, length);
}

qint32 iterateFolder(const QString &folder, int32_t itemType, QMap<QString, QFileInfo> &map);

// A buffer record over a zeroed buffer; two bytes stay for the ending zero.
KZS_tagBuffer bufferOver(QByteArray &buffer, int bytes)
{
    buffer = QByteArray(bytes, '\0');
    KZS_tagBuffer record{};
    record.size = int32_t(sizeof(record));
    record.buffer = buffer.data();
    record.length = bytes - 2;
    return record;
}

// The absolute path of the iterator's current item; empty on failure.
QString iteratorPath(KZM_Handle *iterator)
{
    QByteArray buffer;
    KZS_tagBuffer bufferRecord = bufferOver(buffer, kPathBufferBytes);
    KZS_tagIteratorPath record{};
    record.size = int32_t(sizeof(record));
    record.iterator = iterator;
    record.encoding = KZM_EncodingUTF16;
    record.path = &bufferRecord;
    if (KZM8ns::GetIteratorPath(&record) != 0)
        return QString();
    return utf16Text(buffer);
}

qint32 iterateItems(KZM_Handle *iterator, int32_t itemType, QMap<QString, QFileInfo> &map)
{
    for (;;) {
        KZS_tagQueryType query{};
        query.size = int32_t(sizeof(query));
        query.iterator = iterator;
        const qint32 queried = KZM8ns::QueryType(&query);
        if (queried != 0)
            return queried;
        if (query.type == KZM_ItemFolder) {
            const QString folder = iteratorPath(iterator);
            if (!folder.isEmpty())
                iterateFolder(folder, itemType, map);
        } else if (query.type == itemType) {
            const QString path = QFileInfo(iteratorPath(iterator)).absoluteFilePath();
            QString name;
            if (!path.isEmpty() && getName(path, itemType, name) == 0)
                map.insert(name, QFileInfo(path));
        }
        const qint32 next = KZM8ns::NextIterator(iterator);
        if (next == KZM_NoMoreItems)
            return 0;
        if (next != 0)
            return next;
    }
}

// Runs a started iterator to its end and ends it.
qint32 runIterator(KZM_Handle *iterator, qint32 started, int32_t itemType,
                   QMap<QString, QFileInfo> &map)
{
    if (started == KZM_NoMoreItems)
        return KZM8ns::EndIterator(iterator);
    if (started != 0) {
        KZM8ns::EndIterator(iterator);
        return started;
    }
    const qint32 iterated = iterateItems(iterator, itemType, map);
    const qint32 ended = KZM8ns::EndIterator(iterator);
    return iterated != 0 ? iterated : ended;
}

qint32 createIterator(int32_t kind, KZM_Handle *iterator)
{
    KZS_tagCreateIterator create{};
    create.size = int32_t(sizeof(create));
    create.kind = kind;
    create.iterator = iterator;
    return KZM8ns::CreateIterator(&create);
}

qint32 iterateFolder(const QString &folder, int32_t itemType, QMap<QString, QFileInfo> &map)
{
    KZM_Handle iterator = nullptr;
    const qint32 created = createIterator(KZM_IterateFolder, &iterator);
    if (created != 0)
        return created;
    PalloxFilePath path;
    path.set(folder, KZM_PathPosix);
    KZS_tagStartFolder start{};
    start.size = int32_t(sizeof(start));
    start.folder = path.record();
    start.filter = KZM_FolderFilter;
    start.iterator = &iterator;
    return runIterator(&iterator, KZM8ns::StartIteratorFolder(&start), itemType, map);
}

qint32 listMutators(int32_t database, int32_t itemType, QMap<QString, QFileInfo> &map)
{
    KZM_Handle iterator = nullptr;
    const qint32 created = createIterator(KZM_IterateMutators, &iterator);
    if (created != 0)
        return created;
    KZS_tagStartMutators start{};
    start.size = int32_t(sizeof(start));
    start.database = database;
    start.iterator = &iterator;
    return runIterator(&iterator, KZM8ns::StartIteratorMutator(&start), itemType, map);
}

qint32 browseFolder(const QString &folder, int32_t itemType, QMap<QString, QFileInfo> &map)
{
    if (!QFileInfo(folder).isDir())
        return 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            if (entry.isSymLink())
                continue; // a link to a folder could lead round in a loop
            const qint32 walked = browseFolder(entry.absoluteFilePath(), itemType, map);
            if (walked != 0)
                return walked;
            continue;
        }
        QString name;
        if (getName(entry.absoluteFilePath(), itemType, name) == 0)
            map.insert(name, entry);
    }
    return 0;
}

qint32 fill(QMap<QString, QFileInfo> &map, int32_t itemType, const QList<int32_t> &databases,
            const QString &prefsFolder)
{
    map.clear();
    const qint32 initialised = KZM::InitializeLibrary();
    if (initialised != 0)
        return initialised;
    if (KZM::variant() == 4) {
        const QString inside = QStringLiteral("/Corvane Prefs Folder/") + prefsFolder;
        for (bool user : {false, true}) {
            const QString prefs = PalloxPlatform::preferencesFolder(user);
            if (prefs.isEmpty())
                continue;
            const qint32 walked = browseFolder(prefs + inside, itemType, map);
            if (walked != 0)
                return walked;
        }
        return 0;
    }
    for (int32_t database : databases) {
        const qint32 listed = listMutators(database, itemType, map);
        if (listed != 0)
            return listed;
    }
    return 0;
}

void list(const QMap<QString, QFileInfo> &map, qint32 (*refill)(), const QString &prefix)
{
    PalloxProtocol::commandData();
    const qint32 code = refill();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        PalloxProtocol::writeLine(prefix + it.key());
    if (code == 0)
        PalloxProtocol::commandDone();
    else
        KZM::commandCorvaneError(code);
}

QString lookup(QMap<QString, QFileInfo> &map, qint32 (*refill)(), const QString &name)
{
    if (!map.contains(name))
        refill();
    const auto it = map.constFind(name);
    return it == map.cend() ? name : it->absoluteFilePath();
}

} // namespace

qint32 fillInPdfProfiles()
{
    return fill(lists().pdfProfiles, KZM_ItemProfile, {1, 5, 2}, QStringLiteral("PDF Profiles/"));
}

qint32 fillInActionLists()
{
    return fill(lists().actionLists, KZM_ItemActionList, {3, 6, 4},
                QStringLiteral("Action Lists/"));
}

void listProfiles()
{
    list(lists().pdfProfiles, &fillInPdfProfiles, QStringLiteral("Profile="));
}

void listActions()
{
    list(lists().actionLists, &fillInActionLists, QStringLiteral("Action="));
}

QString getProfilePath(const QString &name)
{
    return lookup(lists().pdfProfiles, &fillInPdfProfiles, name);
}

QString getActionPath(const QString &name)
{
    return lookup(lists().actionLists, &fillInActionLists, name);
}

qint32 getName(const QString &path, int32_t, QString &name)
{
    const QDateTime modified = modificationOf(path);
    const auto cached = lists().cache.constFind(path);
    if (cached != lists().cache.cend() && cached->modification == modified) {
        name = cached->name;
        return 0;
    }
    PalloxFilePath file;
    file.set(path, KZM_PathPosix);
    KZM_Handle mutator = nullptr;
    KZS_tagCreateHandle create{};
    create.size = int32_t(sizeof(create));
    create.path = file.record();
    create.handle = &mutator;
    const qint32 created = KZM8ns::CreateMutatorHandle(&create);
    if (created != 0) {
        name.clear();
        KZM8ns::DeleteMutatorHandle(&mutator);
        return created;
    }
    QByteArray buffer;
    KZS_tagBuffer bufferRecord = bufferOver(buffer, kNameBufferBytes);
    KZS_tagMutatorInfo info{};
    info.size = int32_t(sizeof(info));
    info.encoding = KZM_EncodingUTF16;
    info.name = &bufferRecord;
    KZS_tagGetMutatorInfo get{};
    get.size = int32_t(sizeof(get));
    get.mutator = &mutator;
    get.info = &info;
    const qint32 result = KZM8ns::GetMutatorInfo(&get);
    if (result == 0) {
        name = utf16Text(buffer);
        lists().cache.insert(path, MutatorCache{modified, name});
        lists().cacheDirty = true;
    }
    KZM8ns::DeleteMutatorHandle(&mutator);
    return result;
}

QString GetCacheFileName()
{
    const QString folder =
        PalloxPlatform::userApplicationSupportPath() + QStringLiteral("/Corvane/Pallox4Helper");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/Pallox4HelperCache");
}

void LoadMutatorCache()
{
    QFile file(GetCacheFileName());
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDomDocument document;
    if (document.setContent(&file)) {
        const QDomNodeList entries = document.elementsByTagName(QStringLiteral("MutatorCache"));
        for (int i = 0; i < entries.size(); ++i) {
            const QDomElement entry = entries.at(i).toElement();
            const QString path = entry.firstChildElement(QStringLiteral("Path")).text();
            const QDateTime time = QDateTime::fromString(
                entry.firstChildElement(QStringLiteral("Modification")).text(), kDateTimeFormat);
            lists().cache.insert(
                path, MutatorCache{time, entry.firstChildElement(QStringLiteral("Name")).text()});
        }
    }
    lists().cacheDirty = false;
}

bool WriteMutatorCache()
{
    if (!lists().cacheDirty)
        return true;
    QDomDocument document(QStringLiteral("Cache"));
    QDomElement root = document.createElement(QStringLiteral("MutatorCaches"));
    document.appendChild(root);
    const auto addText = [&document](QDomElement &parent, const QString &tag, const QString &text) {
        QDomElement element = document.createElement(tag);
        element.appendChild(document.createTextNode(text));
        parent.appendChild(element);
    };
    for (auto it = lists().cache.cbegin(); it != lists().cache.cend(); ++it) {
        QDomElement entry = document.createElement(QStringLiteral("MutatorCache"));
        addText(entry, QStringLiteral("Path"), it.key());
        addText(entry, QStringLiteral("Modification"), it->modification.toString(kDateTimeFormat));
        addText(entry, QStringLiteral("Name"), it->name);
        root.appendChild(entry);
    }
    // A new file beside the old one, renamed over it when complete: a
    // helper that dies while writing leaves the previous cache intact.
    QSaveFile file(GetCacheFileName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    file.write(document.toByteArray(2));
    if (!file.commit())
        return false;
    lists().cacheDirty = false;
    return true;
}

const QMap<QString, MutatorCache> &cache()
{
    return lists().cache;
}

} // namespace PalloxMutators
