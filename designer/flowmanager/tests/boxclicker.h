#pragma once
#include "tests/support/screenshots.h"
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

// Answers every message box that opens with the button of text `answer`
// (accepting boxes without one), noting "title|text" of each. With a
// `shotPrefix` each window is saved as a screenshot first ("<prefix>1",
// "<prefix>2", ...); `otherWindow`, when given, answers a modal window
// that is no message box.
struct BoxClicker
{
    explicit BoxClicker(const QString &answer, const QString &shotPrefix = QString(),
                        std::function<void(QWidget *)> otherWindow = {})
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, answer, shotPrefix, otherWindow] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (!shotPrefix.isEmpty() && modal != shot) {
                shot = modal;
                TestSupport::saveScreenshot(modal, shotPrefix + QString::number(++shots));
            }
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box) {
                if (otherWindow)
                    otherWindow(modal);
                return;
            }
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
    QPointer<QWidget> shot; // the window last saved
    int shots = 0;
};
