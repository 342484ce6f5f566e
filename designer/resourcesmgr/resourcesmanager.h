#pragma once
#include <QColor>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace Omvika {

// The catalogue of flow-element kinds: default and injected property
// documents, icons (with gray variants for kinds that cannot be used),
// availability, descriptions and configurator facts. A fixed built-in table
// of the designer's own resources is backed by tables that the elements
// pane fills from the server's element catalogue; for documents and icons a
// server entry wins. Type names are looked up ignoring case. Static only,
// never instantiated; GUI thread only.
class ResourcesManager : public QObject
{
    Q_OBJECT
public:
    ResourcesManager() = delete;

    // Server-fed tables, written directly by the elements pane. Keys are
    // lower-cased element ids where the comment says so, else ids as given.
    static QMap<QString, QPixmap> m_DynamicPixmaps;       // lower-cased
    static QMap<QString, QPixmap> m_DynamicGrayPixmaps;   // lower-cased
    static QMap<QString, QString> m_DynamicXMLs;          // lower-cased
    static QMap<QString, QString> m_DynamicInjects;       // lower-cased
    static QMap<QString, bool> m_DynamicAvailabilities;   // lower-cased
    static QMap<QString, QString> m_ElementDescriptions;  // as given
    static QStringList m_UserManagedConfigurators;        // as given
    static QMap<QString, QString> m_UserManagedPaths;     // as given
    static QStringList m_ReqAIConfigurators;              // as given
    static QMap<QString, bool> m_SettableConfigurators;   // lower-cased
    static QMap<QString, bool> m_ProcessingConfigurators; // lower-cased

    // Empties the ten server-fed tables above; the descriptions stay.
    static void clearDynamicTables();

    // The default-properties and injected-fields documents of a kind; empty
    // when there is none. Built-in documents are read from the resources at
    // each call and written out with an indentation of one space per level.
    static QString getElementDefaultsXML(const QString &type);
    static QString getElementInjectsXML(const QString &type);
    // The icon of a kind. An unavailable server-supplied kind gives its gray
    // icon whatever `gray` says; built-in icons are always in colour; a kind
    // neither source knows gives the undefined icon.
    static QPixmap getElementPixmap(const QString &type, bool gray);
    // False only when the kind is recorded as not available.
    static bool getElementAvailability(const QString &type);
    static void addDynamicAvailability(const QString &type, bool available);
    static QString getElementDescription(const QString &elementId);
    static bool isUserManagedConfigurator(const QString &elementId);
    static void addUserManagedConfigurator(const QString &elementId);
    static QString getUserManagedPath(const QString &elementId);
    static void addReqAIConfigurator(const QString &elementId);
    // Keys are compared exactly: callers lower-case the id first.
    static bool isSettableConfigurator(const QString &lowerElementId);
    static bool isProcessingConfigurator(const QString &lowerElementId);

    // A gray copy (gray = (11 r + 16 g + 5 b) >> 5) that keeps the alpha.
    static QPixmap pixmapToGrayscale(const QPixmap &pixmap);
    // A faded gray layer, the colour layer with its alpha divided by
    // `alphaDivisor` and a tint of `color` (alpha divided by
    // `colorAlphaDivisor`) painted in that order. Both divisors are positive.
    static QPixmap desaturatePixmap(const QPixmap &pixmap, const int &alphaDivisor,
                                    const QColor &color, const int &colorAlphaDivisor);
    // Paints the searching mark into the lower right corner of the pixmap.
    static void addProgressOverlay(QPixmap *pixmap);
    // The sixteen flow-marker names, translated; marker n's image is
    // flowMarkerImagePath(n).
    static QStringList getFlowMarkerNames();
    static QString flowMarkerImagePath(int marker);

private:
    static QString builtInDocument(const QString &type, bool injected);
};

} // namespace Omvika
