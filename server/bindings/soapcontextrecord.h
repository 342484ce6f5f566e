#pragma once
// A record of our own kept in a gSOAP context through the runtime's plug-in
// mechanism: registered once per context, carried into each copy of the
// context (a connection's copy) and deleted with the context.
#include "stdsoap2.h"

namespace SoapContextRecord {

// `Record` is default constructible and names its plug-in id
// (`static constexpr char kPluginId[]`); `forCopy()` gives what a copy of
// the context starts with (the settings, not the state of one message).
template <typename Record>
Record *of(struct soap *soap)
{
    return static_cast<Record *>(soap_lookup_plugin(soap, Record::kPluginId));
}

namespace detail {

template <typename Record>
int copy(struct soap *, struct soap_plugin *dst, struct soap_plugin *src)
{
    dst->data = new Record(static_cast<const Record *>(src->data)->forCopy());
    return SOAP_OK;
}

template <typename Record>
void destroy(struct soap *, struct soap_plugin *p)
{
    delete static_cast<Record *>(p->data);
    p->data = nullptr;
}

template <typename Record>
int create(struct soap *, struct soap_plugin *p, void *)
{
    p->id = Record::kPluginId;
    p->data = new Record;
    p->fcopy = copy<Record>;
    p->fdelete = destroy<Record>;
    return SOAP_OK;
}

} // namespace detail

// The context's record, registered first when it has none; null when the
// runtime refuses the registration.
template <typename Record>
Record *install(struct soap *soap)
{
    if (Record *record = of<Record>(soap))
        return record;
    if (soap_register_plugin(soap, detail::create<Record>) != SOAP_OK)
        return nullptr;
    return of<Record>(soap);
}

} // namespace SoapContextRecord
