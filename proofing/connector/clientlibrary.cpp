// The client library libPelvarClient.so: the whole connector in one shared
// object, of which only the client API is exported (clientlibrary.map). A
// host program includes "proofing/connector/clientapi.h" and links the
// library; this file checks that the header stands on its own.
#include "proofing/connector/clientapi.h"

static_assert(sizeof(TLogin) == 1800, "the login record a host hands in");
