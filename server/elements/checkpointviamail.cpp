#include "server/elements/checkpointviamail.h"
#include "server/elements/mailaddresses_p.h"
#include "server/elements/mailpause_p.h"
#include "server/elements/mailtexts_p.h"
#include "server/elements/mailreceivetexts_p.h"
#include "server/core/sarocserver.h"
#include "server/elements/checkpointviamailthread.h"
#include "server/elements/checkpointrouting_p.h"
#include "server/elements/popmanager.h"
#include "server/elements/remotefields_p.h"
#include "server/engine/flowprocessor.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/alertmanager.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/environment/logmessage.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/plugin/idravonplugin.h"
#include "core/plugin/mailcheckpointpause.h"
#include "core/transfer/mailparser.h"
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <memory>

using namespace DVCore;

namespace CheckpointViaMailNS {

namespace {

using namespace MailReceiveTexts;

const QString kType = QStringLiteral("CheckpointViaMail");
const QString kModule = QStringLiteral("Checkpoint via mail");
const QString kFileNotRemoved = QStringLiteral("Failed to remove file '%1'");
const QString kNoFile = QStringLiteral("Failed to find file '%11' for job '%12'");
const QString kNoSuchConnections = QStringLiteral("There are no such outgoing connections: ");
const QString kStranger =
    QStringLiteral("Reply for job '%11' from '%12' ignored: the job was not mailed to that address");
const QString kNoAction = QStringLiteral(
    "Reply for job '%11' from '%12' names no outgoing connection ('%13'); the job keeps waiting");
const QString kNoActionLine = QStringLiteral(
    "Reply for job '%11' from '%12' has no \"Action:\" line of its own ('%13'); the job keeps "
    "waiting");
const QString kAutomatic = QStringLiteral(
    "Reply for job '%11' from '%12' was sent automatically (Auto-Submitted: %13) and decides nothing; the job "
    "keeps waiting");
const QString kNotWaiting = QStringLiteral(
    "Mail from '%11' (subject '%12') names no job waiting for a reply; it is deleted");
const QString kNamesNoJob = QStringLiteral(
    "Mail from '%11' (subject '%12') names no job; it stays in the mailbox, unread until the next "
    "start");
const QString kUnreadable = QStringLiteral(
    "Mail from '%11' (subject '%12') has no text that can be read; it stays in the mailbox, unread "
    "until the next start");
const QString kDamaged = QStringLiteral(
    "Mail from '%11' (subject '%12') is damaged and can't be read (%13); it stays in the mailbox, "
    "unread until the next start");
const QString kOneOutput = QStringLiteral(
    "Only one action may be chosen for job '%11' (\"Allow multiple outputs\" is No): it goes along "
    "'%12'; ignored: %13");
// What is quoted of a reply's text is as long as this at most in a message.
constexpr int kWrittenLength = 200;
// Of an HTML-only reply this much is read: a decision is written at its top,
// and the tag search stays bounded whatever comes.
constexpr qsizetype kLongestHtml = qsizetype(1) << 20;

std::atomic<unsigned long> s_minuteMs{60000};

using MailTexts::localized;

// The rest of the line after the keyword (case ignored), simplified; a null
// text when the line does not start with it.
QString afterKeyword(const QString &line, const QString &keyword)
{
    if (keyword.isEmpty() || !line.startsWith(keyword, Qt::CaseInsensitive))
        return QString();
    return line.mid(keyword.size()).simplified();
}

// The HTML 4 names of the Latin-1 letters and signs, U+00A0 to U+00FF in
// order.
const char *const kLatin1Entities[] = {
    "nbsp", "iexcl", "cent", "pound", "curren", "yen", "brvbar", "sect",
    "uml", "copy", "ordf", "laquo", "not", "shy", "reg", "macr",
    "deg", "plusmn", "sup2", "sup3", "acute", "micro", "para", "middot",
    "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34", "iquest",
    "Agrave", "Aacute", "Acirc", "Atilde", "Auml", "Aring", "AElig", "Ccedil",
    "Egrave", "Eacute", "Ecirc", "Euml", "Igrave", "Iacute", "Icirc", "Iuml",
    "ETH", "Ntilde", "Ograve", "Oacute", "Ocirc", "Otilde", "Ouml", "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute", "THORN", "szlig",
    "agrave", "aacute", "acirc", "atilde", "auml", "aring", "aelig", "ccedil",
    "egrave", "eacute", "ecirc", "euml", "igrave", "iacute", "icirc", "iuml",
    "eth", "ntilde", "ograve", "oacute", "ocirc", "otilde", "ouml", "divide",
    "oslash", "ugrave", "uacute", "ucirc", "uuml", "yacute", "thorn", "yuml",
};
static_assert(std::size(kLatin1Entities) == 0x100 - 0xA0);

// The other HTML 4 names mail programs write: markup, typography, the
// Latin Extended letters and the euro.
struct NamedEntity
{
    const char *name;
    char32_t code;
};
const NamedEntity kOtherEntities[] = {
    {"quot", 0x22}, {"amp", 0x26}, {"apos", 0x27}, {"lt", 0x3C},
    {"gt", 0x3E}, {"OElig", 0x152}, {"oelig", 0x153}, {"Scaron", 0x160},
    {"scaron", 0x161}, {"Yuml", 0x178}, {"fnof", 0x192}, {"circ", 0x2C6},
    {"tilde", 0x2DC}, {"ensp", 0x2002}, {"emsp", 0x2003}, {"thinsp", 0x2009},
    {"zwnj", 0x200C}, {"zwj", 0x200D}, {"lrm", 0x200E}, {"rlm", 0x200F},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019},
    {"sbquo", 0x201A}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bdquo", 0x201E},
    {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022}, {"hellip", 0x2026},
    {"permil", 0x2030}, {"prime", 0x2032}, {"Prime", 0x2033}, {"lsaquo", 0x2039},
    {"rsaquo", 0x203A}, {"euro", 0x20AC}, {"trade", 0x2122}, {"larr", 0x2190},
    {"rarr", 0x2192}, {"minus", 0x2212},
};

// The character an entity's name stands for; 0 for an unknown name.
char32_t entityCode(QStringView name)
{
    static const QHash<QString, char32_t> codes = [] {
        QHash<QString, char32_t> table;
        for (std::size_t i = 0; i < std::size(kLatin1Entities); ++i)
            table.insert(QString::fromLatin1(kLatin1Entities[i]), char32_t(0xA0 + i));
        for (const NamedEntity &entity : kOtherEntities)
            table.insert(QString::fromLatin1(entity.name), entity.code);
        return table;
    }();
    return codes.value(name.toString(), 0);
}

// The text of an HTML body: tags, comments and what style, script and
// head elements hold removed, line breaks where blocks end, the common
// entities decoded, and the lines inside a <blockquote> marked quoted with
// "> " as a plain text reply marks them. One pass over the text.
QString htmlToText(const QString &html)
{
    static const QStringList breaks = {QStringLiteral("br"), QStringLiteral("p"), QStringLiteral("div"),
                                       QStringLiteral("tr"), QStringLiteral("li"), QStringLiteral("blockquote"),
                                       QStringLiteral("h1"), QStringLiteral("h2"), QStringLiteral("h3"),
                                       QStringLiteral("table"), QStringLiteral("pre")};
    static const QStringList hidden = {QStringLiteral("style"), QStringLiteral("script"), QStringLiteral("head")};
    const QString source = html.left(kLongestHtml);
    QString text;
    int quoteDepth = 0;
    bool lineStart = true;
    bool skipping = false; // inside a style, script or head element
    const auto append = [&](QStringView piece) {
        if (skipping)
            return;
        for (const QChar c : piece) {
            const QChar shown = (c == QLatin1Char('\r') || c == QLatin1Char('\n')) ? QLatin1Char(' ') : c;
            if (lineStart && shown.isSpace())
                continue;
            if (lineStart && quoteDepth > 0)
                text += QStringLiteral("> ").repeated(quoteDepth);
            lineStart = false;
            text += shown;
        }
    };
    qsizetype at = 0;
    while (at < source.size()) {
        const qsizetype open = source.indexOf(QLatin1Char('<'), at);
        if (open < 0) {
            append(QStringView(source).mid(at));
            break;
        }
        append(QStringView(source).mid(at, open - at));
        if (QStringView(source).mid(open, 4) == QLatin1String("<!--")) {
            const qsizetype end = source.indexOf(QStringLiteral("-->"), open + 4);
            at = end < 0 ? source.size() : end + 3;
            continue;
        }
        const qsizetype close = source.indexOf(QLatin1Char('>'), open);
        if (close < 0)
            break; // a tag cut off: the rest is no text
        const bool closing = open + 1 < close && source.at(open + 1) == QLatin1Char('/');
        qsizetype nameEnd = open + (closing ? 2 : 1);
        while (nameEnd < close && source.at(nameEnd).isLetterOrNumber())
            ++nameEnd;
        const QString name = source.mid(open + (closing ? 2 : 1), nameEnd - open - (closing ? 2 : 1)).toLower();
        at = close + 1;
        if (hidden.contains(name)) {
            skipping = !closing;
            continue;
        }
        if (skipping)
            continue;
        if (breaks.contains(name)) {
            text += QLatin1Char('\n');
            lineStart = true;
        }
        if (name == QLatin1String("blockquote"))
            quoteDepth = qMax(0, quoteDepth + (closing ? -1 : 1));
    }
    // Entities last, so that an escaped "&lt;" is never read as a tag.
    return CheckpointViaMail::decodeEntities(text);
}

// A reply's lines: what its writer wrote, and what it quotes ("> " lines,
// everything below a mail program's "Original Message" separator, and
// everything from the checkpoint's own mail on, marked or not: a mail
// program that quotes the mail without marks leaves its headings, and the
// "Job identifier:" line above them, in the reply), each simplified.
struct ReplyLines
{
    QStringList own;
    QStringList quoted;
};

ReplyLines splitReply(const QString &body)
{
    static const QRegularExpression separator(
        QStringLiteral("^(-{2,}\\s*original message\\s*-{2,}|_{10,})$"),
        QRegularExpression::CaseInsensitiveOption);
    const QStringList headings = MailTexts::headingLines();
    const QString idKeyword = localized(QStringLiteral("Job identifier:"));
    QStringList all;
    for (const QString &raw : body.split(QLatin1Char('\n')))
        all.append(raw.simplified());
    // Where the unmarked quote of the mail begins: at its first heading, or
    // at the identifier line that stands above it (blank lines between).
    qsizetype mailStart = all.size();
    for (qsizetype i = 0; i < all.size() && mailStart == all.size(); ++i) {
        const QString &line = all.at(i);
        if (line.startsWith(QLatin1Char('>')))
            continue;
        for (const QString &heading : headings) {
            if (line.startsWith(heading, Qt::CaseInsensitive)) {
                mailStart = i;
                break;
            }
        }
    }
    if (mailStart < all.size()) {
        qsizetype above = mailStart - 1;
        while (above >= 0 && all.at(above).isEmpty())
            --above;
        if (above >= 0 && !afterKeyword(all.at(above), idKeyword).isNull())
            mailStart = above;
    }
    ReplyLines lines;
    bool below = false;
    for (qsizetype i = 0; i < all.size(); ++i) {
        QString line = all.at(i);
        if (!below && (i >= mailStart || separator.match(line).hasMatch()))
            below = true;
        if (line.startsWith(QLatin1Char('>'))) {
            while (line.startsWith(QLatin1Char('>')))
                line = line.mid(1).trimmed();
            lines.quoted.append(line);
        } else if (below) {
            lines.quoted.append(line);
        } else {
            lines.own.append(line);
        }
    }
    return lines;
}

// The first of the lines that starts with the keyword, or a null text.
QString firstAfter(const QStringList &lines, const QString &keyword)
{
    for (const QString &line : lines) {
        const QString value = afterKeyword(line, keyword);
        if (!value.isNull())
            return value;
    }
    return QString();
}

// The writer's first words besides the identifier, for a message that says
// what was written.
QString firstWords(const QStringList &lines, const QString &idKeyword)
{
    for (const QString &line : lines) {
        if (!line.isEmpty() && afterKeyword(line, idKeyword).isNull())
            return line.left(kWrittenLength);
    }
    return QString();
}

} // namespace

QString CheckpointViaMail::decodeEntities(const QString &text)
{
    // One pass: what an entity stands for is never read as an entity again.
    static const QRegularExpression entity(QStringLiteral("&(#[xX][0-9a-fA-F]{1,8}|#[0-9]{1,10}|[A-Za-z][A-Za-z0-9]{1,9});"));
    QString decoded;
    qsizetype from = 0;
    QRegularExpressionMatchIterator entities = entity.globalMatch(text);
    while (entities.hasNext()) {
        const QRegularExpressionMatch match = entities.next();
        decoded += QStringView(text).mid(from, match.capturedStart() - from);
        const QString name = match.captured(1);
        char32_t code = 0;
        if (name.startsWith(QLatin1Char('#'))) {
            const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            bool ok = false;
            const qulonglong value = name.mid(hex ? 2 : 1).toULongLong(&ok, hex ? 16 : 10);
            if (ok && value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
                code = char32_t(value);
        } else {
            code = entityCode(name);
        }
        if (code == 0xA0)
            decoded += QLatin1Char(' '); // a space that only keeps words together
        else if (code != 0)
            decoded += QString::fromUcs4(&code, 1);
        else
            decoded += match.captured(0); // not an entity: as written
        from = match.capturedEnd();
    }
    decoded += QStringView(text).mid(from);
    return decoded;
}

void CheckpointViaMail::setMinuteMs(unsigned long milliseconds)
{
    s_minuteMs.store(milliseconds);
}

unsigned long CheckpointViaMail::minuteMs()
{
    return s_minuteMs.load();
}

CheckpointViaMail::CheckpointViaMail(FlowObject object, const Flow *flow, FlowProcessor *processor)
    : m_object(object)
    , m_pFlow(flow)
    , m_pFlowProcessor(processor)
{
    if (object.getFieldAsString(QStringLiteral("Type")) != kType) {
        log_assert(QStringLiteral("Invalid object type"),
                   QStringLiteral("CheckpointViaMail::CheckpointViaMail"));
        return;
    }
    m_elementId = object.getProperty(QStringLiteral("Id"));
    m_elementName = object.getFieldAsString(QStringLiteral("Name"));
    m_flowId = flow ? flow->getId() : QString();
    m_flowName = flow ? flow->getFlowName() : QString();
    m_pLog = LogManager::createLogInterface(kModule, m_flowName, m_elementName, m_flowId, m_elementId);
    m_popServer = object.getFieldAsString(QStringLiteral("POP3Server"));
    m_multipleOutputs = object.getFieldAsBool(QStringLiteral("MultipleOutputs"));
    bool ok = false;
    const int minutes = object.getFieldAsInt(QStringLiteral("CheckTime"), &ok);
    m_checkTime = ok ? minutes : 10;
    m_pThread = std::make_unique<CheckpointViaMailThread>(this, m_checkTime);
    QMutexLocker locker(&m_lock);
    m_busy = false;
}

CheckpointViaMail::~CheckpointViaMail()
{
    stop();
    m_pThread.reset(); // deletes the POP3 client
    if (m_pLog != SarocServer::logInterface())
        delete m_pLog;
    QList<WaitingJob> waiting;
    {
        QMutexLocker locker(&m_lock);
        waiting.swap(m_waiting);
    }
    if (IJTQueue *queue = jobQueue()) {
        for (const WaitingJob &job : std::as_const(waiting))
            queue->setAwaitingReply(job.jobId, false);
    }
}

void CheckpointViaMail::start()
{
    if (m_pThread) {
        m_stopping.store(false);
        m_pThread->start();
    }
}

void CheckpointViaMail::stop()
{
    if (!m_pThread)
        return;
    // A pass under way ends at its next check of the POP3 client.
    m_stopping.store(true);
    if (POPManager *pop = m_pPop.load())
        pop->abort();
    m_pThread->stop();
}

int CheckpointViaMail::getType() const
{
    return RunnableCheckpointViaMail;
}

IJTQueue *CheckpointViaMail::jobQueue() const
{
    SarocServer *server = m_pFlowProcessor ? m_pFlowProcessor->server() : nullptr;
    return server ? server->jobQueue() : nullptr;
}

QStringList CheckpointViaMail::addressesOf(const QString &text)
{
    return MailAddresses::comparableAddressesOf(text);
}

void CheckpointViaMail::addWaitingJob(const IJT *ticket, const QString &recipients)
{
    if (!ticket)
        return;
    WaitingJob job;
    job.jobId = ticket->getJobId();
    job.recipients = addressesOf(recipients);
    if (job.jobId.isEmpty())
        return;
    if (IJTQueue *queue = jobQueue())
        queue->setAwaitingReply(job.jobId, true);
    QMutexLocker locker(&m_lock);
    m_waiting.append(job);
}

QStringList CheckpointViaMail::waitingJobIds() const
{
    QMutexLocker locker(&m_lock);
    QStringList ids;
    for (const WaitingJob &job : m_waiting)
        ids.append(job.jobId);
    return ids;
}

bool CheckpointViaMail::isWaiting(const QString &jobId) const
{
    return waitingJobIds().contains(jobId, Qt::CaseInsensitive);
}

void CheckpointViaMail::logError(const QString &text, const QString &argument)
{
    m_pLog->log(SevError, text, argument, false);
}

void CheckpointViaMail::problemTransfer()
{
    m_passFailed = true;
    ProblemTransferManager::instance()->addProblemObject(m_flowId, kType, m_elementId,
                                                         m_pLog->getModule(), QString(), QString(),
                                                         m_pLog->getLastMessage());
}

void CheckpointViaMail::initialize()
{
    if (POPManager *pop = m_pPop.load())
        pop->init();
    m_pLog->log(SevStart, kStarted, false);
}

void CheckpointViaMail::uninitialize()
{
    m_pLog->log(SevEnd, kFinished, false);
    SarocServer::releaseTaskSlot(TaskCategoryFileTransfers);
    QMutexLocker locker(&m_lock);
    m_busy = false;
}

void CheckpointViaMail::onTimer()
{
    POPManager *pop = m_pPop.load();
    if (!pop || !m_pLog || m_stopping.load())
        return;
    {
        QMutexLocker locker(&m_lock);
        if (m_busy)
            return;
    }
    if (!SarocServer::takeTaskSlot(TaskCategoryFileTransfers))
        return;
    {
        QMutexLocker locker(&m_lock);
        m_busy = true;
    }
    m_passFailed = false;
    initialize();
    if (m_stopping.load())
        pop->abort(); // a stop that came while the pass began
    m_pLog->log(SevProgress, kPreparing, false);
    pop->setLogInterface(m_pLog);
    if (pop->isAborted()) {
        m_pLog->log(SevInfo, kAborted, false);
    } else if (m_popServer.isEmpty()) {
        logError(kNoServer);
        problemTransfer();
    } else {
        for (const QString &account : m_object.getPOP3Accounts()) {
            if (!checkMail(account))
                break;
        }
        if (pop->isAborted())
            m_pLog->log(SevInfo, kAborted, false);
    }
    uninitialize();
    // A failed pass is tried again at the retry of mail transfers.
    if (m_pThread)
        m_pThread->setInterval(static_cast<unsigned long>(pauseAfterPass()));
}

qint64 CheckpointViaMail::pauseAfterPass() const
{
    const qint64 minute = qint64(minuteMs());
    return MailPause::afterPass(qint64(qMax(0, m_checkTime)) * minute, m_passFailed,
                                qint64(SarocServer::mServerSettings.getRetryMailTransfers()), minute,
                                minute * DVCore::kCheckEveryFloorSeconds / 60);
}

bool CheckpointViaMail::checkMail(const QString &account)
{
    POPManager *pop = m_pPop.load();
    const auto [login, password] = POPManager::splitAccount(account);
    if (login.isEmpty()) {
        logError(kNoLogin);
        problemTransfer();
        return false;
    }
    if (password.isEmpty()) {
        logError(kNoPassword);
        problemTransfer();
        return false;
    }
    m_pLog->log(SevProgress, kConnecting, m_popServer, false);
    if (!pop->connectToHost(m_popServer, login, password)) {
        if (!pop->isAborted()) {
            AlertManager::instance()->setServerDown(m_popServer, DownMail);
            logError(kConnectFailed, pop->getLastError());
            problemTransfer();
        }
        return false;
    }
    if (pop->isAborted())
        return false;
    AlertManager::instance()->setServerUp(m_popServer, DownMail);
    m_pLog->log(SevInfo, kConnected, m_popServer, false);
    const int count = pop->getMessageCount();
    m_account = login + QLatin1Char('\n');
    {
        QSet<QString> listed;
        for (int number = 1; number <= count; ++number)
            listed.insert(m_account + pop->getMessageUID(number));
        m_unfetched.forgetAllBut(m_account, listed);
        for (auto it = m_setAside.begin(); it != m_setAside.end();) {
            if (it->startsWith(m_account) && !listed.contains(*it))
                it = m_setAside.erase(it);
            else
                ++it;
        }
    }
    for (int number = 1; number <= count; ++number) {
        if (!processMessage(number))
            return false;
    }
    m_pLog->log(SevProgress, kDisconnecting, m_popServer, false);
    const bool disconnected = pop->disconnectFromHost();
    if (disconnected && !pop->isAborted()) {
        m_pLog->log(SevInfo, kDisconnected, m_popServer, false);
        return true;
    }
    if (!disconnected && !pop->isAborted()) {
        logError(kDisconnectFailed, pop->getLastError());
        problemTransfer();
    }
    return false;
}

IJT *CheckpointViaMail::takeWaitingJob(const QString &jobId)
{
    IJTQueue *queue = jobQueue();
    IJT *ticket = queue ? queue->takeHeldIJT(m_flowId, jobId) : nullptr;
    if (!ticket)
        return nullptr;
    {
        QMutexLocker locker(&m_lock);
        for (qsizetype i = 0; i < m_waiting.size(); ++i) {
            if (m_waiting.at(i).jobId.compare(jobId, Qt::CaseInsensitive) == 0) {
                m_waiting.removeAt(i);
                break;
            }
        }
    }
    queue->setAwaitingReply(jobId, false);
    return ticket;
}

bool CheckpointViaMail::removeMessage(int number)
{
    POPManager *pop = m_pPop.load();
    if (!pop->deleteMessage(number)) {
        if (!pop->isAborted()) {
            logError(kRemoveFailed, pop->getLastError());
            pop->disconnectFromHost();
            problemTransfer();
        }
        return false;
    }
    return !pop->isAborted();
}

bool CheckpointViaMail::waitsAtCheckpointViaMail(const QString &jobId)
{
    // Only a job name's prefix makes a ticket name: no text of a reply
    // reaches the file system otherwise.
    const QString name = IJT::formatFileName(QLatin1Char('_') + jobId.toUpper() + QStringLiteral("_x"), false);
    if (name.isEmpty())
        return false;
    std::unique_ptr<IJT> ticket(IJT::open(name, false, false));
    if (!ticket || !m_pFlowProcessor)
        return false;
    // Held or not: just after a start a held job runs again to be listed.
    const IJTAction action = std::as_const(*ticket).getActiveAction();
    return !action.isNull() && action.getProperty(QStringLiteral("Type")) == kType;
}

QList<FlowObject> CheckpointViaMail::chosenConnections(const QString &actionText, QStringList *unknown,
                                                       QStringList *ignored) const
{
    static const QRegularExpression leading(QStringLiteral("^\\s"));
    static const QRegularExpression trailing(QStringLiteral("\\s$"));
    QStringList names;
    for (QString part : actionText.split(QLatin1Char(','))) {
        part.remove(leading);
        part.remove(trailing);
        names.append(part);
    }
    const QList<FlowObject> connections =
        m_pFlow ? m_pFlow->getOutgoingConnections(m_elementId) : QList<FlowObject>();
    // In the order of the connections; each name counts once, and what
    // names none of them is unknown.
    QList<FlowObject> chosen;
    for (const FlowObject &connection : connections) {
        const QString name = RemoteFields::connectionActionName(m_pFlow, connection);
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (names.at(i).compare(name, Qt::CaseInsensitive) == 0) {
                chosen.append(connection);
                names.removeAt(i);
                break;
            }
        }
    }
    names.removeAll(QString());
    if (unknown)
        *unknown = names;
    // Without "Allow multiple outputs" the job goes along the first
    // connection written.
    if (chosen.size() > 1 && !m_multipleOutputs) {
        const QString text = actionText.toCaseFolded();
        qsizetype best = 0;
        qsizetype bestAt = -1;
        for (qsizetype i = 0; i < chosen.size(); ++i) {
            const qsizetype at =
                text.indexOf(RemoteFields::connectionActionName(m_pFlow, chosen.at(i)).toCaseFolded());
            if (at >= 0 && (bestAt < 0 || at < bestAt)) {
                best = i;
                bestAt = at;
            }
        }
        chosen.move(best, 0);
    }
    QList<FlowObject> left;
    chosen = connectionsFollowed(chosen, m_multipleOutputs, &left);
    if (ignored) {
        for (const FlowObject &connection : std::as_const(left))
            ignored->append(RemoteFields::connectionActionName(m_pFlow, connection));
    }
    return chosen;
}

bool CheckpointViaMail::processMessage(int number)
{
    POPManager *pop = m_pPop.load();
    if (pop->isAborted())
        return false;
    // A message set aside in this run is neither read nor said again.
    const QString uid = pop->getMessageUID(number);
    const QString key = m_account + uid;
    if (!uid.isEmpty() && m_setAside.contains(key))
        return true;
    m_pLog->log(SevStart, kStartedMessage, false);
    const QString folder = FileHandler::createTempFolderForFile(
        QStringLiteral("mailrecv"), SarocServer::mServerSettings.getTempFolder());
    if (folder.isEmpty()) {
        logError(kNoTempFolder);
        pop->disconnectFromHost();
        problemTransfer();
        return false;
    }
    FileAutoCleaner cleaner(folder, nullptr);
    m_pLog->log(SevProgress, kStartedMessage, false);
    QStringList files, names, bodies;
    QString body;
    if (!pop->receiveMessage(&files, &names, number, &bodies, body, folder)) {
        if (!pop->isAborted() && pop->messageDamaged()) {
            // It came whole and can't be read: said once, and the messages
            // after it are read.
            if (!uid.isEmpty())
                m_setAside.insert(key);
            m_pLog->log(SevWarning, kDamaged,
                        RemoteFields::joinArguments({addressesOf(pop->getMessageFromAsWritten(-1)).join(QStringLiteral(" ")),
                                                     pop->getMessageSubject(-1), pop->getLastError()}),
                        false);
            return true;
        }
        if (!pop->isAborted() && pop->messageRefused()) {
            // The server won't hand this one out: named and skipped, and
            // the replies after it are read.
            const QString answer = pop->getLastError();
            const QString subject = pop->getMessageSubject(number);
            m_unfetched.note(m_pLog, key, uid, subject, pop->getMessageFrom(-1), answer);
            return !pop->isAborted();
        }
        if (!pop->isAborted()) {
            logError(kReceiveFailed, pop->getLastError());
            pop->disconnectFromHost();
            problemTransfer();
        }
        return false;
    }
    if (pop->isAborted())
        return false;
    m_unfetched.forget(key);
    m_pLog->log(SevEnd, kFinishedMessage, false);
    m_pLog->log(SevInfo, kFinishedMessage, false);
    for (const QString &file : std::as_const(files)) {
        if (!FileHandler::remove(file, true))
            m_pLog->log(SevWarning, kFileNotRemoved, file, true);
    }
    // A reply written in HTML only is read as its text.
    if (body.trimmed().isEmpty()) {
        QString html;
        QString error;
        if (MimeParser::findHtmlBody(POPManager::savedMessagePath(folder), html, error))
            body = htmlToText(html);
    }

    // The identifier names a waiting job: the reply's own, else the quoted
    // one (a reply typed above the mail it answers). The action is only
    // ever the writer's own: a quoted instruction is no decision.
    const ReplyLines lines = splitReply(body);
    const QString idKeyword = localized(QStringLiteral("Job identifier:"));
    const QString actionKeyword = localized(QStringLiteral("Action:"));
    const QStringList waiting = waitingJobIds();
    QString named; // the first identifier written
    QString jobId;
    for (const QStringList *part : {&lines.own, &lines.quoted}) {
        for (const QString &line : *part) {
            const QString id = afterKeyword(line, idKeyword);
            if (id.isNull())
                continue;
            if (named.isEmpty())
                named = id;
            for (const QString &candidate : waiting) {
                if (candidate.compare(id, Qt::CaseInsensitive) == 0) {
                    jobId = candidate;
                    break;
                }
            }
            if (!jobId.isEmpty())
                break;
        }
        if (!jobId.isEmpty())
            break;
    }
    const QString from = addressesOf(pop->getMessageFromAsWritten(-1)).join(QStringLiteral(" "));
    if (jobId.isEmpty()) {
        const QString subject = pop->getMessageSubject(-1);
        if (named.isEmpty()) {
            // Not a reply to any job: it may be meant for someone else who
            // reads the mailbox, so it stays, said once and not read again
            // in this run.
            if (!uid.isEmpty())
                m_setAside.insert(key);
            m_pLog->log(SevWarning, body.trimmed().isEmpty() ? kUnreadable : kNamesNoJob,
                        RemoteFields::joinArguments({from, subject}), false);
            return !pop->isAborted();
        }
        if (waitsAtCheckpointViaMail(named)) {
            // A job held for a reply that is not listed yet (just after a
            // start), or another checkpoint's: the reply is read again.
            log_debug(QStringLiteral("Reply for a job not waiting here: ") + named,
                      QStringLiteral("CheckpointViaMail::processMessage"));
            return !pop->isAborted();
        }
        // A reply for a job that no longer waits (decided by another reply,
        // or gone) can never route.
        m_pLog->log(SevWarning, kNotWaiting, RemoteFields::joinArguments({from, subject}), false);
        return removeMessage(number);
    }

    // Only a person the job was mailed to decides where it goes.
    QStringList recipients;
    {
        QMutexLocker locker(&m_lock);
        for (const WaitingJob &job : std::as_const(m_waiting)) {
            if (job.jobId == jobId)
                recipients = job.recipients;
        }
    }
    const QStringList senders = addressesOf(pop->getMessageFromAsWritten(-1));
    if (senders.size() != 1 || !recipients.contains(senders.first())) {
        m_pLog->log(SevWarning, kStranger, RemoteFields::joinArguments({jobId, from}), false);
        return removeMessage(number);
    }
    // A mail program's automatic answer (an out-of-office reply) decides
    // nothing, whatever it quotes.
    const QString autoSubmitted = pop->getMessageAutoSubmitted(-1).section(QLatin1Char(';'), 0, 0).trimmed();
    if (!autoSubmitted.isEmpty() && autoSubmitted.compare(QLatin1String("no"), Qt::CaseInsensitive) != 0) {
        m_pLog->log(SevWarning, kAutomatic, RemoteFields::joinArguments({jobId, from, autoSubmitted}), false);
        return removeMessage(number);
    }
    // A reply that names none of the connections leaves the job waiting for
    // a right one.
    const QString actionText = firstAfter(lines.own, actionKeyword);
    if (chosenConnections(actionText, nullptr, nullptr).isEmpty()) {
        if (actionText.isNull())
            m_pLog->log(SevWarning, kNoActionLine,
                        RemoteFields::joinArguments({jobId, from, firstWords(lines.own, idKeyword)}), false);
        else
            m_pLog->log(SevWarning, kNoAction, RemoteFields::joinArguments({jobId, from, actionText}),
                        false);
        return removeMessage(number);
    }
    IJT *ticket = takeWaitingJob(jobId);
    if (!ticket) {
        // Its ticket is not in the held set yet: the reply is read again.
        log_debug(QStringLiteral("Job is not held yet: ") + jobId,
                  QStringLiteral("CheckpointViaMail::processMessage"));
        return !pop->isAborted();
    }
    fireJob(ticket, actionText);
    return removeMessage(number);
}

void CheckpointViaMail::fireJob(IJT *ticket, const QString &actionText)
{
    std::unique_ptr<IJT> job(ticket);
    SarocServer *server = m_pFlowProcessor ? m_pFlowProcessor->server() : nullptr;
    ILogInterface *serverLog = SarocServer::logInterface();
    const QFileInfo item(job->getActiveFileName());
    if (!item.exists()) {
        if (serverLog) {
            LogMessage message;
            message.severity = SevWarning;
            message.module = serverLog->getModule();
            message.operation = kNoFile;
            message.argument = RemoteFields::joinArguments({item.absoluteFilePath(), job->getJobId()});
            message.flow = m_flowName;
            message.element = m_elementName;
            serverLog->log(message, false);
        }
        if (server)
            server->addHeldIJT(job.release()); // it stays held
        return;
    }
    QStringList unknown;
    QStringList ignored;
    const QList<FlowObject> chosen = chosenConnections(actionText, &unknown, &ignored);
    if (chosen.isEmpty()) {
        // Nothing named a connection: the job keeps waiting, held.
        m_pLog->log(SevWarning, kNoAction,
                    RemoteFields::joinArguments({job->getJobId(), QString(), actionText}), false);
        if (server)
            server->addHeldIJT(job.release());
        return;
    }
    const QString jobPath = item.absoluteFilePath();
    CheckpointRouter router;
    router.flow = m_pFlow;
    router.flowName = m_flowName;
    router.elementId = m_elementId;
    router.elementName = m_elementName;
    router.context = QStringLiteral("CheckpointViaMail::fireJob");
    router.recordsTarget = true;
    QList<IJT *> toQueue;
    bool first = true;
    for (const FlowObject &connection : chosen) {
        std::unique_ptr<IJT> routed =
            routeWaitingJob(router, job.get(), jobPath, connection, first, serverLog);
        if (!routed)
            continue;
        if (connection.acceptFile())
            toQueue.append(routed.release());
        else if (server)
            server->addHeldIJT(routed.release());
    }
    if (!unknown.isEmpty())
        m_pLog->log(SevError, kNoSuchConnections + unknown.join(QLatin1Char(',')), false);
    if (!ignored.isEmpty())
        m_pLog->log(SevWarning, kOneOutput,
                    RemoteFields::joinArguments(
                        {job->getJobId(), RemoteFields::connectionActionName(m_pFlow, chosen.first()),
                         ignored.join(QStringLiteral(" "))}),
                    false);
    if (server)
        server->addIJTs(toQueue);
    qDeleteAll(toQueue); // only what no server took
}

} // namespace CheckpointViaMailNS
