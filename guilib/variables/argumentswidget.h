#pragma once
#include "core/flow/variabletypes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace GuiLib {

// What the variables view knows of one variable of the depot.
struct VarContent
{
    QStringList argumentNames; // required names first, then the optional ones
    QString description;       // untranslated
    bool indexed = false;      // the variable yields a list of values
    QString typeName;          // translated type name ("Text", "Date", ...)
};

// The fields in which the operator fills in the arguments of the variable
// picked in the variables view: up to three named arguments, the list mode
// of an indexed variable, the format of a Date or the precision of a
// Rational, the text manipulations of a Text variable and, for the
// Metadata group, the button that builds a location path. It only collects
// texts; when its parent is a variables view, every user edit runs the
// view's argumentChangedHandler. GUI thread only.
class ArgumentsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ArgumentsWidget(QWidget *parent);
    ~ArgumentsWidget() override;

    void hideAll();
    // Shows the (emptied) fields of one variable of `group`.
    void showAvailableArgs(const VarContent &content, const QString &group);
    // Fills the shown fields from a reference; `typeName` decides whether
    // the text manipulations are read.
    void loadArguments(const Variable &variable, const QString &typeName);
    // The arguments the fields hold, in this order: the definition's own
    // (filled or required), the list mode, the format or precision, the
    // text manipulations.
    QList<Argument> getArguments(const QString &typeName, const QStringList &argumentNames,
                                 const QStringList &requiredNames) const;
    // The same as texts Name="value", each value as typed.
    QStringList getArgumentsList(const QString &typeName, const QStringList &argumentNames,
                                 const QStringList &requiredNames) const;

    // The fields, for the view's tests.
    QRadioButton *indexRadio() const { return m_pIndexRadio; }
    QRadioButton *separatorRadio() const { return m_pSeparatorRadio; }
    QRadioButton *prefixSuffixRadio() const { return m_pPrefixRadio; }
    QLineEdit *indexEdit() const { return m_pIndexEdit; }
    QLineEdit *separatorEdit() const { return m_pSeparatorEdit; }
    QLineEdit *prefixEdit() const { return m_pPrefixEdit; }
    QLineEdit *suffixEdit() const { return m_pSuffixEdit; }
    QLabel *formatLabel() const { return m_pFormatLabel; }
    QLineEdit *formatEdit() const { return m_pFormatEdit; }
    QLabel *argumentLabel(int n) const;
    QLineEdit *argumentEdit(int n) const;
    QPushButton *buildLocationPathButton() const { return m_pBuildButton; }
    QComboBox *spaceChoice() const { return m_pSpaceChoice; }
    QComboBox *caseChoice() const { return m_pCaseChoice; }
    QLineEdit *afterEdit() const { return m_pAfterEdit; }
    QLineEdit *beforeEdit() const { return m_pBeforeEdit; }
    QLineEdit *segmentEdit() const { return m_pSegmentEdit; }
    QLineEdit *searchEdit() const { return m_pSearchEdit; }

private:
    QButtonGroup *m_pListModeGroup;
    QRadioButton *m_pIndexRadio;
    QRadioButton *m_pSeparatorRadio;
    QRadioButton *m_pPrefixRadio;
    QLineEdit *m_pIndexEdit;
    QLineEdit *m_pSeparatorEdit;
    QLineEdit *m_pPrefixEdit;
    QLineEdit *m_pSuffixEdit;
    QLabel *m_pFormatLabel;
    QLineEdit *m_pFormatEdit;
    QLabel *m_pArgLabels[3];
    QLineEdit *m_pArgEdits[3];
    QPushButton *m_pBuildButton;
    QLabel *m_pManipulationsLabel;
    QLabel *m_pSpaceLabel;
    QComboBox *m_pSpaceChoice;
    QLabel *m_pCaseLabel;
    QComboBox *m_pCaseChoice;
    QLabel *m_pAfterLabel;
    QLineEdit *m_pAfterEdit;
    QLabel *m_pBeforeLabel;
    QLineEdit *m_pBeforeEdit;
    QLabel *m_pSegmentLabel;
    QLineEdit *m_pSegmentEdit;
    QLabel *m_pSearchLabel;
    QLineEdit *m_pSearchEdit;
    QString m_argNames[3];

    QList<QWidget *> listModeWidgets() const;
    QList<QWidget *> manipulationWidgets() const;
};

} // namespace GuiLib
