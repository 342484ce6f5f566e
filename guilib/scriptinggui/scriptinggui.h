#pragma once
#include <QString>

#include <functional>

class QWidget;

namespace ScriptingGui {

// Asks the user a yes/no question (title, text); true for Yes. Default: a
// question box with Yes and No, No being the default button. Tests replace
// it to answer in place of the user; GUI thread only.
using Question = std::function<bool(QWidget *parent, const QString &title, const QString &text)>;
Question &questionSeam();
void resetQuestionSeam();

// Asks before a damaged stored value is replaced by what the dialog shows;
// true when the user agrees.
bool confirmReplacingDamagedValue(QWidget *parent);
// The note a dialog shows while it holds only the readable part of a
// damaged stored value.
QString damagedValueNote();

} // namespace ScriptingGui
