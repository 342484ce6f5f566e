#include "guilib/valuedialogs/datafieldsframe_p.h"

#include "guilib/valuedialogs/dialogframe.h"

#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace GuiLib {
namespace DataFieldsFrame {

QPalette errorPalette(const QPalette &base)
{
    QPalette palette = base;
    const QColor error(255, 151, 151);
    palette.setColor(QPalette::Active, QPalette::Base, error);
    palette.setColor(QPalette::Inactive, QPalette::Base, error);
    return palette;
}

QLabel *makeHeading(const QString &text, QWidget *dialog)
{
    auto *heading = new QLabel(text, dialog);
    QPalette palette = heading->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Dark));
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Light));
    heading->setPalette(palette);
    heading->setAutoFillBackground(true);
    heading->setMargin(4);
    QFont font;
    font.setBold(false);
    font.setItalic(false);
    const int points = dialog->font().pointSize();
    font.setPointSize(points > 0 ? points + 4 : 17);
    heading->setFont(font);
    return heading;
}

void alignRowLabels(const QList<QLabel *> &labels, const QList<QLabel *> &measured,
                    const QLabel *fontOf)
{
    const QFontMetrics metrics(fontOf->font());
    int width = 0;
    for (const QLabel *label : measured)
        width = qMax(width, metrics.horizontalAdvance(label->text()));
    for (QLabel *label : labels)
        label->setMinimumWidth(width + 12);
}

QHBoxLayout *makeMainRow(QWidget *dialog, const QString &heading, QWidget *records,
                         QWidget *add, QWidget *remove, QLayout *right)
{
    auto *left = new QVBoxLayout;
    left->addWidget(makeHeading(heading, dialog));
    left->addWidget(records);
    auto *listButtons = new QHBoxLayout;
    listButtons->addWidget(add);
    listButtons->addStretch();
    listButtons->addWidget(remove);
    left->addLayout(listButtons);

    auto *main = new QHBoxLayout;
    main->addLayout(left, 0);
    main->addWidget(makeSeparator(dialog, true));
    main->addLayout(right, 1);
    return main;
}

} // namespace DataFieldsFrame
} // namespace GuiLib
