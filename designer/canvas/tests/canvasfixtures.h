/*
 * Builds small flows in memory and answers message boxes, so that canvas tests run without flow
 * files or an operator. A test starts with newFlow() and adds elements and connections to it, both
 * of which go through addObject() as lists of "Name=value" texts. BoxCatcher works beside them and
 * must be alive before the call that opens a box.
 */
#pragma once
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <memory>

// Flows for the canvas tests, built object by object, and a catcher of the
// message boxes the canvas shows.
namespace CanvasFixtures {

// A flow of the id and name with no objects.
inline std::unique_ptr<DVCore::Flow> newFlow(const QString &id, const QString &name)
{
    // The raw pointer goes straight into the unique_ptr, so the caller owns the flow.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(id));
    flow->getHeader().createField(QStringLiteral("Name")).setValue(name);
    return flow;
}

// Adds an object; fields written "Name=value".
inline DVCore::FlowObject addObject(DVCore::Flow &flow, const QString &id,
                                    const QString &objectClass, const QStringList &fields)
{
    // Id and class are put into the XML text unescaped, so they must not hold quotes, "<" or "&".
    DVCore::FlowObject object = flow.createFromXml(
        QStringLiteral("<Object Id=\"%1\" Class=\"%2\"><Fields/></Object>").arg(id, objectClass));
    for (const QString &field : fields) {
        // Splits at the first equals sign, so "Name=a=b" sets the field Name to "a=b". The sign
        // has to be there.
        const int equals = field.indexOf(QLatin1Char('='));
        object.createField(field.left(equals)).setValue(field.mid(equals + 1));
    }
    return object;
}

// The fields in "more" are created after the fixed ones, in the order given.
inline DVCore::FlowObject addElement(DVCore::Flow &flow, const QString &id, const QString &type,
                                     const QString &name, int x, int y,
                                     const QStringList &more = {})
{
    return addObject(flow, id, QStringLiteral("object"),
                     QStringList{QStringLiteral("Type=") + type, QStringLiteral("Name=") + name,
                                 QStringLiteral("Xpos=%1").arg(x),
                                 QStringLiteral("Ypos=%1").arg(y)}
                         + more);
}

inline DVCore::FlowObject addConnection(DVCore::Flow &flow, const QString &id,
                                        const QString &from, const QString &to,
                                        const QStringList &more = {})
{
    return addObject(flow, id, QStringLiteral("connection"),
                     QStringList{QStringLiteral("Type=Move"), QStringLiteral("Sourceobject=") + from,
                                 QStringLiteral("Destobject=") + to}
                         + more);
}

// Answers every message box with OK and records "title|text".
class BoxCatcher
{
public:
    // A modal box runs its own event loop, in which this timer still fires; that is how the box is
    // answered while the caller waits in it.
    BoxCatcher()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Title and text are read before the click closes the box. The box needs an OK button,
            // since the click goes to that one.
            seen.append(box->windowTitle() + QLatin1Char('|') + box->text());
            box->button(QMessageBox::Ok)->click();
        });
        m_timer.start();
    }
    QStringList seen;

private:
    QTimer m_timer;
};

} // namespace CanvasFixtures
