#pragma once
#include <QWidget>

class QAction;
class QCheckBox;
class QLabel;
class QTextEdit;
class QToolBar;

namespace GuiLib {

class XMLHighlighter;
class XmlItem;

// The text display of the location-path dialog in XPath mode: the dataset
// as read-only XML text, optionally colour-coded, with the node of the
// current expression marked, and a control bar that steps between the
// node's siblings. The current item is not owned: it must be replaced
// (selectNode) before its model goes. GUI thread only.
class XPathView : public QWidget
{
    Q_OBJECT
public:
    explicit XPathView(QWidget *parent = nullptr);
    // Writes the two check boxes' states to the settings.
    ~XPathView() override;

    // Replaces the text, shown as plain text; the current item stays.
    void setText(const QString &text);
    // Marks the item's text; null removes the mark. Emits nothing.
    void selectNode(XmlItem *item);
    void updateControlBar() const;

    XmlItem *currentItem() const { return m_pCurrentItem; }
    bool isAutoIndent() const;
    bool isColorCode() const;
    QTextEdit *textView() const { return m_pTextView; }
    XMLHighlighter *highlighter() const { return m_pHighlighter; }
    QLabel *positionLabel() const { return m_pPositionLabel; }
    // The four actions: first, previous, next, last.
    QList<QAction *> controlActions() const;

signals:
    void autoIndentChanged(bool checked);
    void selectionChanged(XmlItem *item);

protected slots:
    void controlBarActionClicked();

private:
    QAction *addControl(const QString &text, const QString &command);

    QToolBar *m_pControlBar = nullptr;
    QAction *m_pFirst = nullptr;
    QAction *m_pPrevious = nullptr;
    QLabel *m_pPositionLabel = nullptr;
    QAction *m_pNext = nullptr;
    QAction *m_pLast = nullptr;
    QCheckBox *m_pAutoIndent = nullptr;
    QCheckBox *m_pColorCode = nullptr;
    QTextEdit *m_pTextView = nullptr;
    XMLHighlighter *m_pHighlighter = nullptr; // owned by the text view's document
    XmlItem *m_pCurrentItem = nullptr;        // not owned
};

} // namespace GuiLib
