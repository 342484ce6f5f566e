#pragma once
#include "proofing/tickets/ticketdefs.h"

// The application's listener on a connection's client container, registered
// by clSOAP::Register with the connection's iConnectionID as context: every
// change the server makes to the container reaches the application's
// callbacks as notices (parameters: 1; ticket created: 4; deleted: 5).
bool GUINotification_setParameter(void *conn, int type, int id, const char *key, PARAM_TYPE pt, const void *value,
                                  int index);
bool GUINotification_setMultipar(void *conn, int type, int id, SETMULTIPAR *batch);
bool GUINotification_OPERATION(void *conn, int type, int id, TICKET_OP op, void *option);
