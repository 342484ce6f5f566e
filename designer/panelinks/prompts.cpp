/*
 * Puts the designer's questions to the user through one replaceable object. Callers go through
 * current(), which gives the object passed to setCurrent() or, when that is null, the built-in one
 * whose methods open Qt's dialogs and wait for the answer. Only a plain pointer is kept, so the
 * owner of a replacement must set null before deleting it.
 */
#include "designer/panelinks/prompts.h"
#include <QInputDialog>

namespace Omvika {

namespace {
Prompts s_realPrompts;
Prompts *s_current = nullptr; // GUI thread only
} // namespace

Prompts &Prompts::current()
{
    return s_current ? *s_current : s_realPrompts;
}

void Prompts::setCurrent(Prompts *prompts)
{
    s_current = prompts;
}

QMessageBox::StandardButton Prompts::message(QMessageBox::Icon icon, QWidget *parent,
                                             const QString &title, const QString &text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // The cast fits because the box holds standard buttons only, for which exec() returns the
    // button's value.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString Prompts::getText(QWidget *parent, const QString &title, const QString &label,
                         QLineEdit::EchoMode mode, const QString &text, bool *ok)
{
    return QInputDialog::getText(parent, title, label, mode, text, ok);
}

QString Prompts::getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter, QFileDialog::Options options)
{
    // The null argument drops the filter the user selected; a cancelled dialog gives a null
    // string.
    return QFileDialog::getOpenFileName(parent, caption, dir, filter, nullptr, options);
}

QString Prompts::getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter, QFileDialog::Options options)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, nullptr, options);
}

QString Prompts::getExistingDirectory(QWidget *parent, const QString &caption,
                                      const QString &dir, QFileDialog::Options options)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir, options);
}

} // namespace Omvika
