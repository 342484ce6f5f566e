#pragma once
#include "server/elements/builtintool.h"

// The built-in tool "XSLTTransform": applies the style sheet of
// "XSLTStylesheet" (evaluated for the job) to an XML job with libxslt and
// passes the result on under the job's name with the extension of
// "FileType".
//
// The job comes from outside: it is parsed without network access, without
// loading external entities or DTDs (references to internal entities are
// expanded, within a bound), and the transformation runs under security
// preferences that forbid network access and writing files or folders. The
// style sheet is configuration and is read as libxslt reads style sheets
// (entities substituted, local DTDs loaded), but never from the network.
// Every setting is made per parse or per transformation: the tool changes
// no process-wide parser setting and never cleans up the libraries' global
// state, which other threads use.
//
// One job at a time (the base's acquire, serialized execution group).
class XsltTransform : public BuiltInTool
{
public:
    XsltTransform();
    ~XsltTransform() override;

    QString getName() override;      // "XSLTTransform"
    QString getShortName() override; // "XSLT transform"

    // 0 with the transformed file as the one product; 2 when the style
    // sheet is missing or fails, the job does not parse or the result can't
    // be made or saved.
    int executeJobImplCustomPart(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                 DVCore::IJTAction action, ToolInfo *info,
                                 DVCore::ILogInterface *log) override;

    // The name of the transformed job: the job's name when `fileType` is
    // empty, else its name without the last suffix, a dot and the type
    // (made a safe part of one name).
    static QString outputName(const QString &jobName, const QString &fileType);

    // Bound of the expansion of internal entity references in one job, in
    // nodes plus characters; a job beyond it does not parse.
    static qint64 entityExpansionLimit();
    static void setEntityExpansionLimit(qint64 limit);
};
