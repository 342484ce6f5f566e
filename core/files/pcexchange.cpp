/*
 * Reads type and creator records from XML into a list and answers look-ups by scanning it in
 * document order. A table is loaded completely before it goes into the process-wide pointer under
 * a mutex. current() hands out a shared pointer, so look-ups need no lock and a table lives until
 * its last holder lets go. A file that can't be read still yields a table, an empty one in which
 * look-ups find nothing.
 */
#include "core/files/pcexchange.h"
#include "core/environment/logging.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QXmlStreamReader>

namespace DVCore {
namespace {

QMutex s_currentMutex; // guards s_current
std::shared_ptr<const PcExchange> s_current;

const QString kAnyCreator = QStringLiteral("????");

// The "Record" children of the root, in document order. False when the
// document is not well-formed XML.
bool readRecords(QIODevice *device, QList<PcExchangeContentElement> *records)
{
    // The stream reader resolves no external entities and loads no DTD.
    QXmlStreamReader reader(device);
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            // The root has depth 1, so a "Record" nested at depth 3 or more is passed over. A
            // missing attribute gives an empty string.
            if (depth == 2 && reader.name() == QLatin1String("Record")) {
                const QXmlStreamAttributes attributes = reader.attributes();
                records->append({attributes.value(QLatin1String("PCExtension")).toString(),
                                 attributes.value(QLatin1String("Type")).toString(),
                                 attributes.value(QLatin1String("Creator")).toString(),
                                 attributes.value(QLatin1String("Program")).toString()});
            }
        } else if (reader.isEndElement()) {
            --depth;
        }
    }
    // Records read before an XML error are already in the list; the caller has to drop them, as
    // the constructor does.
    return !reader.hasError();
}

} // namespace

PcExchangeContentElement::PcExchangeContentElement(const QString &extension, const QString &type,
                                                   const QString &creator, const QString &program)
    : extension(extension)
    , type(type)
    , creator(creator)
    , program(program)
{
}

PcExchange::PcExchange(const QString &filePath)
{
    QFile file(filePath);
    bool ok = file.open(QIODevice::ReadOnly) && readRecords(&file, &m_records);
    if (!ok)
        m_records.clear();
    if (m_records.isEmpty())
        log_assert(QStringLiteral("Can't read mac file types / extension correspondance table"),
                   QStringLiteral("PcExchange::PcExchange"));
}

std::shared_ptr<const PcExchange> PcExchange::createPcExchange(const QString &filePath)
{
    // Loaded before the lock: the log is never called under it.
    auto table = std::make_shared<const PcExchange>(filePath);
    QMutexLocker locker(&s_currentMutex);
    s_current = table;
    return table;
}

bool PcExchange::loadFromFolder(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("PcExchange.xml"));
    if (!QFileInfo(path).isFile())
        return false;
    // The loaded table isn't examined: a malformed file also replaces the current table, with an
    // empty one, and the result is still true.
    createPcExchange(path);
    return true;
}

QString PcExchange::shippedTablePath()
{
    // The ":/" prefix names an entry of Qt's resource system, which QFile opens like a file on
    // disk, so this path can go straight to createPcExchange().
    return QStringLiteral(":/Resources/xml/PcExchange.xml");
}

std::shared_ptr<const PcExchange> PcExchange::current()
{
    QMutexLocker locker(&s_currentMutex);
    // The pointer is copied while the lock is held; the copy keeps the table alive if another
    // thread replaces it right after.
    return s_current;
}

void PcExchange::release()
{
    std::shared_ptr<const PcExchange> old;
    {
        QMutexLocker locker(&s_currentMutex);
        old.swap(s_current);
    } // the table goes here, outside the lock, when nobody else holds it
}

bool PcExchange::findExtension(const QString &type, const QString &creator,
                               QString &extension) const
{
    const PcExchangeContentElement *fallback = nullptr;
    for (const PcExchangeContentElement &record : m_records) {
        if (record.type != type)
            continue;
        if (record.creator == creator) {
            extension = record.extension;
            return true;
        }
        if (record.creator == kAnyCreator)
            fallback = &record;
    }
    if (!fallback)
        return false;
    extension = fallback->extension;
    return true;
}

bool PcExchange::findFileTypeAndCreator(const QString &extension, QString &type,
                                        QString &creator) const
{
    for (const PcExchangeContentElement &record : m_records) {
        if (record.extension.compare(extension, Qt::CaseInsensitive) == 0) {
            type = record.type;
            creator = record.creator;
            return true;
        }
    }
    return false;
}

bool PcExchange::findExtension(const QString &program, QString &extension) const
{
    for (const PcExchangeContentElement &record : m_records) {
        // Unlike the search by extension, this comparison is case-sensitive.
        if (record.program == program) {
            extension = record.extension;
            return true;
        }
    }
    return false;
}

QStringList PcExchange::getAllEntries() const
{
    QStringList programs;
    programs.reserve(m_records.size());
    for (const PcExchangeContentElement &record : m_records)
        programs.append(record.program);
    return programs;
}

} // namespace DVCore
