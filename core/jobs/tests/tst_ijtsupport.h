#pragma once
// Shared set-up of the ticket tests: a private data root with a tickets
// folder, a datasets folder and a counter store that the file manager draws
// prefixes from.
#include "core/files/filemanager.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/metadata/metadatamanager.h"
#include "core/metadata/sxml.h"
#include "tests/support/files.h"
#include "tests/support/temproot.h"
#include <QFile>
#include <QStringList>
#include <memory>

namespace TicketTest {

class Environment
{
public:
    Environment()
    {
        tickets = root.makeFolder(QStringLiteral("tickets"));
        datasets = root.makeFolder(QStringLiteral("datasets"));
        DVCore::IJT::setDir(tickets);
        DVCore::MetadataManager::instance()->setDatasetsFolder(datasets);
        counters.setTicketsFolder(tickets);
        counters.setFileName(root.makeFolder(QStringLiteral("settings"))
                             + QStringLiteral("/CountSettings.xml"));
        DVCore::FileManager::instance()->setCountManager(&counters);
    }
    ~Environment()
    {
        DVCore::FileManager::instance()->setCountManager(nullptr);
        DVCore::MetadataManager::instance()->setDatasetsFolder(QString());
        DVCore::IJT::setDir(QString());
    }
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;

    // Path of a ticket file of the job id.
    QString ticketPath(const QString &jobId) const
    {
        return tickets + QLatin1Char('/') + jobId.at(2) + QLatin1Char('/') + jobId
            + QStringLiteral(".ijt");
    }

    TestSupport::TempRoot root;
    QString tickets;
    QString datasets;
    DVCore::CountManager counters;
};

// A new ticket (owned by the caller) of a job whose file carries the id.
inline DVCore::IJT *newTicket(const QString &jobId, const QString &name = QStringLiteral("report.pdf"))
{
    DVCore::IJT *ticket = DVCore::IJT::createEmptyIJT();
    ticket->setActiveFileName(QStringLiteral("/hot/_") + jobId + QLatin1Char('_') + name);
    return ticket;
}

// Names of the root's child elements in order.
inline QStringList sectionNames(const DVCore::IJT &ticket)
{
    QStringList names;
    const QList<SNode> children = ticket.getDocument()->getDocumentElement().childNodes();
    for (const SNode &child : children)
        names.append(child.localName());
    return names;
}

// Removes the section `name` of the ticket's document.
inline void removeSection(DVCore::IJT &ticket, const QString &name)
{
    SElement root = ticket.getDocument()->getDocumentElement();
    root.removeChild(root.firstChildElement(name));
}

// The ticket's dataset entries as "DatasetName|FileName|Type", in order.
inline QStringList entryTexts(const DVCore::IJT &ticket)
{
    QStringList texts;
    const SNode datasets =
        ticket.getDocument()->getDocumentElement().firstChildElement(QStringLiteral("Datasets"));
    for (const SNode &entry : datasets.childNodes(QStringLiteral("DatasetEntry")))
        texts << entry.attribute(QStringLiteral("DatasetName")) + QLatin1Char('|')
                + entry.attribute(QStringLiteral("FileName")) + QLatin1Char('|')
                + entry.attribute(QStringLiteral("Type"));
    return texts;
}

// The serialised document, for "nothing changed" comparisons.
inline QByteArray serialise(const DVCore::IJT &ticket, const QString &folder)
{
    const QString path = folder + QStringLiteral("/dump.xml");
    QFile::remove(path);
    ticket.getDocument()->save(path);
    return TestSupport::readFile(path);
}

} // namespace TicketTest
