#include "core/jobs/countmanager.h"
#include "core/environment/logging.h"
#include "core/files/damagedfile.h"
#include "core/files/filehandler.h"
#include "core/files/filehandler_p.h"
#include "core/files/filemanager.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijt.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QXmlStreamReader>
#include <sys/stat.h>
#include <cerrno>

namespace DVCore {

// Log lines gathered while CountManager's mutex is held, written when the
// object goes out of scope. Declared before the locker in each operation,
// so the lines are written after the lock is released.
class CountManagerPendingLog
{
public:
    using Writer = void (*)(const QString &, const QString &);
    CountManagerPendingLog() = default;
    CountManagerPendingLog(const CountManagerPendingLog &) = delete;
    CountManagerPendingLog &operator=(const CountManagerPendingLog &) = delete;
    ~CountManagerPendingLog()
    {
        for (const Line &line : std::as_const(m_lines))
            line.writer(line.message, line.context);
    }
    void debug(const QString &message, const QString &context) { add(log_debug, message, context); }
    void error(const QString &message, const QString &context) { add(log_error, message, context); }
    void assertion(const QString &message, const QString &context)
    {
        add(log_assert, message, context);
    }

private:
    struct Line
    {
        Writer writer;
        QString message;
        QString context;
    };
    void add(Writer writer, const QString &message, const QString &context)
    {
        m_lines.append(Line{writer, message, context});
    }
    QList<Line> m_lines;
};

namespace {

const QString kAssemblerPrefix = QStringLiteral("assembler");
const QString kLoadPlace = QStringLiteral("CountManager::getCounterValue");
// Attribute of a counter's element: the last value of the block reserved
// (and synced) ahead of the hand-outs.
const QString kReserved = QStringLiteral("Reserved");

// The text of a counter element, read as the plain unsigned decimal it was
// written as; `ok` false for anything else (an empty text included).
quint64 readNumber(const QDomElement &element, bool *ok)
{
    if (element.isNull()) {
        *ok = false;
        return 0;
    }
    const QString text = element.text();
    if (text.isEmpty() || text.at(0) == QLatin1Char('+') || text.at(0) == QLatin1Char('-')) {
        *ok = false;
        return 0;
    }
    return text.toULongLong(ok, 10);
}

// Replaces the whole content of the element by one text node.
void setText(QDomElement element, const QString &text)
{
    while (!element.firstChild().isNull())
        element.removeChild(element.firstChild());
    element.appendChild(element.ownerDocument().createTextNode(text));
}

// Reads the "ArrivalStamp" of a ticket's "Master" section without building
// the whole tree (it comes first in every ticket). 0 when there is none.
quint64 arrivalStampOfTicket(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QXmlStreamReader reader(&file);
    int depth = 0;
    bool inMaster = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1 && reader.name() != XMLKey::IJT)
                return 0;
            if (depth == 2)
                inMaster = reader.name() == XMLKey::MASTER;
            if (depth == 3 && inMaster && reader.name() == XMLKey::ARRIVALSTAMP) {
                bool ok = false;
                const quint64 stamp = reader.readElementText().trimmed().toULongLong(&ok, 10);
                return ok ? stamp : 0;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 2 && inMaster)
                return 0; // the Master section holds no stamp
            --depth;
        }
    }
    return 0;
}

// The "Id" of a flow file (root "Data"); 0 when it is none.
quint64 idOfFlowFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            if (reader.name() != XMLKey::DATA)
                return 0;
            bool ok = false;
            const quint64 id =
                reader.attributes().value(XMLKey::ID_).toString().toULongLong(&ok, 10);
            return ok ? id : 0;
        }
    }
    return 0;
}

} // namespace

CountManager::CountManager() = default;

CountManager::~CountManager()
{
    close();
    delete m_pDocument;
}

void CountManager::setTicketsFolder(const QString &folder)
{
    QMutexLocker locker(&m_Mutex);
    m_TicketsFolder = folder;
}

QString CountManager::ticketsFolder() const
{
    QMutexLocker locker(&m_Mutex);
    return effectiveTicketsFolder();
}

void CountManager::setFlowsFolder(const QString &folder)
{
    QMutexLocker locker(&m_Mutex);
    m_FlowsFolder = folder;
}

QString CountManager::flowsFolder() const
{
    QMutexLocker locker(&m_Mutex);
    return m_FlowsFolder;
}

QString CountManager::fileName() const
{
    QMutexLocker locker(&m_Mutex);
    return m_FileName;
}

QString CountManager::effectiveTicketsFolder() const
{
    return m_TicketsFolder.isEmpty() ? IJT::getDir() : m_TicketsFolder;
}

bool CountManager::setFileName(const QString &path)
{
    PendingLog log; // written after the lock below is released
    QMutexLocker locker(&m_Mutex);
    closeLocked(log);
    m_FileName = path;
    m_Unreadable = false;
    delete m_pDocument;
    m_pDocument = nullptr;
    return prepare(log);
}

bool CountManager::prepare(PendingLog &log)
{
    m_LastFilePrefix = 0;
    m_LastFlowId = 0;
    m_LastArrivalStamp = 0;
    m_PrefixReserved = Reserved();
    m_StampReserved = Reserved();
    m_Unsaved = false;
    QByteArray bytes;
    const Load load = loadFile(bytes, log);
    if (load == Load::Loaded) {
        m_Unreadable = false;
        return true;
    }
    if (load == Load::Unreadable) {
        // Possibly a passing failure: the file may hold the ids of every
        // finished job, so it stays, and nothing is handed out meanwhile.
        delete m_pDocument;
        m_pDocument = nullptr;
        m_Unreadable = true;
        log.error(QStringLiteral("Can't read the counters file; it is kept and no id is "
                                 "handed out until it can be read: ")
                      + m_FileName,
                  QStringLiteral("CountManager::setFileName"));
        return false;
    }
    if (load == Load::Damaged) {
        // Set aside only while it still holds what was judged: a file
        // rewritten meanwhile is read again at the next request.
        const QString aside = setAsideDamagedFile(m_FileName, AsideName::Stamped, &bytes);
        if (aside.isEmpty()) {
            delete m_pDocument;
            m_pDocument = nullptr;
            m_Unreadable = true;
            log.error(QStringLiteral("Can't set the damaged counters file aside: ") + m_FileName,
                      QStringLiteral("CountManager::setFileName"));
            return false;
        }
        log.error(QStringLiteral("The damaged counters file was set aside as: ") + aside,
                  QStringLiteral("CountManager::setFileName"));
    }
    m_Unreadable = false;

    // The load may have read some counters before it failed: they are a
    // floor as good as what the disk shows.
    const quint64 readPrefix = m_LastFilePrefix;
    const quint64 readFlowId = m_LastFlowId;
    const quint64 readStamp = m_LastArrivalStamp;

    // Job ids, flow ids and arrival stamps already given out must not come
    // again, so a file made anew resumes above what the disk still holds.
    const DiskIds onDisk = scanDisk();
    m_LastFilePrefix = qMax(readPrefix, onDisk.filePrefix);
    m_LastFlowId = qMax(readFlowId, onDisk.flowId);
    m_LastArrivalStamp = qMax(readStamp, onDisk.arrivalStamp);
    if (m_LastFilePrefix || m_LastFlowId || m_LastArrivalStamp) {
        log.debug(QStringLiteral("Counters resume above the ids in use: file prefix %1, "
                                 "flow id %2, arrival stamp %3")
                      .arg(m_LastFilePrefix)
                      .arg(m_LastFlowId)
                      .arg(m_LastArrivalStamp),
                  QStringLiteral("CountManager::setFileName"));
    }

    delete m_pDocument;
    m_pDocument = new QDomDocument();
    QDomElement root = m_pDocument->createElement(XMLKey::COUNTERS);
    m_pDocument->appendChild(root);
    const QList<QPair<QString, quint64>> counters = {
        {XMLKey::LASTFILEPREFIX, m_LastFilePrefix},
        {XMLKey::LASTFLOWID, m_LastFlowId},
        {XMLKey::LASTARRIVALSTAMP, m_LastArrivalStamp},
    };
    for (const auto &counter : counters) {
        QDomElement element = m_pDocument->createElement(counter.first);
        element.appendChild(m_pDocument->createTextNode(QString::number(counter.second)));
        root.appendChild(element);
    }
    root.appendChild(m_pDocument->createElement(XMLKey::JOBASSEMBLERS));

    if (!saveDocument()) {
        log.assertion(QStringLiteral("Can't save counters to the file"),
                      QStringLiteral("CountManager::setFileName"));
        return false;
    }
    return true;
}

bool CountManager::ensureReadable(const QString &place, PendingLog &log)
{
    if (!m_Unreadable || prepare(log))
        return true;
    log.assertion(QStringLiteral("The counters file can't be read; nothing handed out: ")
                      + m_FileName,
                  place);
    return false;
}

CountManager::Load CountManager::loadFile(QByteArray &bytes, PendingLog &log)
{
    if (m_FileName.isEmpty())
        return Load::Missing;
    // Only a file that is not there is made anew; any other failure to
    // look at it may pass.
    struct stat status;
    if (::stat(QFile::encodeName(m_FileName).constData(), &status) != 0) {
        if (errno != ENOENT)
            return Load::Unreadable;
        log.debug(QStringLiteral("Failed open file. File will be created anew: ") + m_FileName,
                  kLoadPlace);
        return Load::Missing;
    }
    QFile file(m_FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        log.debug(QStringLiteral("Failed open file: ") + m_FileName + QStringLiteral(": ")
                      + file.errorString(),
                  kLoadPlace);
        return Load::Unreadable;
    }
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        log.debug(QStringLiteral("Failed read file: ") + m_FileName + QStringLiteral(": ")
                      + file.errorString(),
                  kLoadPlace);
        return Load::Unreadable;
    }
    file.close();

    // The whole file was read: what follows is about its content.
    delete m_pDocument;
    m_pDocument = new QDomDocument();
    QString error;
    if (!m_pDocument->setContent(bytes, true, &error)) {
        log.debug(QStringLiteral("Parse error. File will be created anew: ") + error, kLoadPlace);
        return Load::Damaged;
    }
    const QDomElement root = m_pDocument->documentElement();
    if (root.tagName() != XMLKey::COUNTERS) {
        log.debug(QStringLiteral("The file is not a file manager data file. File will be "
                                 "created anew"),
                  kLoadPlace);
        return Load::Damaged;
    }
    quint64 *const copies[] = {&m_LastFilePrefix, &m_LastFlowId, &m_LastArrivalStamp};
    const QString names[] = {XMLKey::LASTFILEPREFIX, XMLKey::LASTFLOWID,
                             XMLKey::LASTARRIVALSTAMP};
    for (int i = 0; i < 3; ++i) {
        QDomElement element = root.firstChildElement(names[i]);
        if (element.isNull())
            return Load::Damaged;
        bool ok = false;
        const quint64 value = readNumber(element, &ok);
        if (!ok) {
            log.debug(QStringLiteral("Failed to convert string to integer. File will be "
                                     "created anew"),
                      kLoadPlace);
            return Load::Damaged;
        }
        // What a server that stopped without closing may have handed out
        // goes up to its mark.
        *copies[i] = resumeValue(element, value);
    }
    m_PrefixReserved = Reserved();
    m_StampReserved = Reserved();
    return Load::Loaded;
}

bool CountManager::getCountersValue()
{
    PendingLog log;
    QMutexLocker locker(&m_Mutex);
    QByteArray bytes;
    return loadFile(bytes, log) == Load::Loaded;
}

bool CountManager::setCountersValue()
{
    PendingLog log;
    QMutexLocker locker(&m_Mutex);
    if (m_FileName.isEmpty())
        return false;
    if (!saveDocument()) {
        log.assertion(QStringLiteral("Failed save file: ") + m_FileName,
                      QStringLiteral("CountManager::setCounterValue"));
        return false;
    }
    return true;
}

void CountManager::close()
{
    PendingLog log;
    QMutexLocker locker(&m_Mutex);
    closeLocked(log);
}

void CountManager::closeLocked(PendingLog &log)
{
    if (!m_pDocument || m_FileName.isEmpty() || m_Unreadable)
        return;
    const bool reserved = m_PrefixReserved.to != 0 || m_StampReserved.to != 0;
    if (!reserved && !m_Unsaved)
        return;
    // The counters' texts are what was handed out: without the marks a
    // restart goes on right after them.
    for (const QString &name : {XMLKey::LASTFILEPREFIX, XMLKey::LASTARRIVALSTAMP}) {
        QDomElement element = counterElement(name);
        if (!element.isNull())
            element.removeAttribute(kReserved);
    }
    // Either way no block counts as recorded any more: the document has no
    // marks now, so the next hand-out records one before any later save
    // could write the document without it.
    m_PrefixReserved = Reserved();
    m_StampReserved = Reserved();
    if (!saveDocument()) {
        // The marks on disk still cover every value handed out.
        log.assertion(QStringLiteral("Failed save file: ") + m_FileName,
                      QStringLiteral("CountManager::close"));
    }
}

quint64 CountManager::resumeValue(QDomElement element, quint64 value)
{
    if (!element.hasAttribute(kReserved))
        return value;
    const QString text = element.attribute(kReserved);
    bool ok = !text.isEmpty() && text.at(0).isDigit();
    const quint64 mark = ok ? text.toULongLong(&ok, 10) : 0;
    // A mark below the counter, or far above it, was left behind by an older
    // server that went on counting (and wrapped) without knowing of it.
    if (!ok || mark <= value || mark - value > CountManager::MaxMarkAhead)
        return value;
    setText(element, QString::number(mark));
    return mark;
}

bool CountManager::saveDocument()
{
    if (m_FileName.isEmpty() || !m_pDocument)
        return false;
    const bool created = !QFileInfo::exists(m_FileName);
    if (!FileHandler::saveDomElement(*m_pDocument, m_FileName))
        return false;
    if (created)
        QFile::setPermissions(m_FileName, QFile::ReadOwner | QFile::WriteOwner
                                              | QFile::ReadUser | QFile::WriteUser
                                              | QFile::ReadGroup);
    m_Unsaved = false; // the whole document is on disk now
    return true;
}

CountManager::DiskIds CountManager::scanDisk() const
{
    DiskIds ids;
    const QString tickets = effectiveTicketsFolder();
    if (!tickets.isEmpty()) {
        // Tickets lie one level down ("<tickets>/<c>/<job id>.ijt"); a
        // ticket left at the top is counted too.
        QStringList folders{tickets};
        const QDir top(tickets);
        for (const QString &sub : top.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            folders.append(top.filePath(sub));
        for (const QString &folder : folders) {
            const QDir dir(folder);
            const QStringList names =
                dir.entryList({QStringLiteral("*.ijt")}, QDir::Files | QDir::Hidden);
            for (const QString &name : names) {
                const QString id = name.left(name.size() - 4);
                if (!FileManager::isJobId(id))
                    continue;
                ids.filePrefix = qMax(ids.filePrefix, numberFromPrefix(id));
                ids.arrivalStamp =
                    qMax(ids.arrivalStamp, arrivalStampOfTicket(dir.filePath(name)));
            }
        }
    }
    if (!m_FlowsFolder.isEmpty()) {
        const QDir dir(m_FlowsFolder);
        const QStringList names = dir.entryList({QStringLiteral("*.xml")}, QDir::Files);
        for (const QString &name : names)
            ids.flowId = qMax(ids.flowId, idOfFlowFile(dir.filePath(name)));
    }
    return ids;
}

QString CountManager::ticketPathForPrefix(const QString &prefix) const
{
    const QString tickets = effectiveTicketsFolder();
    if (tickets.isEmpty() || !FileManager::isJobId(prefix))
        return QString();
    return tickets + QLatin1Char('/') + prefix.at(2) + QLatin1Char('/') + prefix
        + QStringLiteral(".ijt");
}

QDomElement CountManager::counterElement(const QString &name) const
{
    if (!m_pDocument)
        return QDomElement();
    return m_pDocument->documentElement().firstChildElement(name);
}

quint64 CountManager::readCounter(const QString &name, quint64 last, const QString &readError,
                                  const QString &place, QDomElement *element,
                                  PendingLog &log) const
{
    *element = counterElement(name);
    bool ok = false;
    const quint64 value = readNumber(*element, &ok);
    if (ok)
        return value;
    log.assertion(readError, place);
    return last;
}

void CountManager::storeCounter(QDomElement element, quint64 value, const QString &writeError,
                                const QString &place, PendingLog &log)
{
    if (element.isNull()) {
        log.assertion(writeError, place);
        return;
    }
    setText(element, QString::number(value));
    if (!saveDocument())
        log.assertion(writeError, place);
}

void CountManager::storeReserved(QDomElement element, quint64 value, quint64 wrapAt,
                                 Reserved &reserved, const QString &writeError,
                                 const QString &place, PendingLog &log)
{
    if (element.isNull()) {
        log.assertion(writeError, place);
        return;
    }
    bool sound = false;
    readNumber(element, &sound);
    setText(element, QString::number(value));
    // Inside the recorded block the file is left as it is: its mark covers
    // the value. A counter found damaged in memory is recorded at once.
    if (sound && reserved.covers(value)) {
        m_Unsaved = true;
        return;
    }
    // A new block: it ends before the wrap, so a counter that wraps takes a
    // block anew from 1. A value above the wrap point (set by hand) counts
    // on upwards, and so do its blocks.
    quint64 last = value + (ReserveBlock - 1);
    if (wrapAt != 0 && value <= wrapAt)
        last = qMin(last, wrapAt);
    element.setAttribute(kReserved, QString::number(last));
    if (!saveDocument()) {
        // Handed out all the same (as every counter does); the next hand-out
        // tries to record the block again.
        log.assertion(writeError, place);
        m_Unsaved = true;
        return;
    }
    reserved.from = value;
    reserved.to = last;
}

QString CountManager::getNextFilePrefix(TakenCheck check)
{
    const QString place = QStringLiteral("CountManager::getNextFilePrefix");
    PendingLog log;
    QMutexLocker locker(&m_Mutex);
    if (!ensureReadable(place, log))
        return QString();
    QDomElement element;
    quint64 value = readCounter(XMLKey::LASTFILEPREFIX, m_LastFilePrefix,
                                QStringLiteral("Cn not read counter value"), place, &element, log);

    // A prefix whose ticket still exists belongs to a live job (the counter
    // wrapped, or an old counters file came back): skip it.
    QString prefix;
    for (quint64 tries = 0;; ++tries) {
        value = value == MaxFilePrefix ? 1 : value + 1;
        prefix = prefixFromNumber(value);
        if (check == TakenCheck::ByCreator)
            break;
        const QString ticket = ticketPathForPrefix(prefix);
        if (ticket.isEmpty() || !FilePrivate::exists(ticket))
            break;
        if (tries >= MaxFilePrefix) {
            log.assertion(QStringLiteral("Every job id is in use"), place);
            break;
        }
        log.error(QStringLiteral("Job id is still in use by a ticket; skipped: ") + prefix, place);
    }

    storeReserved(element, value, MaxFilePrefix, m_PrefixReserved,
                  QStringLiteral("Can't write counter to the file"), place, log);
    m_LastFilePrefix = value;
    return prefix;
}

bool CountManager::giveBackFilePrefix(const QString &prefix)
{
    const quint64 number = numberFromPrefix(prefix);
    if (number == 0)
        return false;
    QMutexLocker locker(&m_Mutex);
    QDomElement element = counterElement(XMLKey::LASTFILEPREFIX);
    bool ok = false;
    if (element.isNull() || readNumber(element, &ok) != number || !ok)
        return false;
    // The block recorded in the file still covers the number: after a
    // crash the counter resumes above it, as it would have anyway.
    const quint64 before = number == 1 ? MaxFilePrefix : number - 1;
    setText(element, QString::number(before));
    m_LastFilePrefix = before;
    m_Unsaved = true;
    return true;
}

quint64 CountManager::getNextFlowId(QList<QString> &usedIds)
{
    const QString place = QStringLiteral("CountManager::getNextFlowId");
    PendingLog log;
    QMutexLocker locker(&m_Mutex);
    if (!ensureReadable(place, log))
        return 0;
    QDomElement element;
    quint64 value = readCounter(XMLKey::LASTFLOWID, m_LastFlowId,
                                QStringLiteral("Can't read counter value"), place, &element, log);
    // Bounded: when every id of the cycle is in use the last candidate is
    // handed out and the caller's duplicate check refuses it.
    quint64 tries = 0;
    do {
        value = value == MaxFlowId ? 1 : value + 1;
    } while (usedIds.contains(QString::number(value)) && ++tries <= MaxFlowId);
    if (tries > MaxFlowId)
        log.assertion(QStringLiteral("Every flow id is in use"), place);

    storeCounter(element, value, QStringLiteral("Can't read or write counter to the file"), place,
                 log);
    m_LastFlowId = value;
    return value;
}

quint64 CountManager::getNextArrivalStamp()
{
    const QString place = QStringLiteral("CountManager::getNextArrivalStamp");
    PendingLog log;
    QMutexLocker locker(&m_Mutex);
    if (!ensureReadable(place, log))
        return 0;
    QDomElement element;
    quint64 value = readCounter(XMLKey::LASTARRIVALSTAMP, m_LastArrivalStamp,
                                QStringLiteral("Can't read counter value"), place, &element, log);
    ++value;
    storeReserved(element, value, 0, m_StampReserved,
                  QStringLiteral("Can't read or write counter to the file"), place, log);
    m_LastArrivalStamp = value;
    return value;
}

QDomElement CountManager::jobAssembler(const QString &name)
{
    if (!m_pDocument)
        return QDomElement();
    QDomElement root = m_pDocument->documentElement();
    QDomElement assemblers = root.firstChildElement(XMLKey::JOBASSEMBLERS);
    if (assemblers.isNull()) {
        assemblers = m_pDocument->createElement(XMLKey::JOBASSEMBLERS);
        root.appendChild(assemblers);
    }
    const QString tag = kAssemblerPrefix + name;
    QDomElement assembler = assemblers.firstChildElement(tag);
    if (assembler.isNull()) {
        assembler = m_pDocument->createElement(tag);
        assemblers.appendChild(assembler);
    }
    return assembler;
}

QDomElement CountManager::getJobAssembler(const QString &name)
{
    PendingLog log;
    QString text;
    {
        QMutexLocker locker(&m_Mutex);
        if (!ensureReadable(QStringLiteral("CountManager::getJobAssembler"), log))
            return QDomElement();
        const QDomElement assembler = jobAssembler(name);
        if (assembler.isNull())
            return QDomElement();
        QTextStream stream(&text);
        assembler.save(stream, 0);
    }
    // A copy in a document of its own, read back from text: the caller
    // uses it without the lock, and it shares not even a string with the
    // counters document (a node copy would share the texts' data).
    QDomDocument copy;
    if (!copy.setContent(text, true))
        return QDomElement();
    return copy.documentElement();
}

quint64 CountManager::getNextJobID(const QString &name)
{
    const QString place = QStringLiteral("CountManager::getNextJobID");
    PendingLog log;
    QMutexLocker locker(&m_Mutex);
    if (!ensureReadable(place, log))
        return 0;
    QDomElement assembler = jobAssembler(name);
    if (assembler.isNull())
        return 0;
    QDomElement counter = assembler.firstChildElement(XMLKey::COUNTER);
    if (counter.isNull()) {
        counter = m_pDocument->createElement(XMLKey::COUNTER);
        counter.appendChild(m_pDocument->createTextNode(QStringLiteral("0")));
        assembler.appendChild(counter);
        if (!saveDocument())
            log.assertion(QStringLiteral("Failed save file: ") + m_FileName,
                          QStringLiteral("CountManager::setCounterValue"));
        return 0;
    }
    bool ok = false;
    quint64 value = readNumber(counter, &ok);
    if (!ok) {
        log.assertion(QStringLiteral("Failed to convert string to integer"), place);
        return 0;
    }
    value = value == MaxFilePrefix ? 1 : value + 1;
    setText(counter, QString::number(value));
    m_Unsaved = true; // reaches the file with the next save, close() at the latest
    return value;
}

QString CountManager::getCurrentJobFolder(const QString &name)
{
    PendingLog log;
    QMutexLocker locker(&m_Mutex);
    if (!ensureReadable(QStringLiteral("CountManager::getCurrentJobFolder"), log))
        return QString();
    const QDomElement assembler = jobAssembler(name);
    const QDomElement current = assembler.firstChildElement(XMLKey::CURRENTJOB);
    return current.isNull() ? QString() : current.text();
}

void CountManager::setCurrentJobFolder(const QString &name, const QString &folder)
{
    PendingLog log;
    QMutexLocker locker(&m_Mutex);
    if (!ensureReadable(QStringLiteral("CountManager::setCurrentJobFolder"), log))
        return;
    QDomElement assembler = jobAssembler(name);
    if (assembler.isNull())
        return;
    QDomElement current = assembler.firstChildElement(XMLKey::CURRENTJOB);
    if (current.isNull()) {
        current = m_pDocument->createElement(XMLKey::CURRENTJOB);
        current.appendChild(m_pDocument->createTextNode(folder));
        assembler.appendChild(current);
    } else {
        if (!current.firstChild().isNull())
            current.removeChild(current.firstChild());
        current.appendChild(m_pDocument->createTextNode(folder));
    }
    if (!m_FileName.isEmpty() && !saveDocument())
        log.assertion(QStringLiteral("Failed save file: ") + m_FileName,
                      QStringLiteral("CountManager::setCounterValue"));
}

QString CountManager::prefixFromNumber(quint64 number)
{
    return QString::number(number, 36).toUpper().rightJustified(5, QLatin1Char('0'));
}

quint64 CountManager::numberFromPrefix(const QString &prefix)
{
    if (!FileManager::isJobId(prefix))
        return 0;
    bool ok = false;
    const quint64 value = prefix.toULongLong(&ok, 36);
    return ok ? value : 0;
}

} // namespace DVCore
