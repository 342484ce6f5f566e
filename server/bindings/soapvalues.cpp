// Writers and readers of the value types that the service bindings share
// (global, declared with the runtime's records in soapenv.h).
//
// Written: a text is its characters from 0x20 to 0x7F and tabs as they are,
// "&", "<" and ">" as entities, carriage return and line feed as "&#xD;" and
// "&#xA;", every other character as a decimal character reference, so an
// answer is pure ASCII; a text ends at its first zero character. A context
// whose output mode has SOAP_C_UTFSTRING (the client service's) writes the
// characters from 0x80 on as UTF-8 instead. An 8-bit text writes each byte
// as the character of that code. Booleans are "true" or "false", integers
// decimal.
//
// Read: a child's xsi:type, when present, must name the value's type; a nil
// or empty child gives the default (empty text, false, 0); a boolean is
// "true", "false", 1 or 0, an integer a decimal number within 32 bits,
// white space around either allowed; anything else is the type fault.
#include "envH.h"
#include <cerrno>
#include <cctype>
#include <initializer_list>
#include <type_traits>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

// The runtime library refers to a global namespace table; every context of
// the program is given its service's own table, so this one stays empty. It
// lives here because every binding pulls this file in.
SOAP_NMAC struct Namespace namespaces[] = {{nullptr, nullptr, nullptr, nullptr}};

namespace {

// Appends the UTF-8 form of a character (a valid code point above 0x7F).
void appendUtf8(std::string &out, unsigned long c)
{
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
}

// Sends the characters of a text (up to its first zero) in the written form.
template <typename Char>
int sendEscaped(struct soap *soap, const Char *text, size_t length)
{
    // An 8-bit text's bytes are the characters of their own codes, which
    // UTF-8 writes as well as wide characters.
    const bool utf8 = (soap->omode & SOAP_C_UTFSTRING) != 0;
    std::string out;
    out.reserve(length + 16);
    for (size_t i = 0; i < length; ++i) {
        const unsigned long c = static_cast<unsigned long>(
            static_cast<typename std::make_unsigned<Char>::type>(text[i]));
        if (c == 0)
            break;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#xD;"; break;
        case '\n': out += "&#xA;"; break;
        case '\t': out += '\t'; break;
        default:
            if (c >= 0x20 && c <= 0x7F) {
                out += static_cast<char>(c);
            } else if (utf8 && c >= 0x80 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF)) {
                appendUtf8(out, c);
            } else {
                out += "&#";
                out += std::to_string(c);
                out += ';';
            }
        }
        if (out.size() >= 4096) {
            if (soap_send_raw(soap, out.data(), out.size()))
                return soap->error;
            out.clear();
        }
    }
    return out.empty() ? SOAP_OK : soap_send_raw(soap, out.data(), out.size());
}

// True when the child's xsi:type is absent or one of `accepted` (QNames;
// ":name" matches the local name in any namespace).
bool typeAccepted(struct soap *soap, std::initializer_list<const char *> accepted)
{
    if (!*soap->type)
        return true;
    for (const char *name : accepted) {
        if (!soap_match_tag(soap, soap->type, name))
            return true;
    }
    return false;
}

// The content with white space removed at both ends.
std::string trimmed(const char *s)
{
    if (!s)
        return std::string();
    const char *begin = s;
    while (*begin && std::strchr(" \t\r\n", *begin))
        ++begin;
    const char *end = begin + std::strlen(begin);
    while (end > begin && std::strchr(" \t\r\n", end[-1]))
        --end;
    return std::string(begin, end);
}

// Values the runtime creates itself (an element read by its id or type) live
// in the context's list of objects and are deleted with it.
template <typename T>
int deleteValue(struct soap *, struct soap_clist *p)
{
    if (p->size < 0)
        delete static_cast<T *>(p->ptr);
    else
        delete[] static_cast<T *>(p->ptr);
    return SOAP_OK;
}

template <typename T, int TypeId>
void *instantiateValue(struct soap *soap, int n, const char *, const char *, size_t *size)
{
    struct soap_clist *cp = soap_link(soap, TypeId, n, deleteValue<T>);
    if (!cp) {
        soap->error = SOAP_EOM;
        return nullptr;
    }
    cp->ptr = n < 0 ? static_cast<void *>(new T()) : static_cast<void *>(new T[n]());
    if (size)
        *size = n < 0 ? sizeof(T) : n * sizeof(T);
    return cp->ptr;
}

// Fills a value that referred to another element once that element is read.
template <typename T>
void copyValue(struct soap *, int, int, void *p, size_t, const void *q, void **)
{
    *static_cast<T *>(p) = *static_cast<const T *>(q);
}

// Reads a simple value element: checks the type, enters the id or follows
// the href, converts the content with `convert` (which gets null for a nil
// or empty element). The common part of the four readers.
template <typename T, int typeId, typename Convert>
T *readValue(struct soap *soap, const char *tag, T *a,
             std::initializer_list<const char *> accepted, Convert convert)
{
    if (soap_element_begin_in(soap, tag, 1, nullptr))
        return nullptr;
    if (!typeAccepted(soap, accepted)) {
        soap->error = SOAP_TYPE;
        return nullptr;
    }
    a = static_cast<T *>(soap_id_enter(soap, soap->id, a, typeId, sizeof(T), nullptr, nullptr,
                                       instantiateValue<T, typeId>, nullptr));
    if (!a)
        return nullptr;
    if (*soap->href == '#') {
        a = static_cast<T *>(soap_id_forward(soap, soap->href, a, 0, typeId, typeId, sizeof(T), 0,
                                             copyValue<T>, nullptr));
    } else if (soap->body && !soap->null) {
        if (!convert(a))
            return nullptr;
    } else {
        *a = T();
    }
    if (soap->body && soap_element_end_in(soap, tag))
        return nullptr;
    return a;
}

} // namespace

// --- wide text ----------------------------------------------------------------------------

const char *soap_xsd__wstring2s(struct soap *soap, std::wstring a)
{
    return soap_wchar2s(soap, a.c_str());
}

int soap_s2xsd__wstring(struct soap *soap, const char *s, std::wstring *a)
{
    wchar_t *t = nullptr;
    if (s && soap_s2wchar(soap, s, &t, 1, 0, -1, nullptr))
        return soap->error;
    a->assign(t ? t : L"");
    return SOAP_OK;
}

int soap_out_xsd__wstring(struct soap *soap, const char *tag, int id, const std::wstring *a,
                          const char *type)
{
    if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, a, SOAP_TYPE_xsd__wstring), type)
        || sendEscaped(soap, a->c_str(), a->size()))
        return soap->error;
    return soap_element_end_out(soap, tag);
}

std::wstring *soap_in_xsd__wstring(struct soap *soap, const char *tag, std::wstring *a,
                                   const char *)
{
    return readValue<std::wstring, SOAP_TYPE_xsd__wstring>(soap, tag, a, {"xsd:wstring"},
                     [soap](std::wstring *value) {
                         const wchar_t *t = soap_wstring_in(soap, 1, 0, -1, nullptr);
                         if (!t)
                             return false;
                         value->assign(t);
                         return true;
                     });
}

// --- 8-bit text ---------------------------------------------------------------------------

const char *soap_xsd__string2s(struct soap *soap, std::string a)
{
    return soap_strdup(soap, a.c_str());
}

int soap_s2xsd__string(struct soap *, const char *s, std::string *a)
{
    a->assign(s ? s : "");
    return SOAP_OK;
}

int soap_out_xsd__string(struct soap *soap, const char *tag, int id, const std::string *a,
                         const char *type)
{
    if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, a, SOAP_TYPE_xsd__string), type)
        || sendEscaped(soap, a->c_str(), a->size()))
        return soap->error;
    return soap_element_end_out(soap, tag);
}

// Each character gives one byte, the low eight bits of its code.
std::string *soap_in_xsd__string(struct soap *soap, const char *tag, std::string *a, const char *)
{
    return readValue<std::string, SOAP_TYPE_xsd__string>(soap, tag, a, {"xsd:string"},
                     [soap](std::string *value) {
                         const wchar_t *t = soap_wstring_in(soap, 1, 0, -1, nullptr);
                         if (!t)
                             return false;
                         value->clear();
                         for (; *t; ++t)
                             value->push_back(static_cast<char>(static_cast<unsigned long>(*t) & 0xFF));
                         return true;
                     });
}

// --- boolean ------------------------------------------------------------------------------

void soap_default_xsd__bool(struct soap *, bool *a)
{
    *a = false;
}

const char *soap_xsd__bool2s(struct soap *, bool n)
{
    return n ? "true" : "false";
}

int soap_s2xsd__bool(struct soap *soap, const char *s, bool *a)
{
    const std::string value = trimmed(s);
    if (value == "true" || value == "1") {
        *a = true;
    } else if (value == "false" || value == "0" || value.empty()) {
        *a = false;
    } else {
        return soap->error = SOAP_TYPE;
    }
    return SOAP_OK;
}

int soap_out_xsd__bool(struct soap *soap, const char *tag, int id, const bool *a, const char *type)
{
    if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, a, SOAP_TYPE_xsd__bool), type)
        || soap_send(soap, soap_xsd__bool2s(soap, *a)))
        return soap->error;
    return soap_element_end_out(soap, tag);
}

bool *soap_in_xsd__bool(struct soap *soap, const char *tag, bool *a, const char *)
{
    return readValue<bool, SOAP_TYPE_xsd__bool>(soap, tag, a, {"xsd:bool", ":boolean"},
                     [soap](bool *value) {
                         return soap_s2xsd__bool(soap, soap_value(soap), value) == SOAP_OK;
                     });
}

// --- integer ------------------------------------------------------------------------------

void soap_default_xsd__int(struct soap *, int *a)
{
    *a = 0;
}

const char *soap_xsd__int2s(struct soap *soap, int n)
{
    return soap_long2s(soap, n);
}

int soap_s2xsd__int(struct soap *soap, const char *s, int *a)
{
    const std::string value = trimmed(s);
    if (value.empty()) {
        *a = 0;
        return SOAP_OK;
    }
    char *end = nullptr;
    errno = 0;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    if (errno || *end || n < INT_MIN || n > INT_MAX
        || !(std::isdigit(static_cast<unsigned char>(value.back()))))
        return soap->error = SOAP_TYPE;
    *a = static_cast<int>(n);
    return SOAP_OK;
}

int soap_out_xsd__int(struct soap *soap, const char *tag, int id, const int *a, const char *type)
{
    if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, a, SOAP_TYPE_xsd__int), type)
        || soap_send(soap, soap_xsd__int2s(soap, *a)))
        return soap->error;
    return soap_element_end_out(soap, tag);
}

int *soap_in_xsd__int(struct soap *soap, const char *tag, int *a, const char *)
{
    return readValue<int, SOAP_TYPE_xsd__int>(soap, tag, a, {"xsd:int", ":int", ":short", ":byte"},
                     [soap](int *value) {
                         return soap_s2xsd__int(soap, soap_value(soap), value) == SOAP_OK;
                     });
}

