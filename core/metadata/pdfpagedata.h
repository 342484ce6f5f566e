#pragma once
#include "core/karnel_export.h"
#include <QString>
#include <QStringList>

namespace DVCore {

// Facts about a PDF document and its pages, read through QPDF: version, page
// count, the first page's media box, page labels, font names, colorant names
// and the security handler. Any thread may call it; an object belongs to one
// thread. Errors of the PDF library end the read with a message, never an
// exception.
class KARNEL_EXPORT PDFPageData
{
public:
    // What to read besides version, page count, first page size and
    // security method, which are always read.
    enum Part {
        Basic = 0x0,
        PageLabels = 0x1,
        Fonts = 0x2,
        Colorants = 0x4,
        All = PageLabels | Fonts | Colorants
    };

    // Reads `path`, replacing what an earlier read found. False, with
    // errorString() set and every value empty, when the file cannot be read
    // as a PDF document (also when it needs a password to open).
    bool read(const QString &path, int parts = All);
    QString errorString() const { return m_error; }

    // The version as the header or catalog gives it ("1.7").
    QString version() const { return m_version; }
    int pageCount() const { return m_pageCount; }
    // Width |x2 - x1| and height |y1 - y2| of the first page's media box in
    // user-space units; hasPageSize() is false when there is no page or its
    // media box is no rectangle.
    bool hasPageSize() const { return m_hasPageSize; }
    double pageWidth() const { return m_pageWidth; }
    double pageHeight() const { return m_pageHeight; }
    // One label per page in page order: the page's label as its document
    // defines it (prefix and number in its style), else its number from 1.
    QStringList pageLabels() const { return m_pageLabels; }
    // BaseFont names of the fonts of the pages, their forms, patterns,
    // Type 3 fonts and annotation appearances; sorted, each once, subset
    // tags kept.
    QStringList fonts() const { return m_fonts; }
    // Names of the Separation and DeviceN colorants in the colour spaces of
    // those resources and their images and shadings ("All" and "None" are no
    // colorants); sorted, each once.
    QStringList colorants() const { return m_colorants; }
    // The name of the security handler ("Standard" for password security);
    // empty when the document is not encrypted.
    QString securityMethod() const { return m_securityMethod; }

    // A label number in a page label style: "D" decimal, "R"/"r" upper and
    // lower case roman, "A"/"a" letters (A to Z, then AA to ZZ ...); any
    // other style gives no number.
    static QString formatLabelNumber(const QString &style, long long number);

private:
    void clear();

    QString m_error;
    QString m_version;
    int m_pageCount = 0;
    bool m_hasPageSize = false;
    double m_pageWidth = 0;
    double m_pageHeight = 0;
    QStringList m_pageLabels;
    QStringList m_fonts;
    QStringList m_colorants;
    QString m_securityMethod;
};

} // namespace DVCore
