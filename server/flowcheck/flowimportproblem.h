#pragma once
#include <QList>
#include <QString>
#include <QStringList>

// One finding about a flow being imported. `kind` is "Abort", "Fatal",
// "Alert" or "Info"; only "Abort" stops the import, the others are
// reported beside the submitted flow. `message` is already localized and
// filled in; the ids and the field name may be empty.
struct ProblemDescription
{
    ProblemDescription() = default;
    ProblemDescription(const QString &kind, const QString &message, const QString &flowId,
                       const QString &objectId, const QString &fieldName);
    ProblemDescription(const QString &kind, const QString &message);

    QString kind;
    QString message;
    QString flowId;
    QString objectId;
    QString fieldName;
};

namespace FlowImportText {

// The finding kinds.
extern const QString Abort;
extern const QString Fatal;
extern const QString Alert;
extern const QString Info;

// The English text localized in the context "Logging", then its "%1",
// "%2", ... replaced by the arguments in one pass (an argument that holds
// "%2" stays as it is).
QString finding(const QString &text, const QStringList &arguments = QStringList());
// The argument of a log text with "%11", "%12", ...: the items with their
// commas replaced by underscores, joined by commas.
QString logArgument(const QStringList &items);

// The result document of an import: `submitAnswer` when it parses and its
// root is "Data", otherwise a new "Data" root; one element per finding, in
// order, named after its kind, with "Success" = "false", "Message" and the
// non-empty "FlowId", "ObjectId", "FieldName". Indented by 4.
QString resultXml(const QList<ProblemDescription> &problems, const QString &submitAnswer);

} // namespace FlowImportText
