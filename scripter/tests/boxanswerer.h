#pragma once
#include "tests/support/screenshots.h"
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

// Answers the modal message boxes that appear while it lives with one
// button, and keeps what they said; with `screenshot`, each box is saved as
// a picture of that name (and its number) first.
class BoxAnswerer
{
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer, const QString &screenshot = QString())
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer, screenshot] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (!screenshot.isEmpty())
                TestSupport::saveScreenshot(box, screenshot + QLatin1Char('-') + QString::number(m_titles.size() + 1));
            m_titles << box->windowTitle();
            m_texts << box->text();
            if (QAbstractButton *button = box->button(answer))
                button->click();
            else
                box->reject();
        });
        m_timer.start(10);
    }
    QStringList titles() const { return m_titles; }
    QStringList texts() const { return m_texts; }
    // Forgets the first box answered.
    void dropFirst()
    {
        m_titles.removeFirst();
        m_texts.removeFirst();
    }

private:
    QTimer m_timer;
    QStringList m_titles;
    QStringList m_texts;
};
