#pragma once
// Process-wide initialisation of the XMP toolkit (exempi) and small helpers
// around its C interface. Internal to the library.
#include <QByteArray>
#include <QString>
#include <exempi/xmp.h>

namespace DVCore {
namespace XmpToolkit {

// Initialises the toolkit once per process, from whichever thread comes
// first; later calls wait for that and return its result. The toolkit is
// never terminated: datasets may still use it while the process ends.
bool ensureInitialised();

// The toolkit's last error of this thread (the toolkit keeps it per thread),
// 0 when the last call succeeded.
int lastErrorCode();
// A readable text for the toolkit's last error of this thread.
QString lastError();
// A readable text for an error code of the toolkit.
QString errorText(int code);

// A toolkit string that frees itself.
class XmpText
{
public:
    XmpText() : m_String(xmp_string_new()) {}
    ~XmpText() { xmp_string_free(m_String); }
    XmpText(const XmpText &) = delete;
    XmpText &operator=(const XmpText &) = delete;

    operator XmpStringPtr() const { return m_String; }
    QByteArray bytes() const
    {
        return QByteArray(xmp_string_cstr(m_String), qsizetype(xmp_string_len(m_String)));
    }
    QString text() const { return QString::fromUtf8(bytes()); }

private:
    XmpStringPtr m_String;
};

// The toolkit's namespace registry and the prefix it answers for a URI,
// colon included; empty when the toolkit refuses the pair.
QByteArray registerNamespace(const QByteArray &uri, const QByteArray &suggestedPrefix);
// The prefix (colon included) the registry holds for the URI; empty when
// the URI is not registered.
QByteArray registeredPrefix(const QByteArray &uri);

// Sets a simple property given by its qualified name ("exif:ColorSpace")
// in the namespace `ns`, which is registered first (the toolkit takes
// properties only in registered namespaces); false on a toolkit error.
bool setSimpleProperty(XmpPtr xmp, const QString &ns, const QString &qualifiedName,
                       const QString &value);

// Serialises with the toolkit defaults (options 0, padding 0); false on a
// toolkit error.
bool serialize(XmpPtr xmp, QByteArray &bytes);

} // namespace XmpToolkit
} // namespace DVCore
