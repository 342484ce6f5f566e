/*
 * Builds the import warning with its details hidden and runs it before the constructor returns.
 * "Show >>" leads to releaseShowButton(), which flips the details and the button's caption
 * together, and the layout then resizes the window to fit. "Close" ends the modal loop started on
 * the constructor's last line.
 */
#include "designer/dialogs/warningmessagedialog.h"
#include "core/environment/envmanager.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

WarningMessageDialog::WarningMessageDialog(const QString &details, QWidget *parent)
    : QDialog(parent)
{
    const QString message = tr("Problems found during flow(s) import. Press \"Show\" for details.");
    setWindowTitle(DVCore::EnvManager::appServer08Name(DVCore::ProductCustom));
    setWhatsThis(message);

    m_pIconLabel = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    m_pIconLabel->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this)
                                .pixmap(iconSize, iconSize));
    m_pLabel = new QLabel(message, this);
    m_pShowButton = new QPushButton(tr("Show >>"), this);
    m_pShowButton->setWhatsThis(tr("More information."));
    m_pCloseButton = new QPushButton(tr("Close"), this);
    m_pCloseButton->setWhatsThis(tr("Close dialog."));
    m_pDetails = new QTextEdit(this);
    m_pDetails->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_pDetails->setPlainText(details);
    m_pDetails->setReadOnly(true);
    // Hidden explicitly, so that showing the dialog does not show it too and isHidden() is true at
    // the first click.
    m_pDetails->hide();

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_pShowButton);
    buttons->addWidget(m_pCloseButton);
    auto *text = new QVBoxLayout;
    text->addWidget(m_pLabel);
    text->addLayout(buttons);
    auto *top = new QHBoxLayout;
    top->addWidget(m_pIconLabel);
    top->addLayout(text);
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(10);
    // Ties the window to the layout's size hint: it grows and shrinks with the details, and the
    // operator cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    outer->addLayout(top);
    outer->addWidget(m_pDetails);

    connect(m_pShowButton, &QPushButton::released, this, &WarningMessageDialog::releaseShowButton);
    connect(m_pCloseButton, &QPushButton::released, this, &QDialog::close);
    // Has to stay last, since nothing after it would run until the dialog is closed.
    exec();
}

void WarningMessageDialog::releaseShowButton()
{
    // The button texts are arrows more than words and stay as they are.
    if (m_pDetails->isHidden()) {
        m_pShowButton->setText(QStringLiteral("Hide <<"));
        m_pShowButton->setWhatsThis(tr("Hide information."));
        m_pDetails->show();
    } else {
        m_pShowButton->setText(QStringLiteral("Show >>"));
        m_pShowButton->setWhatsThis(tr("More information."));
        m_pDetails->hide();
    }
}
