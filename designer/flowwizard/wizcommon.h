#pragma once
#include "designer/flowwizard/flowwizard.h"
#include <QDialog>
#include <QListWidget>
#include <QMutex>
#include <QObject>
#include <QVector>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QThread;
class QVBoxLayout;

namespace Omvika {

// A wizard page with an introduction, a caption and a list of answers
// beside an "Add...", "Edit...", "Remove" column. Edit and Remove start
// disabled and follow the list's current entry.
class WizListPage : public FlowWizardPage
{
    Q_OBJECT
public:
    QListWidget *list() const { return m_pList; }
    QPushButton *addButton() const { return m_pAddButton; }
    QPushButton *editButton() const { return m_pEditButton; }
    QPushButton *removeButton() const { return m_pRemoveButton; }
    QLabel *introLabel() const { return m_pIntro; }

protected:
    WizListPage(FlowWizard *wizard, const QString &intro, const QString &caption);
    // Lays the page out: the introduction, `spacing`, the widgets of
    // `between` followed by `spacing`, the caption, the list row, a stretch.
    void layoutPage(int spacing, const QList<QWidget *> &between = {});
    // Appends an entry and makes it current.
    void appendEntry(const QString &text);
    // Takes out and deletes the entry at `row`; disables Edit and Remove
    // when no current entry is left.
    void removeEntry(int row);

    // The answer lists of the receive pages. `text(results, separator)`
    // gives an entry's list text: a blank after Add, a tab after Edit.
    template<typename Dialog, typename Results, typename Text>
    void addThroughDialog(QVector<Results> &answers, Text text)
    {
        Dialog dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        const Results results = dialog.getResults();
        answers.append(results);
        appendEntry(text(results, QStringLiteral(" ")));
    }
    template<typename Dialog, typename Results, typename Text>
    void editThroughDialog(QVector<Results> &answers, const QString &title, Text text)
    {
        const int row = m_pList->currentRow();
        QListWidgetItem *item = m_pList->currentItem();
        if (!item || row < 0 || row >= answers.size())
            return;
        Dialog dialog(this);
        dialog.setWindowTitle(title + answers.at(row).displayName);
        dialog.setResults(answers.at(row));
        if (dialog.exec() != QDialog::Accepted)
            return;
        answers[row] = dialog.getResults();
        item->setText(text(answers.at(row), QStringLiteral("\t")));
        item->setSelected(true);
    }
    // The answer goes before its entry, so that the list's signals find
    // answers and rows matching.
    template<typename Results>
    void removeCurrent(QVector<Results> &answers)
    {
        const int row = m_pList->currentRow();
        if (row < 0 || row >= answers.size())
            return;
        answers.remove(row);
        removeEntry(row);
    }
    // `none` without answers, else `some` with the count and one line per
    // answer.
    template<typename Results, typename Text>
    static QString listSummary(const QVector<Results> &answers, const QString &none,
                               const QString &some, Text text)
    {
        if (answers.isEmpty())
            return none;
        QString summary = some.arg(answers.size());
        for (const Results &results : answers)
            summary += QStringLiteral("\t - ") + text(results, QStringLiteral(" ")) + QLatin1Char('\n');
        return summary;
    }

protected slots:
    virtual void addButtonClicked() = 0;
    virtual void editButtonClicked() = 0;
    virtual void removeButtonClicked() = 0;
    virtual void listItemSelected(QListWidgetItem *current, QListWidgetItem *previous);

protected:
    QLabel *m_pIntro;
    QLabel *m_pCaption;
    QListWidget *m_pList;
    QPushButton *m_pAddButton;
    QPushButton *m_pEditButton;
    QPushButton *m_pRemoveButton;
};

namespace WizLayout {
// A label directly above its field, spacing 0 and margin 0.
QVBoxLayout *labeled(QLabel *label, QWidget *field);
// A row of a stretch, OK and Cancel, the two of one width.
QHBoxLayout *okCancelRow(QPushButton *ok, QPushButton *cancel);
// A column of buttons (margin 0, spacing 4) over a stretch.
QVBoxLayout *buttonColumn(const QList<QPushButton *> &buttons);
// Fixes a dialog to its size hint.
void fixToSizeHint(QWidget *dialog);
// Shows the end of a connection test: an information box on success, a
// critical box otherwise, naming `server`.
void showTestResult(bool success, const QString &server);
} // namespace WizLayout

// Lets a check running on a worker thread be cut from the GUI thread: the
// check arms it with the abort of its session while that session lives.
// Any thread may call it.
class ProbeControl
{
public:
    // False when already aborted: the check must not start.
    bool arm(std::function<void()> abortSession);
    void disarm();
    // Aborts the armed session (the lock keeps it alive meanwhile) and
    // every later arm.
    void abort();
    bool isAborted() const;

private:
    mutable QMutex m_mutex; // guards both members; nothing else is taken under it
    std::function<void()> m_abortSession;
    bool m_aborted = false;
};

// Runs one connection check on a worker thread and reports its end with
// done(error) on the thread that made the probe. Deleting the probe aborts
// the check and waits for the worker, which the check's time-outs bound.
class ConnectionProbe : public QObject
{
    Q_OBJECT
public:
    using Check = std::function<bool(ProbeControl &control)>;
    explicit ConnectionProbe(Check check, QObject *parent = nullptr);
    ~ConnectionProbe() override;
    void start();
    bool isRunning() const;

    // Seconds a check waits for a connection and for a silent server.
    static void setTimeouts(int connectSeconds, int idleSeconds);
    static int connectTimeout();
    static int idleTimeout();

signals:
    void done(bool error);

private:
    Check m_check;
    std::shared_ptr<ProbeControl> m_control;
    QThread *m_thread = nullptr; // owned; waited for before deletion
    std::shared_ptr<std::atomic<bool>> m_result;
};

} // namespace Omvika
