// A Qt plug-in of another interface: the server refuses it as an invalid
// library.
#include <QObject>
#include <QtPlugin>

class NotAnElement : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.example.NotAnElement/1.0")
};

#include "notanelement.moc"
