#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

namespace DVCore {

// What an image reader made of a file.
enum class ImageReadResult {
    Read,    // the file is of the reader's format and its header was read
    NotMine, // the file is not of the reader's format: the next reader may try
    Failed   // the file cannot be opened, or is of the reader's format but
             // damaged: no other reader is asked
};

// Reads the description of an ICC colour profile (the "desc" tag, as
// version 2 "desc" text or the first record of a version 4 "mluc" text).
// Nothing outside the given bytes is read, whatever the profile's offsets
// and counts say. Any thread may call it (one object per thread).
class KARNEL_EXPORT BasicICCParser
{
public:
    // True when a description tag was found and read; m_description then
    // holds it (it may be empty). False for a damaged profile or one without
    // a description, with m_description empty.
    bool parse(const char *profile, qint64 length);
    bool parse(const QByteArray &profile) { return parse(profile.constData(), profile.size()); }

    QString m_description; // found by the last parse
};

// A reader of one image format's header. A reader object is used by one
// thread at a time; readers keep what they found in members only for the
// caller that owns them (the registry makes its own per call).
class KARNEL_EXPORT IImageDataPlugin
{
public:
    virtual ~IImageDataPlugin();

    // The format name the reader handles ("JPEG", "PNG", "TIFF").
    virtual QString typeHint() const = 0;
    // Reads the header of `path`. With `store` set the image values are put
    // into `values` (through ImageDataExtractor::storeVariables); the JPEG
    // reader stores them either way. errorString() gives the reason of
    // NotMine and Failed.
    virtual ImageReadResult read(const QString &path, QMap<QString, QVariant> &values,
                                 bool store) = 0;
    // read() == Read.
    bool open(const QString &path, QMap<QString, QVariant> &values, bool store);

    QString errorString() const { return m_error; }

protected:
    ImageReadResult notMine(const QString &reason);
    ImageReadResult failed(const QString &reason);
    void clearError() { m_error.clear(); }

private:
    QString m_error;
};

// JPEG through libjpeg: size, components and an ICC profile split over APP2
// markers. Only the header is read.
class KARNEL_EXPORT JPEGDataPlugin : public IImageDataPlugin
{
public:
    QString typeHint() const override { return QStringLiteral("JPEG"); }
    ImageReadResult read(const QString &path, QMap<QString, QVariant> &values,
                         bool store) override;
    // Colour mode from the number of components (10 when unknown).
    static int deduceColorMode(int components);
};

// PNG through libpng: size, channels, colour type, iCCP profile and the
// rendering intent of the sRGB chunk. Only the chunks before the image data
// are read.
class KARNEL_EXPORT PNGDataPlugin : public IImageDataPlugin
{
public:
    QString typeHint() const override { return QStringLiteral("PNG"); }
    ImageReadResult read(const QString &path, QMap<QString, QVariant> &values,
                         bool store) override;
    // Colour mode from the PNG colour type and bit depth (10 when unknown).
    static int deduceColorMode(int colorType, int bitDepth);

    int m_renderingIntent = 4; // of the sRGB chunk (0 to 3); 4 when there is none
};

// TIFF through libtiff: the first directory's size, samples, photometric
// interpretation and ICC profile, and the page count, cell and tile sizes
// and ink names. libtiff's messages go to handlers of this call only.
class KARNEL_EXPORT TIFFDataPlugin : public IImageDataPlugin
{
public:
    QString typeHint() const override { return QStringLiteral("TIFF"); }
    ImageReadResult read(const QString &path, QMap<QString, QVariant> &values,
                         bool store) override;
    // Colour mode from the PhotometricInterpretation tag (10 when unknown).
    static int deduceColorMode(int photometric);

    // Set by every read, 0 (empty) when the file does not have them.
    quint32 m_pageCount = 0;   // larger PageNumber value, else number of directories
    quint32 m_cellWidth = 0;   // CellWidth (264)
    quint32 m_cellLength = 0;  // CellLength (265)
    quint32 m_tileWidth = 0;   // 0 for an image in strips
    quint32 m_tileLength = 0;
    QStringList m_inkNames;    // InkNames (333)
};

// Reads a few facts from the header of a JPEG, PNG or TIFF image and keeps
// them under qualified XMP property names in m_values. Any thread may call
// it; an extractor object belongs to one thread.
class KARNEL_EXPORT ImageDataExtractor
{
public:
    // The property names of m_values: "exif:PixelXDimension" and
    // "exif:PixelYDimension" (int), "tiff:SamplesPerPixel" (int),
    // "photoshop:ColorMode" (int: 0 bitmap, 1 grey, 2 indexed, 3 RGB, 4 CMYK,
    // 9 Lab; absent when unknown), "photoshop:ICCProfile" (the profile's
    // description; absent when none or empty), "exif:ColorSpace" (1 for an
    // RGB image with an sRGB profile, else 65535).
    static const QString VAR_PHOTO_PIXELXDIMENSION;
    static const QString VAR_PHOTO_PIXELYDIMENSION;
    static const QString VAR_IMAGE_SAMPLESPERPIXEL;
    static const QString VAR_IMAGE_COLORMODE;
    static const QString VAR_IMAGE_ICCPROFILE;
    static const QString VAR_PHOTO_COLORSPACE;

    // The readers JPEG, PNG and TIFF, tried in this order. Immutable: every
    // open makes readers of its own, so threads never share reader state.
    class KARNEL_EXPORT PluginRegistry
    {
    public:
        PluginRegistry();
        ~PluginRegistry();
        // Asks first the readers whose typeHint() is `hint`, then the others,
        // in list order; the first that reads the file ends the search with
        // true. A reader that fails (damaged file) ends it with false. The
        // reason of a false result goes to *error.
        bool open(const QString &path, QMap<QString, QVariant> &values, const QString &hint,
                  QString *error = nullptr) const;

    private:
        struct Entry;
        std::vector<std::unique_ptr<Entry>> m_entries;
    };
    // The one registry of the process.
    static const PluginRegistry &registry();

    ImageDataExtractor() = default;

    // Clears m_values and reads `path`; `hint` is a reader's typeHint() or
    // empty. False, with m_values empty and errorString() set, when no
    // reader could read the file.
    bool open(const QString &path, const QString &hint = QString());
    QString errorString() const { return m_error; }

    // The namespace URI of a qualified name's prefix ("exif", "photoshop",
    // "tiff"); empty for any other.
    static QString getNs(const QString &name);
    // Stores the image values under their names; `mode` 10 (unknown) and an
    // empty description are left out.
    static void storeVariables(QMap<QString, QVariant> &values, qint64 width, qint64 height,
                               int samples, int mode, const QString &description);

    QMap<QString, QVariant> m_values; // qualified property name -> value

private:
    QString m_error;
};

} // namespace DVCore
