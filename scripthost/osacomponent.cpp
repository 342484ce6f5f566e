#include "scripthost/osacomponent.h"
#include "scripthost/applescripting.h"
#include "scripthost/objectmodel/aeobjectsupport.h"
#include "core/environment/logging.h"
#include <QDataStream>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QtEndian>

namespace {

QMutex gProgramMutex; // guards gProgram
QString gProgram;

constexpr int kMaxDepth = 64;
constexpr int kStartWait = 20000;
constexpr int kReadWait = 50; // also the poll of an abort
constexpr int kEndWait = 5000;

void flattenInto(QDataStream &out, const AEDesc &desc)
{
    out << quint32(desc.type()) << quint32(desc.eventClass()) << quint32(desc.eventID());
    out << quint32(desc.data().size());
    out.writeRawData(desc.data().constData(), int(desc.data().size()));
    out << quint32(desc.items().size());
    for (const AEKeyedDesc &item : desc.items()) {
        out << quint32(item.key);
        flattenInto(out, item.desc);
    }
}

bool unflattenFrom(QDataStream &in, AEDesc &desc, int depth, qint64 total)
{
    if (depth > kMaxDepth)
        return false;
    quint32 type = 0, eventClass = 0, eventID = 0, size = 0;
    in >> type >> eventClass >> eventID >> size;
    if (in.status() != QDataStream::Ok || qint64(size) > total)
        return false;
    QByteArray data(int(size), Qt::Uninitialized);
    if (size > 0 && in.readRawData(data.data(), int(size)) != int(size))
        return false;
    desc = AEDesc(type, data);
    if (eventClass || eventID)
        desc.setEvent(eventClass, eventID);
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || qint64(count) * 8 > total)
        return false;
    for (quint32 i = 0; i < count; ++i) {
        AEKeyedDesc item;
        quint32 key = 0;
        in >> key;
        item.key = key;
        if (!unflattenFrom(in, item.desc, depth + 1, total))
            return false;
        desc.items().push_back(item);
    }
    return in.status() == QDataStream::Ok;
}

quint32 tagOf(const char *tag)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(tag));
}

// Reads frames from the program's output as they arrive.
class OSAProgramChannel
{
public:
    OSAProgramChannel(QProcess &process, const std::atomic<quint64> &abortGeneration)
        : m_process(process), m_abortGeneration(abortGeneration), m_start(abortGeneration.load())
    {
    }

    // Whether an abort came after the channel was opened.
    bool aborted() const { return m_abortGeneration.load() != m_start; }

    // The next frame; false when the program ended (or broke a frame) or
    // the execution was aborted first.
    bool read(quint32 &tag, QByteArray &payload)
    {
        for (;;) {
            if (m_buffer.size() >= 8) {
                const auto *head = reinterpret_cast<const uchar *>(m_buffer.constData());
                const quint32 length = qFromBigEndian<quint32>(head + 4);
                if (length > kOSAMaxFramePayload)
                    return false;
                if (quint64(m_buffer.size()) >= 8 + quint64(length)) {
                    tag = qFromBigEndian<quint32>(head);
                    payload = m_buffer.mid(8, int(length));
                    m_buffer.remove(0, int(8 + length));
                    return true;
                }
            }
            if (m_process.bytesAvailable() > 0) {
                m_buffer += m_process.readAllStandardOutput();
                continue;
            }
            if (m_process.state() == QProcess::NotRunning || aborted())
                return false;
            m_process.waitForReadyRead(kReadWait);
        }
    }

private:
    QProcess &m_process;
    const std::atomic<quint64> &m_abortGeneration;
    const quint64 m_start;
    QByteArray m_buffer;
};

} // namespace

OSAComponent::~OSAComponent() = default;

void OSAComponent::abort() {}

ProgramOSAComponent::ProgramOSAComponent(const QString &program) : m_program(program) {}

ProgramOSAComponent::~ProgramOSAComponent() = default;

std::unique_ptr<OSAComponent> ProgramOSAComponent::open()
{
    const QString program = osaScriptProgram();
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable())
        return nullptr;
    return std::make_unique<ProgramOSAComponent>(program);
}

OSErr ProgramOSAComponent::execute(const AEDesc &script, const AEDesc &event, AEDesc &reply)
{
    reply = AEDesc();
    QProcess process;
    OSAProgramChannel channel(process, m_abortGeneration);
    process.setProcessEnvironment(AppleScripting::programEnvironment());
    process.setProgram(m_program);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartWait)) {
        process.kill();
        process.waitForFinished(kEndWait);
        return errOSAProgramNotFound;
    }
    QByteArray scriptPayload(1, script.type() == aeCode("scpt") ? '\1' : '\0');
    scriptPayload += script.data();
    process.write(osaFrame("SCPT", scriptPayload));
    process.write(osaFrame("EVNT", AEDescFlatten(event)));

    OSErr result = errOSASystemError;
    quint32 tag = 0;
    QByteArray payload;
    while (channel.read(tag, payload)) {
        if (tag == tagOf("SEND")) {
            AEDesc sent;
            AEDesc answer;
            if (AEDescUnflatten(payload, sent) != noErr || sent.type() != typeAppleEvent)
                break;
            AESendToObjectModel(sent, answer);
            process.write(osaFrame("RPLY", AEDescFlatten(answer)));
            continue;
        }
        if (tag == tagOf("DONE")) {
            AEDesc value;
            if (AEDescUnflatten(payload, value) == noErr) {
                reply = value;
                result = noErr;
            }
        } else if (tag == tagOf("FAIL") && payload.size() >= 4) {
            result = qFromBigEndian<qint32>(reinterpret_cast<const uchar *>(payload.constData()));
            if (result == noErr)
                result = errOSASystemError;
            if (result == errOSAScriptError)
                reply = AEDesc::fromUtf8(QString::fromUtf8(payload.mid(4)));
        }
        break;
    }
    if (channel.aborted()) {
        // The handler may never return: its program ends here, on the
        // thread that owns it.
        process.kill();
        process.waitForFinished(kEndWait);
        reply = AEDesc();
        return errOSAAborted;
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(kEndWait)) {
        process.kill();
        process.waitForFinished(kEndWait);
    }
    if (result == errOSASystemError) {
        const QString error = QString::fromUtf8(process.readAllStandardError()).trimmed();
        log_assert(QStringLiteral("The AppleScript program %1 ended without an answer%2")
                               .arg(m_program, error.isEmpty() ? QString()
                                                                : QStringLiteral(": ") + error),
                           QStringLiteral("ProgramOSAComponent::execute"));
    }
    return result;
}

void ProgramOSAComponent::abort()
{
    m_abortGeneration.fetch_add(1);
}

void setOSAScriptProgram(const QString &program)
{
    QMutexLocker locker(&gProgramMutex);
    gProgram = program;
}

QString osaScriptProgram()
{
    QMutexLocker locker(&gProgramMutex);
    return gProgram.isEmpty() ? QStringLiteral("/usr/bin/osascript") : gProgram;
}

QByteArray AEDescFlatten(const AEDesc &desc)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    flattenInto(out, desc);
    return bytes;
}

OSErr AEDescUnflatten(const QByteArray &bytes, AEDesc &desc)
{
    QDataStream in(bytes);
    in.setByteOrder(QDataStream::BigEndian);
    AEDesc value;
    if (!unflattenFrom(in, value, 0, bytes.size()) || !in.atEnd())
        return errAECoercionFail;
    desc = value;
    return noErr;
}

QByteArray osaFrame(const char (&tag)[5], const QByteArray &payload)
{
    QByteArray frame(tag, 4);
    uchar length[4];
    qToBigEndian<quint32>(quint32(payload.size()), length);
    frame.append(reinterpret_cast<const char *>(length), 4);
    frame += payload;
    return frame;
}
