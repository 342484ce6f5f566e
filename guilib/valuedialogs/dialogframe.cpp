#include "guilib/valuedialogs/dialogframe.h"

#include "guilib/property/ipeappproxy.h"

#include "core/flow/xmlvalues.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

// The resources of a static library are registered by name, outside any
// namespace.
static void initValueDialogResources()
{
    Q_INIT_RESOURCE(guilib);
}

namespace GuiLib {

QString errorIconPath(ErrorIconResource which)
{
    static const bool registered = (initValueDialogResources(), true);
    Q_UNUSED(registered);
    return which == ErrorIconResource::OmvikaProperties
               ? QStringLiteral(":/Omvika/Images/Properties/img_SyntaxError_Large.png")
               : QStringLiteral(":/Images/Properties/img_SyntaxError_Large.png");
}

QFrame *makeSeparator(QWidget *parent, bool vertical)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::Panel);
    line->setFrameShadow(QFrame::Sunken);
    if (vertical)
        line->setFixedWidth(4);
    else
        line->setFixedHeight(4);
    return line;
}

void addButtonRow(QVBoxLayout *layout, QWidget *dialog, const QList<QWidget *> &indicators,
                  const QList<QWidget *> &buttons)
{
    auto *row = new QHBoxLayout;
    for (QWidget *indicator : indicators)
        row->addWidget(indicator);
    row->addStretch();
    for (QWidget *button : buttons)
        row->addWidget(button);
    layout->addWidget(makeSeparator(dialog));
    layout->addLayout(row);
}

QLabel *makeErrorIcon(QWidget *parent, ErrorIconResource which)
{
    auto *icon = new QLabel(parent);
    icon->setPixmap(QPixmap(errorIconPath(which)));
    icon->hide();
    return icon;
}

void alignDialogToWindow(QDialog *dialog, QWidget *window)
{
    if (!dialog || !window)
        return;
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(window->frameGeometry().center());
    dialog->move(frame.topLeft());
}

void finishValueDialog(QDialog *dialog)
{
    dialog->setSizeGripEnabled(true);
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    if (IPEAppProxy::m_pInstance)
        IPEAppProxy::m_pInstance->alignDialogToWindow(dialog);
}

QString askTextWithVariables(QWidget *dialog, const QString &title, const QString &itemType,
                             const QString &name)
{
    IPEAppProxy *host = IPEAppProxy::m_pInstance;
    if (!host)
        return QString();
    bool cancelled = false;
    QMap<QString, QString> related;
    const QString text = host->invokeEditor(
        DVCore::XMLValues::EDITOR_SLTEXTWITHVAR, QString(), title, QString(), cancelled, &related,
        DVCore::XMLValues::EDITORTYPE_STRING, QString(), itemType, QString(), QString(), name,
        nullptr, dialog);
    return cancelled ? QString() : text;
}

QString firstFreeNumbered(const QString &prefix,
                          const std::function<bool(const QString &)> &taken)
{
    for (int n = 1;; ++n) {
        const QString candidate = prefix + QString::number(n);
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace GuiLib
