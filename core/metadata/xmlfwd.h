#pragma once
// The libxml2 types that public headers refer to, declared opaquely so that
// no user of those headers needs the library's headers. The declarations
// match the library's own typedefs.
struct _xmlNode;
struct _xmlAttr;
struct _xmlDoc;
struct _xmlXPathObject;
typedef struct _xmlNode xmlNode;
typedef struct _xmlAttr xmlAttr;
typedef struct _xmlDoc xmlDoc;
typedef struct _xmlXPathObject xmlXPathObject;
