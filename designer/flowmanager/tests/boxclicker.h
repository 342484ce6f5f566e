#pragma once
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

// Answers every message box that opens with the button of text `answer`
// (accepting boxes without one), noting "title|text" of each.
struct BoxClicker
{
    explicit BoxClicker(const QString &answer)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxes.append(box->windowTitle() + QLatin1Char('|') + box->text());
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == answer) {
                    button->click();
                    return;
                }
            }
            box->accept();
        });
        timer.start();
    }
    QTimer timer;
    QStringList boxes;
};
