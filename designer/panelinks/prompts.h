#pragma once
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>

class QWidget;

namespace Omvika {

// The modal questions the workspace panes ask: message boxes, input boxes
// and file dialogs. The panes ask through the current instance, so a test
// can answer in place of the user; the default shows the real dialogs.
// GUI thread only.
class Prompts
{
public:
    virtual ~Prompts() = default;

    // The instance in use: the one set, else the real dialogs.
    static Prompts &current();
    // Not owned; none restores the real dialogs.
    static void setCurrent(Prompts *prompts);

    virtual QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *parent,
                                                const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton);
    // `ok` (when given) tells whether the user accepted.
    virtual QString getText(QWidget *parent, const QString &title, const QString &label,
                            QLineEdit::EchoMode mode, const QString &text, bool *ok);
    // Empty when the user cancelled.
    virtual QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter, QFileDialog::Options options);
    virtual QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter, QFileDialog::Options options);
    virtual QString getExistingDirectory(QWidget *parent, const QString &caption,
                                         const QString &dir, QFileDialog::Options options);
};

} // namespace Omvika
