/*
 * Couples the option widgets to style values held in the dialog itself: a map of ConfigStyle by
 * QString, one further ConfigStyle, and a current QString. The getters hand out the widgets as
 * live pointers but the style values as copies, so a caller can drive the widgets directly yet
 * cannot alter the stored styles through a getter. Two std::function members hold the colour
 * chooser and the warning, and both can be swapped at run time.
 */
#pragma once
#include "guilib/qsa/config.h"
#include <QDialog>
#include <QMap>
#include <functional>

// Only pointers to these widgets appear below, so forward declarations are enough. Code that calls
// through a getter must include that widget's own header. ConfigStyle is held by value and needs
// its full definition, hence config.h.
class QCheckBox;
class QComboBox;
class QFontComboBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace Scripter {

// The editor preferences: the font and colour of each syntax element, the
// editing options, the tab and indent sizes and the interface language, all
// kept in Config. The core makes it once and re-initialises it before every
// showing; Ok saves. GUI thread only.
class PreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget *parent);

    QPushButton *okButton() const { return m_pOk; }
    QPushButton *cancelButton() const { return m_pCancel; }
    QTabWidget *tabs() const { return m_pTabs; }
    QComboBox *familyCombo() const { return m_pFamily; }
    QListWidget *elementList() const { return m_pElements; }
    QSpinBox *sizeSpin() const { return m_pSize; }
    QCheckBox *boldCheck() const { return m_pBold; }
    QCheckBox *italicCheck() const { return m_pItalic; }
    QCheckBox *underlineCheck() const { return m_pUnderline; }
    QToolButton *colorButton() const { return m_pColor; }
    QLineEdit *preview() const { return m_pPreview; }
    QCheckBox *wordWrapCheck() const { return m_pWordWrap; }
    QCheckBox *completionCheck() const { return m_pCompletion; }
    QCheckBox *parenCheck() const { return m_pParen; }
    QSpinBox *tabSizeSpin() const { return m_pTabSize; }
    QSpinBox *indentSizeSpin() const { return m_pIndentSize; }
    QCheckBox *keepTabsCheck() const { return m_pKeepTabs; }
    QCheckBox *autoIndentCheck() const { return m_pAutoIndent; }
    QComboBox *languageCombo() const { return m_pLanguage; }
    // Returns a copy: changing it leaves m_styles as it was, and a copy taken earlier does not
    // follow later edits.
    QMap<QString, ConfigStyle> styles() const { return m_styles; }
    QString currentElement() const { return m_currentElement; }
    ConfigStyle editedStyle() const { return m_edited; }

    // The colour chooser; tests replace it (an invalid colour: none chosen).
    using ColorChooser = std::function<QColor(const QColor &initial, QWidget *parent)>;
    // Replaces the stored function at once. Calling an empty std::function throws
    // std::bad_function_call, so pass a callable one.
    void setColorChooser(ColorChooser chooser) { m_chooser = std::move(chooser); }
    // The restart warning; tests replace it.
    using Warner = std::function<void(QWidget *parent, const QString &title, const QString &text)>;
    void setWarner(Warner warner) { m_warner = std::move(warner); }

public slots:
    void colorClicked();
    void reInit(const QString &script);
    void save();
    void updatePreview();
    void boldChanged(bool b);
    void elementChanged(const QString &element);
    void familyChanged(const QString &f);
    void italicChanged(bool b);
    void setColorPixmap(const QColor &c);
    void sizeChanged(int s);
    void underlineChanged(bool b);
    void languageChanged(int index);

private:
    void setupUi();
    void fillElements();
    void storeCurrent();

    // These pointers have no initialisers, so they are indeterminate until the constructor's work
    // assigns them; no getter or slot may use one before that.
    QPushButton *m_pOk;
    QPushButton *m_pCancel;
    QTabWidget *m_pTabs;
    QGridLayout *m_pEditingLayout;
    QComboBox *m_pFamily;
    QListWidget *m_pElements;
    QSpinBox *m_pSize;
    QCheckBox *m_pBold;
    QCheckBox *m_pItalic;
    QCheckBox *m_pUnderline;
    QToolButton *m_pColor;
    QLineEdit *m_pPreview;
    QGroupBox *m_pOptions;
    QCheckBox *m_pWordWrap;
    QCheckBox *m_pCompletion;
    QCheckBox *m_pParen;
    QGroupBox *m_pIndentation;
    QSpinBox *m_pTabSize;
    QSpinBox *m_pIndentSize;
    QCheckBox *m_pKeepTabs;
    QCheckBox *m_pAutoIndent;
    QComboBox *m_pLanguage;
    QMap<QString, ConfigStyle> m_styles;
    ConfigStyle m_edited;
    QString m_currentElement;
    // Has an initialiser, unlike the pointers above, so it reads false from the very start of
    // construction.
    bool m_loading = false;
    ColorChooser m_chooser;
    Warner m_warner;
};

} // namespace Scripter
