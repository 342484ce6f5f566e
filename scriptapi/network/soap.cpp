#include "scriptapi/network/soap.h"
#include "scriptapi/files/bytearray.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "scriptapi/network/soapmapping.h"
#include "scriptapi/network/soapthread.h"
#include "core/environment/logging.h"
#include <QDateTime>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QJSEngine>
#include <QJSValueIterator>
#include <QSaveFile>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace Network8 {

namespace {

const int MaxValueDepth = 64;
const int NonceSize = 16;

const char *const PasswordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"
    "#PasswordDigest";
const char *const PasswordTextType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"
    "#PasswordText";

QStringList bodyNames()
{
    return {QStringLiteral("SOAP-ENV:Body"), QStringLiteral("soap:Body")};
}

QStringList headerNames()
{
    return {QStringLiteral("SOAP-ENV:Header"), QStringLiteral("soap:Header"),
            QStringLiteral("env:Header")};
}

DVCore::ILogInterface *logOrProcessLog(DVCore::ILogInterface *log)
{
    return log ? log : DVCore::Logging::instance();
}

// A value no part of the mapping writes.
QVariant unsupported(const QJSValue &value)
{
    return QVariant::fromValue(value);
}

QVariant fromScript(const QJSValue &value, int depth)
{
    if (value.isNull() || value.isUndefined())
        return QVariant();
    if (value.isBool())
        return value.toBool();
    if (value.isNumber())
        return value.toNumber();
    if (value.isString())
        return value.toString();
    if (value.isDate())
        return value.toDateTime();
    if (Utility8::SByteArray *array = Utility8::SByteArray::fromScriptValue(value))
        return array->bytes();
    if (depth >= MaxValueDepth || value.isCallable() || value.isQObject() || value.isError())
        return unsupported(value);
    if (value.isArray()) {
        QVariantList list;
        const quint32 length = value.property(QStringLiteral("length")).toUInt();
        for (quint32 i = 0; i < length; ++i)
            list.append(fromScript(value.property(i), depth + 1));
        return list;
    }
    if (value.isObject()) {
        QVariantMap map;
        QJSValueIterator it(value);
        while (it.hasNext()) {
            it.next();
            map.insert(it.name(), fromScript(it.value(), depth + 1));
        }
        return map;
    }
    return unsupported(value);
}

// SHA-1 of the data; empty when OpenSSL fails.
QByteArray sha1(const QByteArray &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), digest, &size, EVP_sha1(), nullptr) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), int(size));
}

QDomElement textElement(QDomDocument &document, const QString &name, const QString &text)
{
    QDomElement element = document.createElement(name);
    element.appendChild(document.createTextNode(text));
    return element;
}

// The message as it goes out: parsed and serialised again, its declared
// encoding dropped as it travels as UTF-8; as it is when it does not parse.
QString outgoing(const QString &message)
{
    QDomDocument document;
    if (!parseMessage(message, document))
        return message;
    dropDeclaredEncoding(document);
    return serialise(document);
}

} // namespace

QVariant fromScriptValue(const QJSValue &value)
{
    return fromScript(value, 0);
}

QJSValue toScriptValue(QJSEngine *engine, const QVariant &value, IFrameworkEnvironment *frame,
                       DVCore::ILogInterface *log)
{
    if (!engine || !value.isValid() || value.isNull())
        return QJSValue(QJSValue::NullValue);
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QJSValue object = engine->newObject();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.setProperty(it.key(), toScriptValue(engine, it.value(), frame, log));
        return object;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        QJSValue array = engine->newArray(quint32(list.size()));
        for (qsizetype i = 0; i < list.size(); ++i)
            array.setProperty(quint32(i), toScriptValue(engine, list.at(i), frame, log));
        return array;
    }
    case QMetaType::QByteArray:
        return Utility8::SByteArray::scriptValue(
            engine, new Utility8::SByteArray(frame, log, value.toByteArray(), engine));
    default:
        return engine->toScriptValue(value);
    }
}

// ---- SOAP --------------------------------------------------------------------

SOAP::SOAP(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, QJSEngine *interpreter)
    : m_pEnvironment(frame), m_pLogInterface(log), m_pInterpreter(interpreter)
{
    setObjectName(QStringLiteral("SOAP"));
}

SOAP::~SOAP() = default;

bool SOAP::exchange(const QString &url, const QString &message, const QString &action,
                    IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
                    QDomDocument &answer, QVariant &body)
{
    answer = QDomDocument();
    body = QVariant();
    const QByteArray bytes = SOAPThread::request(
        url, message, action, nullptr, [frame] { return frame && frame->isAborting(); });
    if (bytes.isEmpty())
        return false;
    if (parseMessage(bytes, answer))
        body = processResult(answer);
    if (!body.isValid()) {
        logOrProcessLog(log)->log(DVCore::SevError, QStringLiteral("Response cannot be parsed."),
                                  false);
        return false;
    }
    const QString faultKey =
        QString::fromLatin1(SoapEnvelopeNamespace) + QStringLiteral(":Fault");
    const QVariantMap map = body.toMap();
    if (map.contains(faultKey)) {
        logOrProcessLog(log)->log(
            DVCore::SevError, QStringLiteral("Server returned error: [%1]"),
            map.value(faultKey).toMap().value(QStringLiteral("faultstring")).toString(), false);
    }
    return true;
}

QVariant SOAP::call(const QString &url, const QJSValue &request, const QString &action)
{
    // Every call builds its message from its own value.
    m_message = serialise(createRequest(fromScriptValue(request)));
    QDomDocument answer;
    QVariant body;
    const bool ok = exchange(url, m_message, action, m_pEnvironment, m_pLogInterface, answer, body);
    m_message.clear();
    return ok ? body : QVariant();
}

QJSValue SOAP::request(const QString &url, const QJSValue &request, const QString &action)
{
    const QVariant body = call(url, request, action);
    return toScriptValue(m_pInterpreter, body, m_pEnvironment, m_pLogInterface);
}

void SOAP::send(const QString &url, const QJSValue &request, const QString &action)
{
    call(url, request, action);
}

// ---- SOAP_ex -----------------------------------------------------------------

SOAP_ex::SOAP_ex(IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
                 QJSEngine *interpreter, const QString &message, bool isResponse)
    : FrameworkObject(frame, log), m_pInterpreter(interpreter), m_message(message),
      m_isResponse(isResponse)
{
    setObjectName(QStringLiteral("SOAP"));
}

SOAP_ex::~SOAP_ex() = default;

SOAP_ex *SOAP_ex::create(const QJSValueList &arguments, IFrameworkEnvironment *frame,
                         DVCore::ILogInterface *log, QJSEngine *interpreter)
{
    if (arguments.isEmpty())
        return new SOAP_ex(frame, log, interpreter, envelopeTemplate());
    const QJSValue &first = arguments.first();
    if (first.isString()) {
        QFile file(first.toString());
        QString message;
        if (file.open(QIODevice::ReadOnly))
            message = decodeXml(file.readAll());
        return new SOAP_ex(frame, log, interpreter, message);
    }
    QDomDocument document = createRequest(fromScriptValue(first));
    return new SOAP_ex(frame, log, interpreter, serialise(document));
}

bool SOAP_ex::isResponse() const
{
    return m_isResponse;
}

QJSValue SOAP_ex::getBody() const
{
    return toScriptValue(m_pInterpreter, getSOAPElem(m_message, bodyNames()), m_pEnvironment,
                         m_pLogInterface);
}

void SOAP_ex::setBody(const QJSValue &body)
{
    m_message = initSOAPElem(m_message, fromScriptValue(body), QStringLiteral("SOAP-ENV:Body"));
}

QJSValue SOAP_ex::getHeader() const
{
    return toScriptValue(m_pInterpreter, getSOAPElem(m_message, headerNames()), m_pEnvironment,
                         m_pLogInterface);
}

void SOAP_ex::setHeader(const QJSValue &header)
{
    m_message =
        initSOAPElem(m_message, fromScriptValue(header), QStringLiteral("SOAP-ENV:Header"));
}

SOAP_ex *SOAP_ex::exchangeMessage(const QString &url, const QString &action)
{
    auto *result = new SOAP_ex(m_pEnvironment, m_pLogInterface, m_pInterpreter,
                               envelopeTemplate(), true);
    QDomDocument answer;
    QVariant body;
    if (SOAP::exchange(url, outgoing(m_message), action, m_pEnvironment, getLogInterface(),
                       answer, body)) {
        // The answer is Unicode text now; where it goes next it is UTF-8.
        dropDeclaredEncoding(answer);
        result->m_message = serialise(answer);
    }
    return result;
}

QJSValue SOAP_ex::requestMessage(const QString &url, const QString &action)
{
    SOAP_ex *result = exchangeMessage(url, action);
    if (!m_pInterpreter) {
        if (!m_pEnvironment || !m_pEnvironment->getGarbageCollector())
            delete result;
        return QJSValue(QJSValue::NullValue);
    }
    if (!m_pEnvironment || !m_pEnvironment->getGarbageCollector())
        QJSEngine::setObjectOwnership(result, QJSEngine::JavaScriptOwnership);
    return m_pInterpreter->newQObject(result);
}

void SOAP_ex::sendMessage(const QString &url, const QString &action)
{
    SOAP_ex *result = exchangeMessage(url, action);
    if (!m_pEnvironment || !m_pEnvironment->getGarbageCollector())
        delete result;
}

bool SOAP_ex::writeToFile(const QString &fileName) const
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = encodeXml(m_message);
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

void SOAP_ex::addOasisSecurity(const QString &username, const QString &password,
                               const QString &passwordType)
{
    DVCore::ILogInterface *log = getLogInterface();
    QDomDocument document;
    if (!parseMessage(m_message, document)) {
        log->log(DVCore::SevError,
                 QStringLiteral("Cannot add the security header: the message is no XML."), false);
        return;
    }
    QDomElement header = document.elementsByTagName(QStringLiteral("SOAP-ENV:Header")).at(0).toElement();
    if (!header.isNull()) {
        const QList<QDomElement> old =
            findList(header, QString::fromLatin1(WsseNamespace) + QStringLiteral(":Security"));
        for (const QDomElement &element : old)
            header.removeChild(element);
    } else {
        QDomElement envelope =
            document.elementsByTagName(QStringLiteral("SOAP-ENV:Envelope")).at(0).toElement();
        if (envelope.isNull()) {
            log->log(DVCore::SevError,
                     QStringLiteral("Cannot add the security header: the message has no "
                                    "SOAP-ENV:Envelope."),
                     false);
            return;
        }
        header = document.createElement(QStringLiteral("SOAP-ENV:Header"));
        envelope.insertBefore(header, QDomNode());
    }

    QDomElement security = document.createElement(QStringLiteral("wsse:Security"));
    security.setAttribute(QStringLiteral("xmlns:wsse"), QString::fromLatin1(WsseNamespace));
    QDomElement token = document.createElement(QStringLiteral("wsse:UsernameToken"));
    security.appendChild(token);
    token.appendChild(textElement(document, QStringLiteral("wsse:Username"), username));

    QDomElement passwordElement = document.createElement(QStringLiteral("wsse:Password"));
    if (passwordType == QLatin1String("PasswordDigest")) {
        QByteArray nonce(NonceSize, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), NonceSize) != 1) {
            log->log(DVCore::SevError,
                     QStringLiteral("Cannot add the security header: no random nonce."), false);
            return;
        }
        const QString created =
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"))
            + QLatin1Char('Z');
        token.appendChild(textElement(document, QStringLiteral("wsse:Nonce"),
                                      QString::fromLatin1(nonce.toBase64())));
        QDomElement createdElement =
            textElement(document, QStringLiteral("wsu:Created"), created);
        createdElement.setAttribute(QStringLiteral("xmlns:wsu"), QString::fromLatin1(WsuNamespace));
        token.appendChild(createdElement);
        passwordElement.setAttribute(QStringLiteral("Type"), QString::fromLatin1(PasswordDigestType));
        const QByteArray digest = sha1(nonce + created.toUtf8() + password.toUtf8());
        passwordElement.appendChild(document.createTextNode(QString::fromLatin1(digest.toBase64())));
    } else {
        passwordElement.setAttribute(QStringLiteral("Type"), QString::fromLatin1(PasswordTextType));
        passwordElement.appendChild(document.createTextNode(password));
    }
    token.appendChild(passwordElement);
    header.appendChild(security);
    m_message = serialise(document);
}

} // namespace Network8
