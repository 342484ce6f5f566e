/*
 * Puts the yes/no questions of the script dialogs behind one replaceable function object and
 * supplies the texts about damaged values that the dialogs share. Callers go through
 * questionSeam(), so assigning to the returned reference changes who answers them.
 */
#include "guilib/scriptinggui/scriptinggui.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace ScriptingGui {

namespace {

Question defaultQuestion()
{
    return [](QWidget *parent, const QString &title, const QString &text) {
        // Anything but Yes counts as a refusal, so dismissing the box leaves things as they are.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No)
            == QMessageBox::Yes;
    };
}

} // namespace

Question &questionSeam()
{
    static Question question = defaultQuestion();
    return question;
}

void resetQuestionSeam()
{
    questionSeam() = defaultQuestion();
}

QString damagedValueNote()
{
    return QCoreApplication::translate(
        "ScriptingGui", "The stored value is damaged: only the part before the damage is shown.");
}

bool confirmReplacingDamagedValue(QWidget *parent)
{
    return questionSeam()(
        parent, QCoreApplication::translate("ScriptingGui", "Replace damaged value?"),
        QCoreApplication::translate("ScriptingGui",
                                    "The stored value could not be read to its end. Replace it "
                                    "with what this dialog shows?"));
}

} // namespace ScriptingGui
