// The "printsettings" editor: the print dialog over the stored print
// settings and page format, kept as printing-system job options.
#include "core/files/printerhelper.h"
#include "guilib/property/editordispatch.h"
#include "guilib/property/editordispatch_p.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

namespace GuiLib {

namespace {

using Options = DVCore::PrinterHelper::PrintOptions;

// The first five keys belong to the settings map, media and orientation to the format map.
// applyOptions() and readOptions() must agree on this split, or a stored option would not be found
// again.
const QString kCopies = QStringLiteral("copies");
const QString kSides = QStringLiteral("sides");
const QString kCollate = QStringLiteral("collate");
const QString kColorMode = QStringLiteral("print-color-mode");
const QString kPageRanges = QStringLiteral("page-ranges");
const QString kMedia = QStringLiteral("media");
const QString kOrientation = QStringLiteral("orientation-requested");

const QString kOneSided = QStringLiteral("one-sided");
const QString kLongEdge = QStringLiteral("two-sided-long-edge");
const QString kShortEdge = QStringLiteral("two-sided-short-edge");
const QString kPortrait = QStringLiteral("3");
const QString kLandscape = QStringLiteral("4");

// The page size named `media` ("A4", "Letter", any case); Custom when no
// standard size has that name.
QPageSize::PageSizeId pageSizeNamed(const QString &media)
{
    // Tries each standard id in turn, so "a4" finds the size whose key is "A4". Text that matches
    // no key falls through to Custom, which callers treat as "leave the size alone".
    for (int id = 0; id <= int(QPageSize::LastPageSize); ++id) {
        const auto sizeId = QPageSize::PageSizeId(id);
        if (sizeId != QPageSize::Custom
            && QPageSize::key(sizeId).compare(media, Qt::CaseInsensitive) == 0)
            return sizeId;
    }
    return QPageSize::Custom;
}

// Sets up `printer` from the options a value holds; options left out keep
// the printer's defaults.
void applyOptions(QPrinter &printer, const Options &settings, const Options &format)
{
    // A missing, non-numeric or non-positive count leaves the printer's own count in place.
    bool ok = false;
    const int copies = settings.value(kCopies).toInt(&ok);
    if (ok && copies > 0)
        printer.setCopyCount(copies);
    const QString sides = settings.value(kSides);
    if (sides == kOneSided)
        printer.setDuplex(QPrinter::DuplexNone);
    else if (sides == kLongEdge)
        printer.setDuplex(QPrinter::DuplexLongSide);
    else if (sides == kShortEdge)
        printer.setDuplex(QPrinter::DuplexShortSide);
    // The presence test keeps a missing option from reading as false; a present one turns
    // collation on only when it is exactly "true".
    if (settings.contains(kCollate))
        printer.setCollateCopies(settings.value(kCollate) == QLatin1String("true"));
    if (settings.value(kColorMode) == QLatin1String("monochrome"))
        printer.setColorMode(QPrinter::GrayScale);
    else if (settings.value(kColorMode) == QLatin1String("color"))
        printer.setColorMode(QPrinter::Color);
    // Only a single "from-to" pair is taken: "2-5" gives pages 2 to 5. "3" has one part and
    // "1-2,5-6" splits into three, so both leave 0 and no range is set; "5-2" fails the order
    // test.
    const QStringList range = settings.value(kPageRanges).split(QLatin1Char('-'));
    const int from = range.size() == 2 ? range.at(0).toInt() : 0;
    const int to = range.size() == 2 ? range.at(1).toInt() : 0;
    if (from > 0 && to >= from) {
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(from, to);
    }
    const QPageSize::PageSizeId media = pageSizeNamed(format.value(kMedia));
    if (media != QPageSize::Custom)
        printer.setPageSize(QPageSize(media));
    if (format.value(kOrientation) == kLandscape)
        printer.setPageOrientation(QPageLayout::Landscape);
    else if (format.value(kOrientation) == kPortrait)
        printer.setPageOrientation(QPageLayout::Portrait);
}

// The options the dialog decides, written over those of the stored value
// (an option the dialog does not show is kept as it was).
void readOptions(const QPrinter &printer, Options &settings, Options &format)
{
    settings.insert(kCopies, QString::number(printer.copyCount()));
    switch (printer.duplex()) {
    case QPrinter::DuplexLongSide:
        settings.insert(kSides, kLongEdge);
        break;
    case QPrinter::DuplexShortSide:
        settings.insert(kSides, kShortEdge);
        break;
    case QPrinter::DuplexNone:
        settings.insert(kSides, kOneSided);
        break;
    // Automatic duplex has no stored text here. Removing the key stops the earlier choice from
    // surviving and lets the printer's default apply next time.
    case QPrinter::DuplexAuto:
        settings.remove(kSides);
        break;
    }
    settings.insert(kCollate, printer.collateCopies() ? QStringLiteral("true")
                                                      : QStringLiteral("false"));
    settings.insert(kColorMode, printer.colorMode() == QPrinter::GrayScale
                        ? QStringLiteral("monochrome")
                        : QStringLiteral("color"));
    // The key must go when no page range is chosen, or an old "2-5" would come back after the user
    // switched to all pages.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0)
        settings.insert(kPageRanges,
                        QStringLiteral("%1-%2").arg(printer.fromPage()).arg(printer.toPage()));
    else
        settings.remove(kPageRanges);
    const QPageLayout layout = printer.pageLayout();
    const QString media = QPageSize::key(layout.pageSize().id());
    // A custom size could not be found again by pageSizeNamed(), so the media already stored is
    // left as it was.
    if (layout.pageSize().id() != QPageSize::Custom && !media.isEmpty())
        format.insert(kMedia, media);
    // Always written, and only as one of two values, so any other stored orientation is replaced
    // once the dialog is accepted.
    format.insert(kOrientation,
                  layout.orientation() == QPageLayout::Landscape ? kLandscape : kPortrait);
}

} // namespace

// Unpacks the stored value, lets the dialog change a QPrinter set up from it, and packs the result
// again. Cancelling returns the value untouched and reports it through `run.cancelled`.
QString runPrintSettingsEditor(const EditorRun &run)
{
    DVCore::PrinterHelper::PrintSession session;
    Options settings;
    Options format;
    DVCore::PrinterHelper::initSettings(run.value, session, settings, format);
    QPrinter printer;
    // The printer is picked before the options are applied, so that they land on that printer and
    // options left out take its defaults.
    if (!session.defaultPrinter.isEmpty())
        printer.setPrinterName(session.defaultPrinter);
    applyOptions(printer, settings, format);
    if (!editorDispatchSeams().runPrintDialog(&printer, run.parent, run.title)) {
        run.cancelled = true;
        return run.value;
    }
    // Written over the maps that were unpacked above rather than into new ones, which is what
    // carries options unknown to this editor through to the new value.
    readOptions(printer, settings, format);
    return DVCore::PrinterHelper::packPrintSettings(
        DVCore::PrinterHelper::flattenOptions(settings),
        DVCore::PrinterHelper::flattenOptions(format));
}

} // namespace GuiLib
