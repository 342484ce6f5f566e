/*
 * Gathers facts about a PDF in one go: PDFPageData::read() opens the document with QPDF, takes the
 * basic values, then labels, fonts and colorants as `parts` asks. One PdfResourceScan serves all
 * pages; it walks from resource dictionaries and annotation appearances into forms, patterns, Type
 * 3 fonts and colour spaces, and shares its result sets and its record of visited objects between
 * them. Page labels pass through pageLabel() to formatLabelNumber(). An exception on the way drops
 * everything gathered so far and leaves just the error text.
 */
#include "core/metadata/pdfpagedata.h"
#include <QFile>
#include <cmath>
#include <exception>
#include <set>
// QPDF without its old PointerHolder compatibility layer.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace DVCore {

namespace {

// Resources nest (forms in forms, patterns, Type 3 fonts); a damaged file
// may nest them without end.
const int MaxResourceDepth = 32;
// Longest roman number and letter label written as such; larger numbers are
// written in decimal rather than as thousands of letters.
const long long MaxRomanNumber = 3999;
// 2600 is the last number written in letters, as 100 times Z; 2601 would need 101 letters and
// comes out as "2601".
const long long MaxLetterRepeats = 100;

// The object must be a name, which the callers check first. QPDF keeps the leading slash, so
// "/Spot1" becomes "Spot1" here.
QString nameText(QPDFObjectHandle name)
{
    std::string text = name.getName();
    if (!text.empty() && text[0] == '/')
        text.erase(0, 1);
    return QString::fromStdString(text);
}

// `name` is given with its slash, unlike the results of nameText(). An object of another type,
// such as the null object for a missing key, gives false.
bool isName(QPDFObjectHandle object, const char *name)
{
    return object.isName() && object.getName() == name;
}

// Collects font and colorant names from resource dictionaries, visiting each
// indirect object once.
class PdfResourceScan
{
public:
    PdfResourceScan(bool fonts, bool colorants) : m_wantFonts(fonts), m_wantColorants(colorants)
    {
    }

    // Ordered sets: read() copies them into its lists, which are thereby sorted and free of
    // duplicates.
    std::set<QString> fonts;
    std::set<QString> colorants;

    // Forms and patterns are followed whichever names are wanted, because their own resources may
    // hold fonts as well as colour spaces. A dictionary shared by several pages is scanned once,
    // which is enough since the names are collected for the whole document.
    void scanResources(QPDFObjectHandle resources, int depth)
    {
        // The depth test stands before firstVisit(), so an object refused for its depth is not
        // marked as seen and can still be reached by a shorter path.
        if (depth > MaxResourceDepth || !resources.isDictionary() || !firstVisit(resources))
            return;
        if (m_wantFonts) {
            QPDFObjectHandle fontDict = resources.getKey("/Font");
            if (fontDict.isDictionary()) {
                for (auto item : fontDict.ditems())
                    scanFont(item.second, depth + 1);
            }
        }
        if (m_wantColorants) {
            QPDFObjectHandle spaces = resources.getKey("/ColorSpace");
            if (spaces.isDictionary()) {
                for (auto item : spaces.ditems())
                    scanColorSpace(item.second, depth + 1);
            }
            QPDFObjectHandle shadings = resources.getKey("/Shading");
            if (shadings.isDictionary()) {
                for (auto item : shadings.ditems())
                    scanShading(item.second, depth + 1);
            }
        }
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        if (xobjects.isDictionary()) {
            for (auto item : xobjects.ditems())
                scanXObject(item.second, depth + 1);
        }
        QPDFObjectHandle patterns = resources.getKey("/Pattern");
        if (patterns.isDictionary()) {
            for (auto item : patterns.ditems())
                scanPattern(item.second, depth + 1);
        }
    }

    // A form XObject or an annotation's appearance stream.
    void scanForm(QPDFObjectHandle form, int depth)
    {
        if (depth > MaxResourceDepth || !form.isStream() || !firstVisit(form))
            return;
        // Each form inside a form adds two to the depth, one for the XObject entry and one here.
        // From a page at depth 0, the resources of the sixteenth nested form are scanned at depth
        // 32, and a seventeenth form is no longer entered.
        scanResources(form.getDict().getKey("/Resources"), depth + 1);
    }

    void scanAnnotations(QPDFObjectHandle annotations, int depth)
    {
        if (!annotations.isArray())
            return;
        for (auto annotation : annotations.aitems()) {
            if (!annotation.isDictionary())
                continue;
            QPDFObjectHandle normal = annotation.getKey("/AP");
            if (!normal.isDictionary())
                continue;
            // The normal appearance is either one stream or a dictionary with a stream per state,
            // as for a check box that is on or off. All states are scanned, not just the one
            // currently shown.
            normal = normal.getKey("/N");
            if (normal.isStream()) {
                scanForm(normal, depth + 1);
            } else if (normal.isDictionary()) {
                for (auto state : normal.ditems())
                    scanForm(state.second, depth + 1);
            }
        }
    }

private:
    // True for an indirect object met for the first time, which this call also records, so asking
    // twice about the same object gives false the second time. Direct objects have no number of
    // their own to remember and always pass; for them the depth limit bounds the walk.
    bool firstVisit(QPDFObjectHandle object)
    {
        return !object.isIndirect() || m_seen.insert(object.getObjGen()).second;
    }

    void scanFont(QPDFObjectHandle font, int depth)
    {
        if (depth > MaxResourceDepth || !font.isDictionary() || !firstVisit(font))
            return;
        QPDFObjectHandle baseFont = font.getKey("/BaseFont");
        if (baseFont.isName())
            fonts.insert(nameText(baseFont));
        // The glyphs of a Type 3 font are content streams with resources of their own, which can
        // name further fonts and colour spaces, even the font itself; the visit record ends such a
        // loop.
        if (isName(font.getKey("/Subtype"), "/Type3"))
            scanResources(font.getKey("/Resources"), depth + 1);
    }

    void scanXObject(QPDFObjectHandle xobject, int depth)
    {
        if (depth > MaxResourceDepth || !xobject.isStream())
            return;
        QPDFObjectHandle dict = xobject.getDict();
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        if (isName(subtype, "/Form")) {
            // scanForm() does the firstVisit() check itself. Doing it here as well would mark the
            // form as seen and make scanForm() return at once. The depth is passed on unchanged
            // because it is still the same object.
            scanForm(xobject, depth);
        } else if (isName(subtype, "/Image") && m_wantColorants && firstVisit(xobject)) {
            scanColorSpace(dict.getKey("/ColorSpace"), depth + 1);
        }
    }

    void scanPattern(QPDFObjectHandle pattern, int depth)
    {
        if (depth > MaxResourceDepth)
            return;
        // A tiling pattern is a stream with its own resources and may lead to fonts or colorants.
        // A shading pattern is a plain dictionary that only leads to a colour space, so it is
        // skipped when just fonts are wanted.
        if (pattern.isStream()) { // tiling pattern
            if (firstVisit(pattern))
                scanResources(pattern.getDict().getKey("/Resources"), depth + 1);
        } else if (pattern.isDictionary() && m_wantColorants) { // shading pattern
            if (firstVisit(pattern))
                scanShading(pattern.getKey("/Shading"), depth + 1);
        }
    }

    void scanShading(QPDFObjectHandle shading, int depth)
    {
        if (depth > MaxResourceDepth || !firstVisit(shading))
            return;
        // Mesh shadings are streams and keep their entries in the stream dictionary; the other
        // kinds are dictionaries themselves.
        QPDFObjectHandle dict = shading.isStream() ? shading.getDict() : shading;
        if (dict.isDictionary())
            scanColorSpace(dict.getKey("/ColorSpace"), depth + 1);
    }

    // Colour spaces given as a plain name, such as /DeviceRGB, are no arrays and end here. For an
    // /Indexed space whose base is [/Separation /Gold ...], the call recurses once into the base
    // and adds "Gold". Visits are not recorded for colour spaces, so the depth limit alone stops a
    // space that refers to itself.
    void scanColorSpace(QPDFObjectHandle space, int depth)
    {
        if (depth > MaxResourceDepth || !space.isArray() || space.getArrayNItems() < 2)
            return;
        QPDFObjectHandle family = space.getArrayItem(0);
        QPDFObjectHandle second = space.getArrayItem(1);
        if (isName(family, "/Separation")) {
            addColorant(second);
        } else if (isName(family, "/DeviceN")) {
            if (second.isArray()) {
                for (auto name : second.aitems())
                    addColorant(name);
            }
        } else if (isName(family, "/Indexed") || isName(family, "/I")
                   || isName(family, "/Pattern")) {
            scanColorSpace(second, depth + 1); // the base space
        }
    }

    void addColorant(QPDFObjectHandle name)
    {
        if (!name.isName())
            return;
        const QString text = nameText(name);
        if (text != QLatin1String("All") && text != QLatin1String("None"))
            colorants.insert(text);
    }

    bool m_wantFonts;
    bool m_wantColorants;
    std::set<QPDFObjGen> m_seen;
};

// `label` is the dictionary QPDF works out for this one page, its /St already advanced to the
// page's own number. A prefix "A-" with style D and /St 5 gives "A-5"; without /S the label is the
// prefix alone and may be empty. When there is no dictionary, the label is the page's position
// counted from 1.
QString pageLabel(QPDFObjectHandle label, long long pageIndex)
{
    if (!label.isDictionary())
        return QString::number(pageIndex + 1);
    QString text;
    QPDFObjectHandle prefix = label.getKey("/P");
    if (prefix.isString())
        text = QString::fromStdString(prefix.getUTF8Value());
    QPDFObjectHandle style = label.getKey("/S");
    if (style.isName()) {
        QPDFObjectHandle start = label.getKey("/St");
        const long long number = start.isInteger() ? start.getIntValue() : 1;
        text += PDFPageData::formatLabelNumber(nameText(style), number);
    }
    return text;
}

// Expects 1 to 3999, as the caller ensures. The table runs from large to small with the
// subtractive pairs in between, so taking the largest fitting value each time is enough: 1994
// gives m, cm, xc, iv.
QString roman(long long number, bool upper)
{
    static const struct { int value; const char *text; } digits[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"},
        {50, "l"},   {40, "xl"},  {10, "x"},  {9, "ix"},   {5, "v"},   {4, "iv"}, {1, "i"}};
    QString text;
    for (const auto &digit : digits) {
        while (number >= digit.value) {
            text += QLatin1String(digit.text);
            number -= digit.value;
        }
    }
    return upper ? text.toUpper() : text;
}

} // namespace

QString PDFPageData::formatLabelNumber(const QString &style, long long number)
{
    if (style == QLatin1String("D"))
        return QString::number(number);
    if (style == QLatin1String("R") || style == QLatin1String("r")) {
        if (number < 1 || number > MaxRomanNumber)
            return QString::number(number);
        return roman(number, style == QLatin1String("R"));
    }
    if (style == QLatin1String("A") || style == QLatin1String("a")) {
        if (number < 1 || (number - 1) / 26 + 1 > MaxLetterRepeats)
            return QString::number(number);
        // The letter repeats every 26 numbers and the count grows by one each round: 28 has letter
        // index 27 % 26 = 1 and count 27 / 26 + 1 = 2, hence "BB".
        const QChar letter = QChar(char16_t((style == QLatin1String("A") ? 'A' : 'a')
                                            + (number - 1) % 26));
        return QString(int((number - 1) / 26 + 1), letter);
    }
    return QString();
}

void PDFPageData::clear()
{
    m_error.clear();
    m_version.clear();
    m_pageCount = 0;
    m_hasPageSize = false;
    m_pageWidth = m_pageHeight = 0;
    m_pageLabels.clear();
    m_fonts.clear();
    m_colorants.clear();
    m_securityMethod.clear();
}

bool PDFPageData::read(const QString &path, int parts)
{
    clear();
    QString error;
    // QPDF reports every problem by an exception; none may leave here.
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true); // damaged files are repaired silently
        // No password is passed, so an encrypted document gets past this line only if it opens
        // with an empty user password; otherwise QPDF throws and the read fails.
        pdf.processFile(QFile::encodeName(path).constData());
        m_version = QString::fromStdString(pdf.getPDFVersion());
        if (pdf.isEncrypted()) {
            QPDFObjectHandle filter = pdf.getTrailer().getKey("/Encrypt").getKey("/Filter");
            m_securityMethod = filter.isName() ? nameText(filter) : QStringLiteral("Unknown");
        }
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        m_pageCount = int(pages.size());
        if (!pages.empty()) {
            QPDFObjectHandle box = pages.front().getMediaBox();
            if (box.isRectangle()) {
                const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
                // The absolute values make the size independent of which corners the box names: 0
                // 0 595 842 and 595 842 0 0 both give 595 by 842.
                m_pageWidth = std::fabs(r.urx - r.llx);
                m_pageHeight = std::fabs(r.lly - r.ury);
                m_hasPageSize = true;
            }
        }
        if (parts & PageLabels) {
            QPDFPageLabelDocumentHelper labels(pdf);
            const bool hasLabels = labels.hasPageLabels();
            for (long long i = 0; i < m_pageCount; ++i) {
                m_pageLabels.append(hasLabels ? pageLabel(labels.getLabelForPage(i), i)
                                              : QString::number(i + 1));
            }
        }
        if (parts & (Fonts | Colorants)) {
            PdfResourceScan scan(parts & Fonts, parts & Colorants);
            for (QPDFPageObjectHelper &page : pages) {
                // getAttribute() also finds resources inherited from a parent node of the page
                // tree; reading the page dictionary directly would miss them.
                scan.scanResources(page.getAttribute("/Resources", false), 0);
                scan.scanAnnotations(page.getObjectHandle().getKey("/Annots"), 0);
            }
            for (const QString &font : scan.fonts)
                m_fonts.append(font);
            for (const QString &colorant : scan.colorants)
                m_colorants.append(colorant);
        }
        return true;
    } catch (const std::exception &e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error of the PDF library");
    }
    // The failure may come after some values were already stored, so they are all dropped here.
    // clear() also empties m_error, which is why the text waits in a local variable and is stored
    // afterwards.
    clear();
    m_error = QStringLiteral("Can't read PDF file %1: %2").arg(path, error);
    return false;
}

} // namespace DVCore
