/*
 * Builds the find, replace and go-to-line dialogs in code, with helpers for the parts that find
 * and replace share. Each constructor creates the widgets, lays them out, sets the texts through
 * retranslateUi and only then picks the first size, because the size depends on the texts. Close
 * is the one button connected here; the search and go-to buttons are plain members for other code
 * to connect and read.
 */
#include "scripter/editors/searchdialogs.h"
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Ui {

namespace {

QComboBox *searchCombo(QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setEditable(true);
    // Text confirmed with Return is added at the top of the list, so the latest entry comes first.
    combo->setInsertPolicy(QComboBox::InsertAtTop);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return combo;
}

// The "Options" box of the find and replace forms.
void buildOptions(QWidget *parent, QGroupBox *&group, QVBoxLayout *&layout, QCheckBox *&whole,
                  QCheckBox *&caseSensitive, QCheckBox *&start, bool startTicked)
{
    // The pointers are passed by reference, so these assignments fill the calling dialog's own
    // members. The boxes are children of the group and are destroyed with it.
    group = new QGroupBox(parent);
    layout = new QVBoxLayout(group);
    whole = new QCheckBox(group);
    caseSensitive = new QCheckBox(group);
    start = new QCheckBox(group);
    // The find dialog passes false and the replace dialog true, so a replace begins with "Start at
    // beginning" ticked.
    start->setChecked(startTicked);
    layout->addWidget(whole);
    layout->addWidget(caseSensitive);
    layout->addWidget(start);
}

// The "Direction" box, "Forward" selected.
void buildDirection(QWidget *parent, QGroupBox *&group, QVBoxLayout *&layout,
                    QRadioButton *&forward, QRadioButton *&backward)
{
    group = new QGroupBox(parent);
    layout = new QVBoxLayout(group);
    forward = new QRadioButton(group);
    // Radio buttons with the same parent exclude each other, so choosing "Backward" clears this
    // one. Having their own group box keeps them apart from other radio buttons.
    forward->setChecked(true);
    backward = new QRadioButton(group);
    layout->addWidget(forward);
    layout->addWidget(backward);
}

// Takes the larger of the wanted size and the layout's minimum in each direction. A wanted 281 by
// 193 with a hint of 300 by 150 gives 300 by 193, so long translations are not cut off. It sets
// the opening size only.
void fitFirstSize(QDialog *dialog, int width, int height)
{
    const QSize hint = dialog->minimumSizeHint();
    dialog->resize(qMax(width, hint.width()), qMax(height, hint.height()));
}

} // namespace

SFindText::SFindText(QWidget *parent) : QDialog(parent)
{
    setWindowIcon(QIcon(QStringLiteral(":/Images/Ui_scripter/img_FindText.png")));
    setSizeGripEnabled(true);
    // Made before their row exists, so the dialog is their first parent; they are moved into
    // buttonRow further down. Qt's default tab order follows creation, which puts these two ahead
    // of the options and the text box.
    pbFind = new QPushButton(this);
    pbClose = new QPushButton(this);
    buildOptions(this, groupOptions, optionsLayout, checkWhole, checkCase, checkStart, false);
    findRow = new QWidget(this);
    comboFind = searchCombo(findRow);
    buildDirection(this, groupDirection, directionLayout, radioForward, radioBackward);
    gridLayout = new QGridLayout(this);
    findRowLayout = new QHBoxLayout(findRow);
    findRowLayout->setContentsMargins(0, 0, 0, 0);
    labelFind = new QLabel(findRow);
    // Lets a shortcut marked with "&" in the label's text, for instance in a translation, move the
    // focus to the combo box.
    labelFind->setBuddy(comboFind);
    findRowLayout->addWidget(labelFind);
    findRowLayout->addWidget(comboFind);
    buttonRow = new QWidget(this);
    buttonRowLayout = new QHBoxLayout(buttonRow);
    buttonRowLayout->setContentsMargins(0, 0, 0, 0);
    // Takes up the spare width and so pushes the buttons to the right. The layout owns it once
    // added.
    spacer = new QSpacerItem(61, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    buttonRowLayout->addItem(spacer);
    pbFind->setParent(buttonRow);
    pbClose->setParent(buttonRow);
    buttonRowLayout->addWidget(pbFind);
    buttonRowLayout->addWidget(pbClose);
    gridLayout->addWidget(findRow, 0, 0, 1, 2);
    gridLayout->addWidget(groupOptions, 1, 0);
    gridLayout->addWidget(groupDirection, 1, 1);
    gridLayout->addWidget(buttonRow, 2, 0, 1, 2);
    // Must come before fitFirstSize: with the labels still empty the size hint would be too small.
    retranslateUi();
    // close() hides the dialog and does not destroy it unless WA_DeleteOnClose is set, so the
    // typed text and the ticks are still there at the next showing.
    connect(pbClose, &QPushButton::clicked, this, &QDialog::close);
    fitFirstSize(this, 281, 193);
}

// Sets texts only and creates nothing, so it can run again after a change of language without
// losing what the user has entered.
void SFindText::retranslateUi()
{
    setWindowTitle(tr("Find Text"));
    pbFind->setText(tr("Find"));
    pbClose->setText(tr("Close"));
    checkWhole->setText(tr("Whole words only"));
    checkCase->setText(tr("Case sensitive"));
    checkStart->setText(tr("Start at beginning"));
    radioForward->setText(tr("Forward"));
    radioBackward->setText(tr("Backward"));
    labelFind->setText(tr("Find:"));
    groupDirection->setTitle(tr("Direction"));
    groupOptions->setTitle(tr("Options"));
}

SReplaceText::SReplaceText(QWidget *parent) : QDialog(parent)
{
    setSizeGripEnabled(true);
    gridLayout = new QGridLayout(this);
    // Built before the options, so it comes first in the tab order, although the grid below places
    // it to their right.
    buildDirection(this, groupDirection, directionLayout, radioForward, radioBackward);
    buildOptions(this, groupOptions, optionsLayout, checkWhole, checkCase, checkStart, true);
    buttonRow = new QWidget(this);
    buttonRowLayout = new QHBoxLayout(buttonRow);
    buttonRowLayout->setContentsMargins(0, 0, 0, 0);
    pbReplace = new QPushButton(buttonRow);
    pbReplaceAll = new QPushButton(buttonRow);
    pbClose = new QPushButton(buttonRow);
    buttonRowLayout->addWidget(pbReplace);
    buttonRowLayout->addWidget(pbReplaceAll);
    buttonRowLayout->addWidget(pbClose);
    textArea = new QWidget(this);
    // One grid holds both rows, so the two combo boxes line up whatever the lengths of their
    // labels.
    textAreaLayout = new QGridLayout(textArea);
    textAreaLayout->setContentsMargins(0, 0, 0, 0);
    comboFind = searchCombo(textArea);
    labelFind = new QLabel(textArea);
    labelFind->setBuddy(comboFind);
    comboReplace = searchCombo(textArea);
    labelReplace = new QLabel(textArea);
    labelReplace->setBuddy(comboReplace);
    labelReplace->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    textAreaLayout->addWidget(labelFind, 0, 0);
    textAreaLayout->addWidget(comboFind, 0, 1);
    textAreaLayout->addWidget(labelReplace, 1, 0);
    textAreaLayout->addWidget(comboReplace, 1, 1);
    gridLayout->addWidget(textArea, 0, 0, 1, 2);
    gridLayout->addWidget(groupOptions, 1, 0);
    gridLayout->addWidget(groupDirection, 1, 1);
    gridLayout->addWidget(buttonRow, 2, 0, 1, 2);
    retranslateUi();
    connect(pbClose, &QPushButton::clicked, this, &QDialog::close);
    fitFirstSize(this, 294, 223);
}

void SReplaceText::retranslateUi()
{
    setWindowTitle(tr("Replace Text"));
    groupDirection->setTitle(tr("Direction"));
    radioForward->setText(tr("Forward"));
    radioBackward->setText(tr("Backward"));
    groupOptions->setTitle(tr("Options"));
    checkWhole->setText(tr("Whole words only"));
    checkCase->setText(tr("Case sensitive"));
    checkStart->setText(tr("Start at beginning"));
    pbReplace->setText(tr("Replace"));
    pbReplaceAll->setText(tr("Replace All"));
    pbClose->setText(tr("Close"));
    labelFind->setText(tr("Find:"));
    labelReplace->setText(tr("Replace:"));
}

SGotoLine::SGotoLine(QWidget *parent) : QDialog(parent)
{
    setSizeGripEnabled(false);
    layout = new QVBoxLayout(this);
    lineRow = new QWidget(this);
    lineRowLayout = new QHBoxLayout(lineRow);
    lineRowLayout->setContentsMargins(0, 0, 0, 0);
    labelLine = new QLabel(lineRow);
    spinLine = new QSpinBox(lineRow);
    // Set before the value, as a spin box clamps to its current range. Entries stop at 9999, and 0
    // can be entered too, so code that reads the value must expect it.
    spinLine->setRange(0, 9999);
    spinLine->setValue(1);
    spinLine->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    labelLine->setBuddy(spinLine);
    lineRowLayout->addWidget(labelLine);
    lineRowLayout->addWidget(spinLine);
    buttonRow = new QWidget(this);
    buttonRowLayout = new QHBoxLayout(buttonRow);
    buttonRowLayout->setContentsMargins(0, 0, 0, 0);
    spacer = new QSpacerItem(61, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    buttonRowLayout->addItem(spacer);
    pbGoto = new QPushButton(buttonRow);
    pbClose = new QPushButton(buttonRow);
    buttonRowLayout->addWidget(pbGoto);
    buttonRowLayout->addWidget(pbClose);
    // The rows are stacked in the order they are added, so the line number stands above the
    // buttons.
    layout->addWidget(lineRow);
    layout->addWidget(buttonRow);
    retranslateUi();
    connect(pbClose, &QPushButton::clicked, this, &QDialog::close);
    // Comes last, when the texts and both rows are in place; 269 by 87 is only the lower bound for
    // the opening size.
    fitFirstSize(this, 269, 87);
}

void SGotoLine::retranslateUi()
{
    setWindowTitle(tr("Goto Line"));
    labelLine->setText(tr("Line:"));
    pbGoto->setText(tr("Goto"));
    pbClose->setText(tr("Close"));
}

} // namespace Ui
