#pragma once
// The client faults the operation bodies of both services answer with when
// they refuse a call, each with a text that says what went wrong. The fault
// code is the one the runtime's own validation faults always had (SOAP 1.1
// "SOAP-ENV:Client", SOAP 1.2 "SOAP-ENV:Sender"; gSOAP clients get
// SOAP_CLI_FAULT), so clients that test the code see no change. For the
// bodies only.
#include "stdsoap2.h"
#include <QString>

namespace BodyFaults {

inline int refused(struct soap *soap, const QString &text)
{
    return soap_sender_fault(soap, soap_strdup(soap, text.toUtf8().constData()), nullptr);
}

inline int credentialsRefused(struct soap *soap)
{
    return refused(soap, QStringLiteral("The user name or password is not accepted"));
}

} // namespace BodyFaults
