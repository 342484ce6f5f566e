/*
 * Lays out three dialogs whose widgets are public pointers, so a window can connect buttons and
 * read inputs without accessors. Unlike the helper classes uic puts in a Ui namespace, these are
 * the dialogs themselves, with no setupUi to call. The find and replace forms share field names
 * for direction and options but no base class.
 */
#pragma once
#include <QDialog>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpacerItem;
class QSpinBox;
class QVBoxLayout;

// The find, replace and go-to-line forms of a package window. They only
// collect the texts, options and line; the window reads them and calls the
// editor in front. Non-modal; Close hides them. GUI thread only.
namespace Ui {

class SFindText : public QDialog
{
    Q_OBJECT
public:
    explicit SFindText(QWidget *parent);
    void retranslateUi();

    // No pointer here has a default value, so the constructor has to set each before it is read.
    QPushButton *pbFind;
    QPushButton *pbClose;
    QCheckBox *checkWhole;
    QCheckBox *checkCase;
    QCheckBox *checkStart;
    QComboBox *comboFind;
    QRadioButton *radioForward;
    QRadioButton *radioBackward;
    QGridLayout *gridLayout;
    QWidget *findRow;
    QHBoxLayout *findRowLayout;
    QLabel *labelFind;
    QGroupBox *groupDirection;
    QVBoxLayout *directionLayout;
    QGroupBox *groupOptions;
    QVBoxLayout *optionsLayout;
    QWidget *buttonRow;
    QHBoxLayout *buttonRowLayout;
    QSpacerItem *spacer;
};

class SReplaceText : public QDialog
{
    Q_OBJECT
public:
    explicit SReplaceText(QWidget *parent);
    void retranslateUi();

    QGridLayout *gridLayout;
    QGroupBox *groupDirection;
    QVBoxLayout *directionLayout;
    QRadioButton *radioForward;
    QRadioButton *radioBackward;
    QGroupBox *groupOptions;
    QVBoxLayout *optionsLayout;
    QCheckBox *checkWhole;
    QCheckBox *checkCase;
    QCheckBox *checkStart;
    QWidget *buttonRow;
    QHBoxLayout *buttonRowLayout;
    QPushButton *pbReplace;
    QPushButton *pbReplaceAll;
    QPushButton *pbClose;
    QWidget *textArea;
    QGridLayout *textAreaLayout;
    QComboBox *comboFind;
    QLabel *labelFind;
    QComboBox *comboReplace;
    QLabel *labelReplace;
};

class SGotoLine : public QDialog
{
    Q_OBJECT
public:
    explicit SGotoLine(QWidget *parent);
    void retranslateUi();

    // Hides QWidget::layout(); calling that on this class needs the QWidget:: qualifier.
    QVBoxLayout *layout;
    QWidget *lineRow;
    QHBoxLayout *lineRowLayout;
    QLabel *labelLine;
    // A QSpinBox clamps to its range, 0 to 99 unless changed: setValue(250) would give 99, so the
    // range must be set first.
    QSpinBox *spinLine;
    QWidget *buttonRow;
    QHBoxLayout *buttonRowLayout;
    QSpacerItem *spacer;
    QPushButton *pbGoto;
    QPushButton *pbClose;
};

} // namespace Ui
