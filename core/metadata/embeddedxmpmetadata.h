#pragma once
#include "core/metadata/xmpmetadata.h"
#include <QDateTime>
#include <QList>
#include <QSet>
#include <memory>

namespace DVCore {

class PdfXmpFile;

// The edit kinds of EmbeddedXMPMetadata::modifyXMPPath, with the arguments
// each takes.
enum XMPModifyType : int {
    XMPModifyString = 0,          // text
    XMPModifyNumber = 1,          // value (double), decimals (int, not negative)
    XMPModifyBoolean = 2,         // bool
    XMPModifyDate = 3,            // date-time, stored in UTC
    XMPModifyLocalizedText = 4,   // value, generic language, specific language
    XMPModifyStruct = 5,          // none
    XMPModifyUnorderedArray = 6,  // none (a bag)
    XMPModifyOrderedArray = 7,    // none (a seq)
    XMPModifyAlternateArray = 8,  // none (an alt)
    XMPModifyDelete = 9,          // none
};

// The XMP inside a job's asset file (an image, a PDF, a layout document):
// read from a PDF's metadata stream through QPDF, from other files through
// the XMP toolkit's file handlers, with the image properties of the image
// data extractor added. A dataset of model "XMP" whose path is the asset
// path and whose dataset name is empty (it is no dataset file).
//
// Opened writable, it takes edits by XMP location path into the held object
// and writes the object back when finishWriting() runs (or the dataset is
// destroyed), and only when an edit succeeded: into a copy of the asset
// beside it (a new file with a random name), which then replaces the asset
// in one rename, so a failed write leaves the asset as it was. A PDF gets
// its metadata stream and the matching Info entries. A dataset ends
// read-only after writing back. Every operation holds the dataset's lock;
// any thread may call it. Two datasets open on one asset are not kept
// apart: the last to write back wins.
class KARNEL_EXPORT EmbeddedXMPMetadata : public XMPMetadata
{
public:
    EmbeddedXMPMetadata(const QString &assetPath, bool writable);
    ~EmbeddedXMPMetadata() override;

    bool loadFromFile(const QString &path) override; // false: no dataset file
    bool attachQDomDocument(QDomDocument *doc) override; // false
    QString getPath() const override; // the asset path
    bool isEmbedded() override { return true; }
    bool isWritable() override;
    // The asset path is set and an XMP object is held.
    bool isValid() override;
    // A new handle on the held object that shares its data (edits through
    // it change the dataset); the caller frees it with freeXMPObject. Null
    // when none is held.
    _Xmp *getXMPObject() override;

    // Edits; each answers whether the property exists afterwards. They fail
    // without a log on a read-only or invalid dataset. A successful edit
    // also stamps "xmp:MetadataDate" and "xmp:ModifyDate" with the current
    // local time and its zone offset.
    bool setString(const QString &path, PrefixMap *map, const QString &text);
    bool setNumber(const QString &path, PrefixMap *map, double value, int decimals);
    bool setBoolean(const QString &path, PrefixMap *map, bool value);
    bool setDate(const QString &path, PrefixMap *map, const QDateTime &value);
    bool setLocalizedText(const QString &path, PrefixMap *map, const QString &value,
                          const QString &genericLanguage, const QString &specificLanguage);
    bool setStruct(const QString &path, PrefixMap *map);
    bool setUnorderedArray(const QString &path, PrefixMap *map);
    bool setOrderedArray(const QString &path, PrefixMap *map);
    bool setAlternateArray(const QString &path, PrefixMap *map);
    void removeProperty(const QString &path, PrefixMap *map);
    // Writes the held object back when it was changed and ends the writable
    // state; false when a write was due and failed (logged; the asset stays
    // as it was).
    bool finishWriting();
    // Writes back (finishWriting) and frees the held object.
    void unloadXMP();

    // The worker of the edits; the caller holds the lock.
    QVariant modifyXMPPath(const QString &path, XMPModifyType kind, PrefixMap *map,
                           const QList<QVariant> &arguments);

    // The format of the file as the XMP toolkit's format check names it:
    // "PS", "EPS", "MOV", "AVI", "WAV", "MP3", "PSD", "AI", "INDD", "JPEG",
    // "TIFF" or "PNG"; "" for every other format, a missing file and any
    // item that is no regular file (never opened). A toolkit error is logged
    // as an assertion and gives "". Any thread may call it.
    static QString detectFileFormat(const QString &path);

    // A PDF date text of the instant in local time with the local zone's
    // offset, minutes included: "D:20090305143000+01'00'", "…Z00'00'" in
    // UTC.
    static QByteArray pdfDateText(const QDateTime &value);
    // The same in the zone `offsetSeconds` east of UTC.
    static QByteArray pdfDateText(const QDateTime &value, int offsetSeconds);
    // An XMP date text of the instant in the zone `offsetSeconds` east of
    // UTC: "2009-03-05T14:30:00+02:00", "…Z" in UTC.
    static QByteArray xmpDateText(const QDateTime &value, int offsetSeconds);

protected:
    // The namespaces of the held packet, then the well-known prefixes.
    PrefixMap *createDefaultMapPrivate() override;

private:
    void loadXMP();
    bool loadXMPfromPDF();
    QString loadXMPusingSDK();
    void updateWithExtractedData(const QString &absolutePath, const QString &formatName);
    bool fillLowerIndexesOfArray(const QByteArray &schemaNS, const QString &path,
                                 XMPModifyType kind, _Xmp *xmp);
    // One Info entry as the XMP gives it: a text (UTF-8) or a PDF date text.
    struct InfoEntry
    {
        const char *key;
        QByteArray value;
        bool date;
    };
    QList<InfoEntry> infoEntriesFromXmp(); // empty for other files than PDF
    static bool infoDiffers(PdfXmpFile *document, const QList<InfoEntry> &entries);
    static void syncXMPWithInfoDict(PdfXmpFile *document, const QList<InfoEntry> &entries);
    void stampModification(PrefixMap *map, _Xmp *xmp);

    const QString m_AssetPath;
    _Xmp *m_Xmp = nullptr;            // owned; guarded by m_Lock
    std::unique_ptr<PdfXmpFile> m_Pdf; // the open PDF while writable; guarded by m_Lock
    bool m_Writable = false;          // guarded by m_Lock
    bool m_IsPDF = false;             // guarded by m_Lock
    bool m_Changed = false;           // an edit succeeded; guarded by m_Lock
    // "schema|name" of the stamped dates a script set itself; guarded by m_Lock
    QSet<QByteArray> m_ScriptDates;
};

} // namespace DVCore
