#pragma once
#include <QAbstractButton>
#include <QDialog>
#include <QFrame>
#include <QHash>
#include <QListWidget>
#include <QTest>
#include <QTranslator>
#include <QTreeWidget>

// Small steps the value dialog tests share: showing a dialog as the active
// window, finding a button by its text, and clicking rows of item views the
// way a user does.
namespace DialogTesting {

// Shows `dialog` and waits until it is the active window, so that focus
// changes reach its widgets.
inline bool showActive(QDialog *dialog)
{
    dialog->show();
    dialog->activateWindow();
    return QTest::qWaitForWindowActive(dialog);
}

// The child of `dialog` of type T named `name`.
template<typename T>
T *part(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QString::fromLatin1(name));
}

// The button of `dialog` whose text is exactly `text`; none when there is
// no such button or more than one.
inline QAbstractButton *button(QWidget *dialog, const QString &text)
{
    QAbstractButton *found = nullptr;
    for (QAbstractButton *candidate : dialog->findChildren<QAbstractButton *>()) {
        if (candidate->text() != text)
            continue;
        if (found)
            return nullptr;
        found = candidate;
    }
    return found;
}

// Whether `dialog` holds a separator line: a sunken panel frame exactly 4
// pixels high (or wide, for a vertical one).
inline bool hasSeparator(QWidget *dialog, bool vertical = false)
{
    for (const QFrame *frame : dialog->findChildren<QFrame *>()) {
        if (frame->frameShape() != QFrame::Panel || frame->frameShadow() != QFrame::Sunken)
            continue;
        if (vertical ? frame->minimumWidth() == 4 && frame->maximumWidth() == 4
                     : frame->minimumHeight() == 4 && frame->maximumHeight() == 4)
            return true;
    }
    return false;
}

// Checks the frame every value dialog has: its initial and minimum size,
// the size grip, no context-help button, the horizontal separator line,
// and that the host was asked to place exactly this dialog. Callers stop
// when QTest::currentTestFailed().
inline void verifyFrame(QDialog *dialog, const QSize &size, const QList<QDialog *> &aligned)
{
    QCOMPARE(dialog->size(), size);
    QCOMPARE(dialog->minimumSize(), size);
    QVERIFY(dialog->isSizeGripEnabled());
    QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(hasSeparator(dialog));
    QCOMPARE(aligned, QList<QDialog *>{dialog});
}

// Clicks `button` with the mouse; false when it is missing.
inline bool click(QWidget *dialog, const QString &text)
{
    QAbstractButton *target = button(dialog, text);
    if (!target)
        return false;
    QTest::mouseClick(target, Qt::LeftButton);
    return true;
}

inline void clickRow(QListWidget *list, int row, Qt::KeyboardModifiers modifiers = {})
{
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
}

// A double click as the platform delivers it: a click, then the double
// click event (item views act on it only after a press on the same row).
inline void doubleClickRow(QListWidget *list, int row)
{
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

inline void clickRow(QTreeWidget *tree, int row, Qt::KeyboardModifiers modifiers = {})
{
    const QRect rect = tree->visualItemRect(tree->topLevelItem(row));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, rect.center());
}

// The texts of the rows of `list` that are not hidden, top to bottom.
inline QStringList visibleTexts(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) {
        if (!list->item(row)->isHidden())
            texts.append(list->item(row)->text());
    }
    return texts;
}

inline QStringList texts(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

// A translator that answers for one translation context only: the texts in
// `texts`, else the source text in brackets. Shows that a dialog
// translates its texts in its own context.
class ContextTranslator : public QTranslator
{
public:
    ContextTranslator(const char *context, QHash<QString, QString> texts = {})
        : m_context(context)
        , m_texts(std::move(texts))
    {
    }
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *,
                      int) const override
    {
        if (qstrcmp(context, m_context.constData()) != 0)
            return QString();
        const QString source = QString::fromUtf8(sourceText);
        return m_texts.value(source, QLatin1Char('[') + source + QLatin1Char(']'));
    }

private:
    QByteArray m_context;
    QHash<QString, QString> m_texts;
};

} // namespace DialogTesting
