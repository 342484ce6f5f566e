#pragma once
#include "scripter/test/entrypointsrunner.h"
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QStandardItem>

class QDomElement;
class QMenu;
class QPushButton;
class QStandardItemModel;
class QTimer;

namespace Scripter {

class ScripterWindow;

// One entry point of the list: a row of the combo box and its action of
// the Test menu (owned by the window).
class EntryPointItem : public QStandardItem
{
public:
    EntryPointItem(const QDomElement &element, QObject *receiver, ScripterWindow *window);

    QAction *action() const { return m_pAction; }
    QString functionName() const { return m_funcName; }
    bool jobDependent() const { return m_jobDependent; }
    // The test number; TestNone when the entry's number did not read.
    ScriptTest test() const { return m_test; }

private:
    QAction *m_pAction;
    QString m_funcName;
    bool m_jobDependent = false;
    ScriptTest m_test = TestNone;
};

// The entry-point box of a package window's Test tool bar; it also fills
// the Test menu. An entry is available when the program in front declares
// its function and, for a job-dependent one, when the fixture can give a
// job (or an outgoing connection); nothing is available while the VBScript
// program is in front. A greyed entry says why in its tool tip (and status
// tip): no such function, no test job or connection in the fixture (the
// pane hidden), a test running. Editor changes update the availability
// about a second after the last change. GUI thread only.
class EntryPointsCombo : public QComboBox
{
    Q_OBJECT
public:
    explicit EntryPointsCombo(ScripterWindow *window);
    ~EntryPointsCombo() override;

    void loadItemsLayout(QMenu *menu, QObject *receiver);
    ScriptTest getCurTest() const;
    EntryPointItem *entryAt(int row) const;
    int entryCount() const;
    // The delay between the last change and the update (1000 ms).
    void setUpdateInterval(int milliseconds);
    // The fixture pane's view action, checked while the pane is shown.
    void setFixturePaneAction(QAction *action) { m_fixturePaneAction = action; }

public slots:
    void setEnabledActions(bool enable);
    void currentItemChanged(int index);
    void updateAvailability(bool force);
    void updateAvailability() { updateAvailability(false); }
    void setUpdateItemEnabled();

private:
    bool fixtureGives(const EntryPointItem *item) const;
    QString missingFixtureItem(const EntryPointItem *item) const;
    bool fixturePaneHidden() const;
    QAction *invokeAction() const;

    ScripterWindow *m_pWindow;
    QStandardItemModel *m_pModel;
    QTimer *m_pTimer;
    bool m_updatePending = true;
    QString m_invokeToolTip; // the invoke action's own tool tip
    QPointer<QAction> m_fixturePaneAction;
};

// Asks for the property tag or the "startup" value of a property test and
// remembers the last choice per test in the settings.
class EntryPointDialog : public QDialog
{
    Q_OBJECT
public:
    EntryPointDialog(const QStringList &choices, ScriptTest test, QWidget *parent);

    QString getPropertyValue();
    QComboBox *valueBox() const { return m_pValues; }
    QPushButton *okButton() const { return m_pOk; }
    // The settings key of a test's last value; empty for other tests.
    static QString settingsKey(ScriptTest test);

private:
    QComboBox *m_pValues;
    QPushButton *m_pOk;
    ScriptTest m_test;
};

} // namespace Scripter
