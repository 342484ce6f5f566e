/*
 * Each prompt is logged as a Call before an answer is taken from the front of a queue, so calls
 * also holds the prompts that found their queue empty. Message boxes and input boxes have a queue
 * each, and the file dialogs share a third through nextFile(). No dialog opens, so the caller gets
 * its answer at once.
 */
#include "fakeprompts.h"

FakePrompts::FakePrompts()
{
    Omvika::Prompts::setCurrent(this);
}

FakePrompts::~FakePrompts()
{
    // A prompts object made current after this one stays in place.
    if (&Omvika::Prompts::current() == this)
        Omvika::Prompts::setCurrent(nullptr);
}

QMessageBox::StandardButton FakePrompts::message(QMessageBox::Icon icon, QWidget *parent,
                                                 const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton)
{
    Call call;
    call.kind = Kind::Message;
    call.parent = parent;
    call.title = title;
    call.text = text;
    call.icon = icon;
    call.buttons = buttons;
    calls.append(call);
    // A queued answer is returned even if it isn't among the buttons asked for.
    if (!messageAnswers.isEmpty())
        return messageAnswers.takeFirst();
    // The escape answer of a message box: Cancel, else No, else the one
    // button it has.
    for (QMessageBox::StandardButton escape : {QMessageBox::Cancel, QMessageBox::No}) {
        // Yes, No and Cancel give Cancel; Yes and No give No.
        if (buttons.testFlag(escape))
            return escape;
    }
    return QMessageBox::Ok;
}

QString FakePrompts::getText(QWidget *parent, const QString &title, const QString &label,
                             QLineEdit::EchoMode, const QString &text, bool *ok)
{
    Call call;
    call.kind = Kind::Text;
    call.parent = parent;
    call.title = title;
    call.text = label;
    call.dir = text;
    calls.append(call);
    const QString answer = textAnswers.isEmpty() ? QString() : textAnswers.takeFirst();
    // A queued empty but non-null string counts as accepted and sets ok to true; a queued
    // QString() sets it to false, as an empty queue does.
    if (ok)
        *ok = !answer.isNull();
    return answer;
}

QString FakePrompts::nextFile(Kind kind, QWidget *parent, const QString &caption,
                              const QString &dir, const QString &filter,
                              QFileDialog::Options options)
{
    Call call;
    call.kind = kind;
    call.parent = parent;
    call.title = caption;
    call.dir = dir;
    call.filter = filter;
    call.options = options;
    calls.append(call);
    // Answers go out in call order whatever the kind, so a test expecting a save and then a folder
    // choice must queue them that way round.
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

QString FakePrompts::getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                     const QString &filter, QFileDialog::Options options)
{
    return nextFile(Kind::OpenFile, parent, caption, dir, filter, options);
}

QString FakePrompts::getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                     const QString &filter, QFileDialog::Options options)
{
    return nextFile(Kind::SaveFile, parent, caption, dir, filter, options);
}

QString FakePrompts::getExistingDirectory(QWidget *parent, const QString &caption,
                                          const QString &dir, QFileDialog::Options options)
{
    return nextFile(Kind::Directory, parent, caption, dir, {}, options);
}
