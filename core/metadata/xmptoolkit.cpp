#include "core/metadata/xmptoolkit_p.h"
#include "core/environment/logging.h"
#include <exempi/xmperrors.h>
#include <mutex>

namespace DVCore {
namespace XmpToolkit {

bool ensureInitialised()
{
    static std::once_flag once;
    static bool initialised = false;
    std::call_once(once, [] {
        initialised = xmp_init();
        if (!initialised)
            log_assert(QStringLiteral("XMP error: ") + lastError(),
                       QStringLiteral("MetadataManager::MetadataManager"));
    });
    return initialised;
}

int lastErrorCode()
{
    return xmp_get_error();
}

QString errorText(int code)
{
    const char *text = nullptr;
    switch (code) {
    case XMPErr_Unknown: text = "no error reported"; break;
    case XMPErr_TBD: text = "not yet done"; break;
    case XMPErr_Unavailable: text = "unavailable"; break;
    case XMPErr_BadObject: text = "bad object"; break;
    case XMPErr_BadParam: text = "bad parameter"; break;
    case XMPErr_BadValue: text = "bad value"; break;
    case XMPErr_AssertFailure: text = "assertion failure"; break;
    case XMPErr_EnforceFailure: text = "enforcement failure"; break;
    case XMPErr_Unimplemented: text = "not implemented"; break;
    case XMPErr_InternalFailure: text = "internal failure"; break;
    case XMPErr_Deprecated: text = "deprecated"; break;
    case XMPErr_ExternalFailure: text = "external failure"; break;
    case XMPErr_UserAbort: text = "user abort"; break;
    case XMPErr_StdException: text = "standard exception"; break;
    case XMPErr_UnknownException: text = "unknown exception"; break;
    case XMPErr_NoMemory: text = "out of memory"; break;
    case XMPErr_BadSchema: text = "bad schema"; break;
    case XMPErr_BadXPath: text = "bad XMP path"; break;
    case XMPErr_BadOptions: text = "bad options"; break;
    case XMPErr_BadIndex: text = "bad index"; break;
    case XMPErr_BadIterPosition: text = "bad iterator position"; break;
    case XMPErr_BadParse: text = "bad parse"; break;
    case XMPErr_BadSerialize: text = "bad serialisation"; break;
    case XMPErr_BadFileFormat: text = "bad file format"; break;
    case XMPErr_NoFileHandler: text = "no file handler"; break;
    case XMPErr_TooLargeForJPEG: text = "too large for JPEG"; break;
    case XMPErr_BadXML: text = "bad XML"; break;
    case XMPErr_BadRDF: text = "bad RDF"; break;
    case XMPErr_BadXMP: text = "bad XMP"; break;
    case XMPErr_EmptyIterator: text = "empty iterator"; break;
    case XMPErr_BadUnicode: text = "bad Unicode"; break;
    case XMPErr_BadTIFF: text = "bad TIFF"; break;
    case XMPErr_BadJPEG: text = "bad JPEG"; break;
    case XMPErr_BadPSD: text = "bad PSD"; break;
    case XMPErr_BadPSIR: text = "bad PSIR"; break;
    case XMPErr_BadIPTC: text = "bad IPTC"; break;
    case XMPErr_BadMPEG: text = "bad MPEG"; break;
    default: break;
    }
    const QString name = text ? QString::fromLatin1(text) : QStringLiteral("error");
    return QStringLiteral("%1 (code %2)").arg(name).arg(code);
}

QString lastError()
{
    return errorText(xmp_get_error());
}

QByteArray registerNamespace(const QByteArray &uri, const QByteArray &suggestedPrefix)
{
    XmpText registered;
    // The answer tells the prefix also when the URI was registered before
    // under another one (the call then reports false).
    xmp_register_namespace(uri.constData(), suggestedPrefix.constData(), registered);
    return registered.bytes();
}

QByteArray registeredPrefix(const QByteArray &uri)
{
    XmpText prefix;
    if (!xmp_namespace_prefix(uri.constData(), prefix))
        return QByteArray();
    return prefix.bytes();
}

bool setSimpleProperty(XmpPtr xmp, const QString &ns, const QString &qualifiedName,
                       const QString &value)
{
    const QByteArray uri = ns.toUtf8();
    const int colon = qualifiedName.indexOf(QLatin1Char(':'));
    QByteArray prefix = registerNamespace(uri, qualifiedName.left(qMax(colon, 0)).toUtf8());
    if (prefix.isEmpty())
        prefix = registeredPrefix(uri);
    const QByteArray name = prefix + qualifiedName.mid(colon + 1).toUtf8();
    return xmp_set_property(xmp, uri.constData(), name.constData(), value.toUtf8().constData(),
                            0);
}

bool serialize(XmpPtr xmp, QByteArray &bytes)
{
    XmpText buffer;
    if (!xmp || !xmp_serialize(xmp, buffer, 0, 0))
        return false;
    bytes = buffer.bytes();
    return true;
}

} // namespace XmpToolkit
} // namespace DVCore
