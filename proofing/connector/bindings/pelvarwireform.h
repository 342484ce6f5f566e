#pragma once
// Included by the generated bindings (see FixWireForm.cmake): the wire form
// of the job-ticket service that the runtime's own modes do not give.
#include <cstdio>
#include <cstring>
#include <stdsoap2.h>

// The message element of a call or an answer goes out under its local name
// with its namespace as the default namespace ("login" with
// xmlns="<service URI>"); its children stay unqualified, as they are. Sets
// the xmlns attribute for the next element written and returns the local
// name; a name whose prefix is not in the table goes out as it is.
inline const char *pelvar_default_ns(struct soap *soap, const char *qualified)
{
    const char *colon = std::strchr(qualified, ':');
    if (!colon || !soap->local_namespaces)
        return qualified;
    const size_t length = static_cast<size_t>(colon - qualified);
    for (const struct Namespace *ns = soap->local_namespaces; ns->id; ++ns) {
        if (std::strlen(ns->id) == length && std::strncmp(ns->id, qualified, length) == 0) {
            const char *uri = ns->out ? ns->out : ns->ns;
            if (!uri || soap_set_attr(soap, "xmlns", uri, 1))
                return qualified;
            return colon + 1;
        }
    }
    return qualified;
}

// A string value as the service writes it: the bytes taken as Latin-1, "&",
// "<" and ">" escaped, a carriage return as "&#xD;", every byte of 128 or
// more as a decimal character reference. A null string goes to the
// runtime, which leaves it out.
inline int pelvar_outstring(struct soap *soap, const char *tag, int id, char *const *p, const char *type, int n)
{
    if (!p || !*p)
        return soap_outstring(soap, tag, id, p, type, n);
    if (soap_element_begin_out(soap, tag, id, type))
        return soap->error;
    const unsigned char *text = reinterpret_cast<const unsigned char *>(*p);
    const unsigned char *run = text;
    for (const unsigned char *s = text;; ++s) {
        const unsigned c = *s;
        const bool special = c == '&' || c == '<' || c == '>' || c == '\r' || c >= 0x80;
        if (!c || special) {
            if (s > run && soap_send_raw(soap, reinterpret_cast<const char *>(run), static_cast<size_t>(s - run)))
                return soap->error;
            run = s + 1;
        }
        if (!c)
            break;
        if (!special)
            continue;
        char reference[12];
        switch (c) {
        case '&': std::strcpy(reference, "&amp;"); break;
        case '<': std::strcpy(reference, "&lt;"); break;
        case '>': std::strcpy(reference, "&gt;"); break;
        case '\r': std::strcpy(reference, "&#xD;"); break;
        default: std::snprintf(reference, sizeof reference, "&#%u;", c); break;
        }
        if (soap_send(soap, reference))
            return soap->error;
    }
    return soap_element_end_out(soap, tag);
}
