#pragma once
#include "designer/panelinks/prompts.h"
#include <QList>
#include <QStringList>

// The prompts of the pane tests: records every message box, input box and
// file dialog asked for, and answers from queues the test fills (a queue
// that runs dry answers "cancelled": the escape button, not ok, an empty
// path). Construction makes it the current prompts; destruction restores
// the real dialogs.
class FakePrompts : public Omvika::Prompts
{
public:
    FakePrompts();
    ~FakePrompts() override;

    enum class Kind { Message, Text, OpenFile, SaveFile, Directory };
    struct Call
    {
        Kind kind = Kind::Message;
        QWidget *parent = nullptr;
        QString title;    // title or caption
        QString text;     // message text or label
        QString dir;      // start folder, or the input box's initial text
        QString filter;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QFileDialog::Options options;
    };

    QList<Call> calls;
    QList<QMessageBox::StandardButton> messageAnswers;
    // Input box answers; a null text means the user cancelled.
    QStringList textAnswers;
    // File dialog answers (open, save and folder alike).
    QStringList fileAnswers;

    QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *parent,
                                        const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    QString getText(QWidget *parent, const QString &title, const QString &label,
                    QLineEdit::EchoMode mode, const QString &text, bool *ok) override;
    QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter, QFileDialog::Options options) override;
    QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter, QFileDialog::Options options) override;
    QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir,
                                 QFileDialog::Options options) override;

private:
    QString nextFile(Kind kind, QWidget *parent, const QString &caption, const QString &dir,
                     const QString &filter, QFileDialog::Options options);
};
