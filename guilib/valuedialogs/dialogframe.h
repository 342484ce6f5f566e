#pragma once
#include <QString>

#include <functional>

#include <QList>

class QDialog;
class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace GuiLib {

// The frame shared by the value dialogs: separator lines, the syntax-error
// indicator and the last construction step that places a dialog over the
// host's main window. GUI thread only.

// The images of the syntax-error indicator. The data fields dialogs name
// theirs under the "Omvika" prefix; both show the same picture.
enum class ErrorIconResource { Properties, OmvikaProperties };
QString errorIconPath(ErrorIconResource which = ErrorIconResource::Properties);

// A sunken panel frame exactly 4 pixels thick: a horizontal line between
// the dialog body and its button row, or a vertical one between columns.
QFrame *makeSeparator(QWidget *parent, bool vertical = false);

// Ends a dialog's layout: the horizontal separator line, then a row of the
// `indicators` (left), a stretch and the `buttons` (right, "Ok" and
// "Cancel").
void addButtonRow(QVBoxLayout *layout, QWidget *dialog, const QList<QWidget *> &indicators,
                  const QList<QWidget *> &buttons);

// A label showing the syntax-error image, hidden.
QLabel *makeErrorIcon(QWidget *parent, ErrorIconResource which = ErrorIconResource::Properties);

// Moves `dialog` so that the centre of its frame is the centre of
// `window`'s frame; does nothing when either is missing. Hosts implement
// IPEAppProxy::alignDialogToWindow with it.
void alignDialogToWindow(QDialog *dialog, QWidget *window);

// The common last steps of a value dialog's constructor: size grip on, no
// context-help button, then placement over the main window through the
// registered host (IPEAppProxy::alignDialogToWindow); without a host the
// dialog stays where it is.
void finishValueDialog(QDialog *dialog);

// Runs the host's single-line text-with-variables editor for `dialog` and
// gives the text to insert at the cursor: empty when the user cancelled,
// chose nothing, or no host is registered. `title` is the translated
// window title, `itemType` and `name` are passed on to the editor.
QString askTextWithVariables(QWidget *dialog, const QString &title, const QString &itemType,
                             const QString &name);

// `prefix` followed by the smallest n from 1 up for which `taken` says no:
// the default keys and tags the dialogs make ("key 1", "MyTag2").
QString firstFreeNumbered(const QString &prefix,
                          const std::function<bool(const QString &)> &taken);

} // namespace GuiLib
