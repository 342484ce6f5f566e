#pragma once
#include <QPalette>
#include <QString>

class QHBoxLayout;
class QLabel;
class QLayout;
class QWidget;

namespace GuiLib {

// What the two data fields dialogs share: their headings, row labels, the
// palette that marks an unusable tag or scope.
namespace DataFieldsFrame {

// The colour that marks an unusable tag or scope: RGB (255, 151, 151).
QPalette errorPalette(const QPalette &base);

// A heading: Dark background, Light text, 4-pixel margin, the dialog
// font's point size plus 4 (17 without a point size), normal weight.
QLabel *makeHeading(const QString &text, QWidget *dialog);

// Gives every label one minimum width: the widest of `measured` in the
// font of `fontOf`, plus 12 pixels.
void alignRowLabels(const QList<QLabel *> &labels, const QList<QLabel *> &measured,
                    const QLabel *fontOf);

// The main row of a data fields dialog: the left column (a heading with
// `heading`, the `records` view, then `add`, a stretch and `remove`), a
// vertical separator line, and the `right` column, which takes the extra
// width.
QHBoxLayout *makeMainRow(QWidget *dialog, const QString &heading, QWidget *records,
                         QWidget *add, QWidget *remove, QLayout *right);

} // namespace DataFieldsFrame
} // namespace GuiLib
