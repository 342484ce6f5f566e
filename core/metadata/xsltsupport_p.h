#pragma once
// Running a style sheet safely, for the library and the server's XSLT
// tool. Includes libxslt: only for .cpp files.
#include "core/karnel_export.h"
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxslt/security.h>
#include <libxslt/xsltInternals.h>

namespace DVCore {
namespace XmlSupport {

// Makes the library's process-wide state safe, once per process, before
// the first style sheet is compiled: restrictive default security
// preferences (xsl:import and xsl:include are checked only against those)
// and a document loader that never reaches the network, whatever options
// the library passes. Every place that compiles or runs a style sheet calls
// it first. Any thread may call it.
KARNEL_EXPORT void ensureXsltSecured();

// Security preferences that forbid network access, writing files and
// creating folders; the caller frees them (xsltFreeSecurityPrefs).
KARNEL_EXPORT xsltSecurityPrefsPtr newRestrictiveXsltPrefs();

// Applies the style sheet to `input` under those preferences, with
// `parseOptions` for the documents the sheet loads and, when given, its
// errors going to `onError` with `errorContext`. Null when the library
// fails, reports an error or is stopped (a refused write or read among
// them). Settings of the process are not touched.
KARNEL_EXPORT xmlDocPtr applyStylesheetRestricted(xsltStylesheetPtr style, xmlDocPtr input,
                                                  int parseOptions,
                                                  xmlGenericErrorFunc onError = nullptr,
                                                  void *errorContext = nullptr);

} // namespace XmlSupport
} // namespace DVCore
