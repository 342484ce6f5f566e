// The job-ticket service spoken with the proofing server, in both
// directions. soapcpp2 generates the bindings from this file at build time:
// the connector under one prefix and C++ namespace, the test tree's stand-in
// server under another, so both link into one program.
//
// Wire form kept by these declarations, the fix-up of the generated code
// (FixWireForm.cmake) and the context modes set in soapcontext.cpp: literal style (no encodingStyle, values in place), the
// request element under its local name with the service namespace as
// default namespace, children unqualified each with an xsi:type, strings as
// Latin-1 with numeric references above 127, no keep-alive, no chunking.
//
// The service namespace URI below is the one constant both sides use; the
// build reads it from here for the runtime namespace table and the tests.

//gsoap nspalendi service name: pelvar
//gsoap nspalendi service style: document
//gsoap nspalendi service encoding: literal
//gsoap nspalendi service namespace: urn:lomvard:proofing:tickets
//gsoap nspalendi schema namespace: urn:lomvard:proofing:tickets
//gsoap nspalendi schema elementForm: unqualified
//gsoap nspalendi schema attributeForm: unqualified

typedef int xsd__int;
typedef bool xsd__boolean;
typedef char *xsd__string;
typedef float xsd__float;
typedef double xsd__double;
typedef char *xsd__anyURI;

class xsd__base64Binary
{
public:
    unsigned char *__ptr;
    int __size;
    char *id;
    char *type;
    char *options;
};

class SOAP_INT_ARRAY
{
public:
    xsd__int *__ptr;
    int __size;
};

class SOAP_STRING_ARRAY
{
public:
    xsd__string *__ptr;
    int __size;
};

class xsd__sLogin
{
public:
    xsd__string cUserName;
    xsd__string cUserPassword;
    xsd__int iUserID;
    xsd__int iAccessLevel;
};

class xsd__sJobIdentification
{
public:
    xsd__string cUserName;
    xsd__string cUserPassword;
    xsd__int iUserID;
    xsd__string cWorkflowName;
    xsd__int iWorkflowID;
    xsd__int iMultiFileMagic;
    xsd__int iTicketID;
};

class xsd__sLockResult
{
public:
    xsd__boolean bSuccess;
    xsd__int iOwner;
};

class xsd__sConnectResult
{
public:
    xsd__boolean bSuccess;
    xsd__int iNotificationID;
};

class xsd__sConnectResultB
{
public:
    xsd__int iProgress;
    xsd__int iNotificationID;
};

// The operations in dispatch order.
int nspalendi__register(xsd__string cpName, xsd__string cpIpAddress, xsd__int iPort, xsd__int iFlag, xsd__int &result);
int nspalendi__isalive(xsd__int &result);
int nspalendi__login(xsd__string cRemoteEndpoint, xsd__sLogin Login, xsd__sLogin &result);
int nspalendi__logout(xsd__string cRemoteEndpoint, xsd__int iUserid, xsd__int &result);
int nspalendi__setmultipar_bs(xsd__string cRemoteEndpoint, xsd__int iTicketType, xsd__int iTicketId,
                              xsd__base64Binary *data, xsd__int &result);
int nspalendi__s_op_clear(xsd__string cRemoteEndpoint, xsd__int iTicketType, xsd__int iTicketId, xsd__int &result);
int nspalendi__s_op_set_partial(xsd__string cRemoteEndpoint, xsd__int iTicketType, xsd__int iTicketId,
                                SOAP_STRING_ARRAY ssaPartialTable, xsd__int &result);
int nspalendi__s_op_del_notif(xsd__string cRemoteEndpoint, xsd__int iTicketType, xsd__int iTicketId, xsd__int hop,
                              xsd__int &result);
int nspalendi__m_op_create_notif(xsd__string cRemoteEndpoint, xsd__int iTicketType, xsd__int iTicketId,
                                 xsd__int hop, xsd__int &result);
int nspalendi__m_op_create(xsd__string cRemoteEndpoint, xsd__int iTicketType, xsd__int iTicketId,
                           SOAP_STRING_ARRAY ssaPartialTable, xsd__int &result);
int nspalendi__m_op_createnext(xsd__string cRemoteEndpoint, xsd__int iTicketType, xsd__int iTicketId,
                               xsd__int &result);
int nspalendi__m_op_delete(xsd__string cRemoteEndpoint, xsd__int iTicketType, xsd__int iTicketId,
                           xsd__boolean force, xsd__int &result);
int nspalendi__m_op_create_clear(xsd__string cRemoteEndpoint, xsd__int iTicketType, xsd__int iTicketId,
                                 SOAP_STRING_ARRAY ssaPartialTable, xsd__int &result);
int nspalendi__lock(xsd__string cRemoteEndpoint, xsd__int iTicketType, xsd__int iTicketId, xsd__int iLockId,
                    xsd__int iOwner, xsd__boolean bLock, xsd__sLockResult &result);
int nspalendi__clientconnect2(xsd__string cRemoteEndpoint, xsd__int iNotificationID, xsd__boolean bContainerSpecified,
                              SOAP_INT_ARRAY siaDefaultEnable, SOAP_STRING_ARRAY ssaPartialTable,
                              xsd__sConnectResult &result);
int nspalendi__clientconnect2a(xsd__string cRemoteEndpoint, xsd__int iNotificationID, xsd__boolean bContainerSpecified,
                               SOAP_INT_ARRAY siaDefaultEnable, SOAP_STRING_ARRAY ssaPartialTable, void);
int nspalendi__clientconnect2b(xsd__string cRemoteEndpoint, xsd__boolean bTestOnly, xsd__sConnectResultB &result);
int nspalendi__clientopenclose(xsd__string cRemoteEndpoint, xsd__int iTicketType, xsd__int iTicketId,
                               xsd__int iNotificationID, xsd__boolean bEnable, SOAP_STRING_ARRAY ssaPartialTable,
                               xsd__int &result);
int nspalendi__getfile(xsd__string cRemoteEndpoint, xsd__int iFiletype, xsd__string cFilename,
                       struct nspalendi__getfileResponse { xsd__base64Binary data; } &response);
int nspalendi__putfile(xsd__string cRemoteEndpoint, xsd__int iFiletype, xsd__string cFilename,
                       xsd__base64Binary data, xsd__int &result);
int nspalendi__sendjob(xsd__string cRemoteEndpoint, xsd__sJobIdentification sJobIdent, xsd__int iFiletype,
                       xsd__string cFilename, xsd__base64Binary data, xsd__int &result);
int nspalendi__sendcommand(xsd__string cRemoteEndpoint, xsd__string cCommand, xsd__base64Binary data,
                           struct nspalendi__sendcommandResponse { xsd__base64Binary result; } &response);
int nspalendi__echo(xsd__int &result);
int nspalendi__command(xsd__string cCommand, xsd__base64Binary data, xsd__int &result);
