#pragma once
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <functional>

// Steps the wizard tests share: driving the next modal dialog, answering
// message boxes and reading what the wizard wrote into a flow.
namespace WizardTesting {

// Runs `drive` once on the next modal dialog of type T that is shown.
template<typename T>
void onNextDialog(std::function<void(T *)> drive)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, drive] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        drive(dialog);
    });
    timer->start();
}

// Answers every message box with OK, noting "icon|title|text" of each.
struct BoxAnswerer
{
    BoxAnswerer()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            boxes.append(QString::number(int(box->icon())) + QLatin1Char('|') + box->windowTitle()
                         + QLatin1Char('|') + box->text());
            box->accept();
        });
        timer.start();
    }
    QTimer timer;
    QStringList boxes;
};

inline QString field(const DVCore::FlowObject &object, const char *name)
{
    return object.getFieldAsString(QString::fromLatin1(name));
}

inline QString position(const DVCore::FlowObject &object)
{
    return field(object, "Xpos") + QLatin1Char(',') + field(object, "Ypos");
}

// The connections of `type` whose source is `source`.
inline QList<DVCore::FlowObject> connectionsFrom(const DVCore::Flow &flow, const QString &type,
                                                 const QString &source)
{
    QList<DVCore::FlowObject> found;
    for (const DVCore::FlowObject &object : flow.getFlowObjects(type)) {
        if (field(object, "Sourceobject") == source)
            found.append(object);
    }
    return found;
}

} // namespace WizardTesting
