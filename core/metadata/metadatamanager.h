#pragma once
#include "core/environment/lifegate.h"
#include "core/karnel_export.h"
#include "core/metadata/embeddedxmpmetadata.h"
#include "core/metadata/metadata.h"
#include <QList>
#include <QMutex>
#include <QStringList>
#include <functional>

class QDomDocument;
struct _Xmp; // the XMP toolkit's metadata object (exempi)

namespace DVCore {

// One property that the image data extractor read from an image, for an
// XMP packet: the qualified name ("exif:PixelXDimension"), the namespace
// URI of its prefix and the value as text.
struct KARNEL_EXPORT ImageProperty
{
    QString name;
    QString ns;
    QString value;
};

// Reads the image properties of the file at `path`; `typeHint` names the
// format the XMP toolkit found ("JPEG", "PNG", "TIFF") or is empty. False
// when the file gives none.
using ImagePropertyReader = std::function<bool(const QString &path, const QString &typeHint,
                                               QList<ImageProperty> &properties)>;

// A received e-mail, as its raw header texts and its body.
struct KARNEL_EXPORT EmailData
{
    QString messageId;
    QString subject;
    QString date;
    QString from;    // may hold a display name besides the address
    QString sender;
    QString replyTo;
    QString to;      // may hold several addresses
    QString cc;
    QString body;
};

// The process-wide keeper of the job datasets: names new dataset files,
// creates, opens and removes them in the datasets folder. Dataset files are
// named "<base name><counter>.<extension>", the counter counting up from
// "000" per extension; a new file is created exclusively, so two datasets
// never get the same name. Any thread may call it.
class KARNEL_EXPORT MetadataManager
{
public:
    // Created on first use (which initialises the XMP toolkit once per
    // process).
    static MetadataManager *instance();
    // Destroys the manager once the calls inside it have ended; a later
    // instance() makes a new one. A call through a pointer from before it
    // fails (null, empty or nothing done), however the threads interleave.
    static void finalize();

    // The folder that holds every dataset file. Until set, the sub-folder
    // "datasets" of the application data root.
    void setDatasetsFolder(const QString &folder);
    QString datasetsFolder() const;

    // The next free name for the base name and kind (absolute in the
    // datasets folder, or the bare file name); `suffix` is the extension of
    // an opaque dataset. A null string when the folder does not exist or the
    // name would leave it. Reserves nothing.
    QString getDatasetFileName(const QString &name, MetadataType type, bool absolute,
                               const QString &suffix = QString());
    // A new dataset object (owned by the caller) over a new file: empty, or
    // a copy of the source. Null on failure, leaving no file behind.
    Metadata *createDataset(const QString &name, MetadataType type,
                            const QString &sourcePath = QString());
    // A dataset object (owned by the caller) over an existing file of the
    // datasets folder; null when there is none.
    Metadata *openDataset(const QString &fileName, MetadataType type);
    // Deletes every visible file of the datasets folder whose name is not
    // listed (exact, case-sensitive).
    void removeDatasetsExcept(const QList<QString> &keep);
    // A new dataset (owned by the caller) over the XMP embedded in the file
    // or folder at the path, read at once; never null, its validity is
    // asked of the object.
    EmbeddedXMPMetadata *openEmbeddedDataset(const QString &path, bool writable);

    // "300/1" -> 300, "1/3" -> one third, "72" -> 72.
    static double convertRationalToDouble(const QString &text, bool &success);

    // Documents the caller stores as XML datasets and deletes.
    static QDomDocument *createEmailMetadata(const EmailData &email);
    static QStringList extractEmailAddresses(const QString &text);
    static QDomDocument *createMiraboMetadata(const QList<MetadataToFill> &fields);

    // XMP packets of asset files. None of these takes a lock; each call
    // opens its own files and toolkit objects, so any thread may call them.
    // The file exists, opens and starts with "%PDF-1.".
    static bool isPDF(const QString &path);
    // For a PDF: the decoded content of the catalog's metadata stream (empty
    // when there is none, or on a PDF error). Other files leave `packet` as
    // it is.
    static void extractXMPFromPDF(const QString &path, QByteArray &packet);
    // The file's XMP through the toolkit's file handlers: parsed into `meta`
    // (the result tells whether XMP was found) or, without `intoMeta`, as
    // the raw packet (the result is false). On a toolkit error the raw scan
    // fills the packet and the result is false.
    static bool extractXMPGeneric(const QString &path, _Xmp *meta, QByteArray &packet,
                                  bool intoMeta);
    // The first valid XMP packet in the file's bytes; `packet` stays as it
    // is when there is none.
    static void extractXMPusingScanner(const QString &path, QByteArray &packet);
    // Writes the file's XMP packet (with `addImageData`, plus the image
    // properties) to "<file name>.xmp" in the output folder and returns its
    // absolute path; null when the file is missing, holds no XMP or the
    // output cannot be written. A packet larger than the scanner's limit is
    // not read (its parse would take many times its size in memory): null,
    // with `problem`, when given, saying so.
    static QString extractXMPPacket(const QString &filePath, const QString &outputFolder,
                                    bool addImageData, QString *problem = nullptr);

    // The reader of image properties for the XMP code; an empty function
    // restores the built-in one, the image data extractor. Any thread may
    // call it; a reader runs with no lock held.
    static void setImagePropertyReader(ImagePropertyReader reader);
    // Runs the reader; false when there is none or it finds nothing. The
    // properties come sorted by name.
    static bool readImageProperties(const QString &path, const QString &typeHint,
                                    QList<ImageProperty> &properties);

private:
    friend class SingletonSlot<MetadataManager>;
    MetadataManager();
    ~MetadataManager();
    static SingletonSlot<MetadataManager> &slot();
    QString currentFolder() const; // datasetsFolder() for callers holding a use
    MetadataManager(const MetadataManager &) = delete;
    MetadataManager &operator=(const MetadataManager &) = delete;

    static Metadata *newDataset(MetadataType type, const QString &path);
    // The first free file name; null with `problem` set when the folder is
    // missing or a name part would leave it.
    static QString nextFreeName(const QString &folder, const QString &name, MetadataType type,
                                const QString &suffix, QString &problem);

    QMutex m_Mutex; // serialises createDataset, openDataset, removeDatasetsExcept
    mutable QMutex m_FolderMutex; // guards m_DatasetsFolder
    QString m_DatasetsFolder;
};

} // namespace DVCore
