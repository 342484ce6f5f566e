// The operation bodies of the connector's callback service. Until the
// callback service serves an operation its body answers -1, which the
// runtime sends back as a SOAP fault; the three connection operations are
// refused for good (a proofing server never asks them of a connector).
#include "proofing/connector/soapcontext_p.h"

namespace PelvarSoap {

int nspalendi__register(struct soap *, char *, char *, int, int, int &) { return -1; }
int nspalendi__isalive(struct soap *, int &) { return -1; }
int nspalendi__login(struct soap *, char *, xsd__sLogin, xsd__sLogin &) { return -1; }
int nspalendi__logout(struct soap *, char *, int, int &) { return -1; }
int nspalendi__setmultipar_bs(struct soap *, char *, int, int, xsd__base64Binary *, int &) { return -1; }
int nspalendi__s_op_clear(struct soap *, char *, int, int, int &) { return -1; }
int nspalendi__s_op_set_partial(struct soap *, char *, int, int, SOAP_STRING_ARRAY, int &) { return -1; }
int nspalendi__s_op_del_notif(struct soap *, char *, int, int, int, int &) { return -1; }
int nspalendi__m_op_create_notif(struct soap *, char *, int, int, int, int &) { return -1; }
int nspalendi__m_op_create(struct soap *, char *, int, int, SOAP_STRING_ARRAY, int &) { return -1; }
int nspalendi__m_op_createnext(struct soap *, char *, int, int, int &) { return -1; }
int nspalendi__m_op_delete(struct soap *, char *, int, int, bool, int &) { return -1; }
int nspalendi__m_op_create_clear(struct soap *, char *, int, int, SOAP_STRING_ARRAY, int &) { return -1; }
int nspalendi__lock(struct soap *, char *, int, int, int, int, bool, xsd__sLockResult &) { return -1; }
int nspalendi__clientconnect2(struct soap *, char *, int, bool, SOAP_INT_ARRAY, SOAP_STRING_ARRAY,
                              xsd__sConnectResult &)
{
    return -1;
}
int nspalendi__clientconnect2a(struct soap *, char *, int, bool, SOAP_INT_ARRAY, SOAP_STRING_ARRAY) { return -1; }
int nspalendi__clientconnect2b(struct soap *, char *, bool, xsd__sConnectResultB &) { return -1; }
int nspalendi__clientopenclose(struct soap *, char *, int, int, int, bool, SOAP_STRING_ARRAY, int &) { return -1; }
int nspalendi__getfile(struct soap *, char *, int, char *, nspalendi__getfileResponse &) { return -1; }
int nspalendi__putfile(struct soap *, char *, int, char *, xsd__base64Binary, int &) { return -1; }
int nspalendi__sendjob(struct soap *, char *, xsd__sJobIdentification, int, char *, xsd__base64Binary, int &)
{
    return -1;
}
int nspalendi__sendcommand(struct soap *, char *, char *, xsd__base64Binary, nspalendi__sendcommandResponse &)
{
    return -1;
}
int nspalendi__echo(struct soap *, int &) { return -1; }
int nspalendi__command(struct soap *, char *, xsd__base64Binary, int &) { return -1; }

} // namespace PelvarSoap
