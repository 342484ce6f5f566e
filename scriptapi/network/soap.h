#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include <QDomDocument>
#include <QJSValue>
#include <QObject>
#include <QString>
#include <QVariant>

class IFrameworkEnvironment;
class QJSEngine;
namespace DVCore {
class ILogInterface;
}

// The script class "SOAP": SOAP 1.1 calls of web services over HTTP or
// HTTPS. The class object (Network8::SOAP) sends a request built from a
// script value and gives the answer's body back as a script value;
// instances (Network8::SOAP_ex, made by a script's new) hold one whole
// message as XML text. The exchange runs on a worker thread
// (Network8::SOAPThread) while the call waits; it ends as failed when the
// run is aborted. Values are mapped as soapmapping.h says; byte arrays are
// the script class "ByteArray". Nothing raises a script error: failures
// give null (or an empty envelope) and a logged cause.
namespace Network8 {

// Script values as the message mapping takes them: null and undefined are
// null, numbers doubles, dates date-times, arrays lists, byte arrays their
// bytes, other objects maps of their properties (nested at most 64 deep;
// functions and native objects are of no supported kind).
VESPID_EXPORT QVariant fromScriptValue(const QJSValue &value);
// And back: maps become objects, lists arrays, byte arrays "ByteArray"
// objects of the frame; an invalid variant is null.
VESPID_EXPORT QJSValue toScriptValue(QJSEngine *engine, const QVariant &value,
                                     IFrameworkEnvironment *frame, DVCore::ILogInterface *log);

// The class-level object: one per interpreter, made by the script host.
// Used on the interpreter's thread.
class VESPID_EXPORT SOAP : public QObject
{
    Q_OBJECT
public:
    // None of the three is owned; `log` null: the process-wide log.
    SOAP(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, QJSEngine *interpreter);
    ~SOAP() override;

    // The frame of the current call (a persistent interpreter's class-level
    // object serves one call after another).
    void setEnvironment(IFrameworkEnvironment *frame) { m_pEnvironment = frame; }

    // Sends the envelope template with `request` as body to `url` with the
    // SOAP action, and returns the answer's body as a map (a SOAP fault
    // included, logged as "Server returned error: [%1]"); null when the
    // exchange failed or the answer has no body ("Response cannot be
    // parsed.").
    Q_INVOKABLE QJSValue request(const QString &url, const QJSValue &request,
                                 const QString &action);
    // The same, the answer dropped.
    Q_INVOKABLE void send(const QString &url, const QJSValue &request, const QString &action);

    // The exchange as both classes run it: the answer as a parsed document
    // and its body; false (with the causes logged) when the exchange failed
    // or the answer has no body. The run's abort ends it.
    static bool exchange(const QString &url, const QString &message, const QString &action,
                         IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
                         QDomDocument &answer, QVariant &body);

private:
    QVariant call(const QString &url, const QJSValue &request, const QString &action);

    QString m_message; // the message of the exchange running now
    IFrameworkEnvironment *m_pEnvironment = nullptr; // not owned
    DVCore::ILogInterface *m_pLogInterface = nullptr; // not owned
    QJSEngine *m_pInterpreter = nullptr;              // not owned
};

// A SOAP message of a script: made by the script's new, by requestMessage
// (holding the answer), released with the run's other objects. Used on the
// thread of its call.
class VESPID_EXPORT SOAP_ex : public FrameworkObject
{
    Q_OBJECT
public:
    // `message` is the whole envelope text.
    SOAP_ex(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, QJSEngine *interpreter,
            const QString &message, bool isResponse = false);
    ~SOAP_ex() override;

    // What a script's new builds: no argument gives the empty envelope
    // template; a text the content of the file of that path (decoded by its
    // XML encoding; empty when it cannot be read); any other value the
    // template with that value as body.
    static SOAP_ex *create(const QJSValueList &arguments, IFrameworkEnvironment *frame,
                           DVCore::ILogInterface *log, QJSEngine *interpreter);

    const QString &message() const { return m_message; }

    // The exchange of requestMessage for native callers: a new object whose
    // message is the answer (the empty envelope template when the exchange
    // failed or the answer had no body). The frame's collector frees it.
    SOAP_ex *exchangeMessage(const QString &url, const QString &action);

    Q_INVOKABLE bool isResponse() const;
    // The body ("SOAP-ENV:Body", else "soap:Body") as a map; null when none.
    Q_INVOKABLE QJSValue getBody() const;
    // Replaces the body; null removes it.
    Q_INVOKABLE void setBody(const QJSValue &body);
    // The header ("SOAP-ENV:Header", "soap:Header" or "env:Header") as a
    // map; null when none.
    Q_INVOKABLE QJSValue getHeader() const;
    // Replaces the header, placed before the body; null removes it.
    Q_INVOKABLE void setHeader(const QJSValue &header);
    Q_INVOKABLE QJSValue requestMessage(const QString &url, const QString &action);
    Q_INVOKABLE void sendMessage(const QString &url, const QString &action);
    // Writes the message in the encoding it declares (UTF-8 when none);
    // false when the file cannot be written.
    Q_INVOKABLE bool writeToFile(const QString &fileName) const;
    // Puts a WS-Security user-name token ("wsse:Security") into the header,
    // replacing one that is there. With the password type
    // "PasswordDigest": a 16-byte random nonce, the creation time and the
    // digest base64(SHA-1(nonce + created + password)); any other type
    // sends the password as text.
    Q_INVOKABLE void addOasisSecurity(const QString &username, const QString &password,
                                      const QString &passwordType);

private:
    QJSEngine *m_pInterpreter = nullptr; // not owned, may be null
    QString m_message;
    bool m_isResponse = false;
};

} // namespace Network8
