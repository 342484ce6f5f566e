// The designer service's namespace table (sarocservice_namespaces).
#include "sarocserviceH.h"
#include "sarocservice.nsmap"
