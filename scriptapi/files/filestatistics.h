#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include <QDateTime>
#include <QFileInfo>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

class DatasetEmbeddedXMP;
namespace DVCore {
class PNGDataPlugin;
class TIFFDataPlugin;
} // namespace DVCore

namespace Metadata8 {

// One statistic that scripts may ask a file for: where it comes from and
// which value type it has.
struct VESPID_EXPORT StatKey
{
    // Value types (those of the variable types, plus a list of texts).
    enum Type : int { Text = 0, Boolean = 2, Integer = 3, Rational = 4, Date = 5, List = 6 };

    QString xmpPath;     // the XMP property it is read from; empty for the others
    int type = Text;
    QStringList formats; // the detected formats it exists for
};

// The statistics a file can be asked for, by lower-case key. One table for
// the process, built on first use and read-only afterwards, so any thread
// may read it.
class VESPID_EXPORT KeysMap : public QMap<QString, StatKey>
{
public:
    static const KeysMap &instance();
    // Whether a key of `keyType` may be read as `requestedType` (a list
    // counts as Text).
    static bool CanBeConverted(int keyType, int requestedType);

private:
    KeysMap();
};

// The script class "FileStatistics": questions about one file (names, Mac
// type and creator, size, dates, format, format-specific statistics and its
// embedded XMP as a read-only dataset). PDF statistics are read anew by each
// query; the format, the image readers' findings and the dataset are kept
// once made. No method raises a script error. Used on the thread of its
// call.
class VESPID_EXPORT FileStatistics : public FrameworkObject
{
    Q_OBJECT
public:
    FileStatistics(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, const QString &path);
    FileStatistics(IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    // A statistics object on the other's absolute path; what the other
    // found is not copied.
    FileStatistics(const FileStatistics &other);
    FileStatistics &operator=(const FileStatistics &other);
    ~FileStatistics() override;

public slots:
    QString getPath() const;       // absolute
    QString getName() const;       // with extension
    QString getNameProper() const; // up to the first "."
    QString getExtension() const;  // after the first "."; "" when none
    QString getMacType() const;    // null when none
    QString getMacCreator() const; // null when none
    bool isType(const QString &extension) const;
    bool isFile() const;
    qint64 getByteCount() const; // 0 unless a regular file
    QDateTime getCreated() const;  // invalid when the file does not exist
    QDateTime getModified() const; // invalid when the file does not exist
    // The embedded XMP as a read-only dataset, the same object on every
    // call; null when the file does not exist.
    QObject *getEmbeddedDataset();
    // "PDF", a format of the XMP toolkit's check ("JPEG", "PNG", "TIFF",
    // "PSD", ...) or "".
    QString getFileFormat();
    bool isFileFormat(const QString &format);
    // The statistic `query` (any case) as the type; undefined when the key
    // does not exist for the format, can't be read as the type or has no
    // value.
    QVariant getString(const QString &query);
    QVariant getStringList(const QString &query);
    QVariant getNumber(const QString &query);
    QVariant getBoolean(const QString &query);
    QVariant getDate(const QString &query);

private:
    QVariant query(const QString &name, int requested);
    QVariant pdfValue(const QString &key, bool asList);
    QVariant xmpValue(const QString &path, bool asList);
    QVariant imageValue(const QString &key, const QString &format);
    DatasetEmbeddedXMP *embeddedDataset();
    QFileInfo freshInfo() const;

    QString m_path;
    QPointer<DatasetEmbeddedXMP> m_dataset; // the call's collector (or this) owns it
    bool m_datasetMade = false;
    QString m_format;                       // empty until detected
    std::unique_ptr<DVCore::PNGDataPlugin> m_png;
    bool m_pngRead = false;
    std::unique_ptr<DVCore::TIFFDataPlugin> m_tiff;
    bool m_tiffRead = false;
};

} // namespace Metadata8
