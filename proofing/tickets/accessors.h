#pragma once
#include "proofing/tickets/filenames.h"
#include "proofing/tickets/ticketdefs.h"

#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

// Typed views of the access tables: whole arrays and vectors of one element
// type in one batch, texts into strings, file names in ticket form. They hold
// no state; a STICKET_ACCESS const* is used as a STICKET_READ const* (and an
// MTICKET_ACCESS const* as an MTICKET_READ const*), so every call ends in the
// table's own slots and behaves the same on every form of ticket.

namespace TicketAccess {

// The four slots the typed calls need, over a ticket or over one ticket of a container.
struct TICKET_SLOTS
{
    const STICKET_ACCESS &t;
    bool get(const char *key, PARAM_TYPE type, void *value, int index) const
    {
        return t.GetParameter && t.GetParameter(t.handle, key, type, value, index);
    }
    bool getMulti(GETMULTIPAR *batch) const { return t.GetMultiParameter && t.GetMultiParameter(t.handle, batch); }
    bool set(const char *key, PARAM_TYPE type, const void *value, int index) const
    {
        return t.SetParameter && t.SetParameter(t.handle, key, type, value, index);
    }
    bool setMulti(SETMULTIPAR *batch) const { return t.SetMultiParameter && t.SetMultiParameter(t.handle, batch); }
    bool operation(STICKET_OP code, void *option) const { return t.Operation && t.Operation(t.handle, code, option); }
};

struct CONTAINER_SLOTS
{
    const MTICKET_ACCESS &t;
    int type;
    int id;
    bool get(const char *key, PARAM_TYPE paramType, void *value, int index) const
    {
        return t.GetParameter && t.GetParameter(t.handle, type, id, key, paramType, value, index);
    }
    bool getMulti(GETMULTIPAR *batch) const { return t.GetMultiParameter && t.GetMultiParameter(t.handle, type, id, batch); }
    bool set(const char *key, PARAM_TYPE paramType, const void *value, int index) const
    {
        return t.SetParameter && t.SetParameter(t.handle, type, id, key, paramType, value, index);
    }
    bool setMulti(SETMULTIPAR *batch) const { return t.SetMultiParameter && t.SetMultiParameter(t.handle, type, id, batch); }
    bool operation(STICKET_OP code, void *option) const { return t.Operation && t.Operation(t.handle, type, id, code, option); }
};

template <typename T> struct ELEMENT;
template <> struct ELEMENT<int> { static constexpr PARAM_TYPE type = PARAM_INT; static const void *in(const int &v) { return &v; } };
template <> struct ELEMENT<double> { static constexpr PARAM_TYPE type = PARAM_DOUBLE; static const void *in(const double &v) { return &v; } };
template <> struct ELEMENT<const char *> { static constexpr PARAM_TYPE type = PARAM_STRING; static const void *in(const char *const &v) { return v; } };
template <> struct ELEMENT<void *> { static constexpr PARAM_TYPE type = PARAM_POINTER; static const void *in(void *const &v) { return v; } };

// Reads elements 0 .. count-1 into out; true only when every one was read.
template <typename S, typename T>
bool xGetArrayParameter(const S &slots, const char *key, T *out, unsigned long count)
{
    if (count == 0)
        return false;
    GETMULTIPAR *batch = NewGetMultipar(count, key, ELEMENT<T>::type);
    if (!batch)
        return false;
    for (unsigned long i = 0; i < count; ++i)
        batch[i].value = &out[i];
    bool ok = slots.getMulti(batch);
    for (unsigned long i = 0; i < count; ++i)
        ok = ok && batch[i].result;
    std::free(batch);
    return ok;
}

// Reads every element of the parameter's type; elements of another type are
// dropped. True when at least one was read; the vector is untouched on failure.
template <typename S, typename T>
bool xGetVectorParameter(const S &slots, const char *key, std::vector<T> &out)
{
    int count = 0;
    if (!slots.get(key, PARAM_VECTOR_SIZE, &count, -1) || count <= 0)
        return false;
    std::vector<T> values(static_cast<size_t>(count), T());
    GETMULTIPAR *batch = NewGetMultipar(static_cast<unsigned long>(count), key, ELEMENT<T>::type);
    if (!batch)
        return false;
    for (int i = 0; i < count; ++i)
        batch[i].value = &values[static_cast<size_t>(i)];
    const bool processed = slots.getMulti(batch);
    for (int i = count - 1; i >= 0; --i)
        if (!processed || !batch[i].result)
            values.erase(values.begin() + i);
    std::free(batch);
    if (values.empty())
        return false;
    out.swap(values);
    return true;
}

// Replaces the parameter by exactly these elements (one element: a scalar);
// no elements delete it.
template <typename S, typename T>
bool xSetArrayParameter(const S &slots, const char *key, const T *values, unsigned long count)
{
    if (count == 0) {
        slots.set(key, PARAM_NONE, nullptr, -1);
        return true;
    }
    SETMULTIPAR *batch = NewSetMultipar(count, key, ELEMENT<T>::type);
    if (!batch)
        return false;
    for (unsigned long i = 0; i < count; ++i)
        batch[i].value = ELEMENT<T>::in(values[i]);
    bool ok = slots.setMulti(batch);
    for (unsigned long i = 0; i < count; ++i)
        ok = ok && batch[i].result;
    std::free(batch);
    return ok;
}

template <typename S>
bool xGetArrayParameter(const S &slots, const char *key, bool *out, unsigned long count)
{
    std::vector<int> ints(count, 0);
    if (!xGetArrayParameter(slots, key, ints.data(), count))
        return false;
    for (unsigned long i = 0; i < count; ++i)
        out[i] = ints[i] != 0;
    return true;
}

template <typename S>
bool xGetVectorParameter(const S &slots, const char *key, std::vector<bool> &out)
{
    std::vector<int> ints;
    if (!xGetVectorParameter(slots, key, ints))
        return false;
    out.assign(ints.size(), false);
    for (size_t i = 0; i < ints.size(); ++i)
        out[i] = ints[i] != 0;
    return true;
}

template <typename S>
bool xGetVectorParameter(const S &slots, const char *key, std::vector<std::string> &out)
{
    std::vector<const char *> texts;
    if (!xGetVectorParameter(slots, key, texts))
        return false;
    out.assign(texts.begin(), texts.end());
    return true;
}

template <typename S>
bool xSetArrayParameter(const S &slots, const char *key, const bool *values, unsigned long count)
{
    std::vector<int> ints(count);
    for (unsigned long i = 0; i < count; ++i)
        ints[i] = values[i] ? 1 : 0;
    return xSetArrayParameter(slots, key, ints.data(), count);
}

template <typename S>
bool xSetArrayParameter(const S &slots, const char *key, const std::string *values, unsigned long count)
{
    std::vector<const char *> texts(count);
    for (unsigned long i = 0; i < count; ++i)
        texts[i] = values[i].c_str();
    return xSetArrayParameter(slots, key, texts.data(), count);
}

template <typename S, typename T>
bool xSetVectorParameter(const S &slots, const char *key, const std::vector<T> &values)
{
    if constexpr (std::is_same_v<T, bool>) {
        std::vector<int> ints(values.begin(), values.end());
        return xSetArrayParameter(slots, key, ints.data(), ints.size());
    } else {
        return xSetArrayParameter(slots, key, values.data(), values.size());
    }
}

template <typename S>
bool xGetText(const S &slots, const char *key, std::string &text, int index)
{
    const char *value = nullptr;
    const bool ok = slots.get(key, PARAM_STRING, &value, index) && value;
    if (ok)
        text = value;
    else
        text.clear();
    return ok;
}

template <typename S>
bool xWhoAmI(const S &slots, STICKET_OPTION_WHOAMI &who)
{
    if (slots.operation(STICKET_OP_WHOAMI, &who))
        return true;
    who = STICKET_OPTION_WHOAMI{nullptr, -1, -1};
    return false;
}

template <typename S>
bool xGetFilenameParameter(const S &slots, const char *key, std::string &name, int index)
{
    const bool ok = xGetText(slots, key, name, index);
    name = ok ? FilenameFromTicket_C(name) : std::string();
    return ok;
}

template <typename S>
bool xGetFilenameVector(const S &slots, const char *key, std::vector<std::string> &names)
{
    names.clear();
    std::vector<std::string> texts;
    if (!xGetVectorParameter(slots, key, texts))
        return false;
    FilenamesToTicket(names, texts);
    return true;
}

template <typename S>
bool xSetFilenameVector(const S &slots, const char *key, const std::vector<std::string> &names)
{
    std::vector<std::string> converted;
    FilenamesToTicket(converted, names);
    return xSetVectorParameter(slots, key, converted);
}

} // namespace TicketAccess

struct STICKET_READ : STICKET_ACCESS
{
    TicketAccess::TICKET_SLOTS slots() const { return {*this}; }
    bool WhoAmI(STICKET_OPTION_WHOAMI &who) const { return TicketAccess::xWhoAmI(slots(), who); }
    bool GetParameter(const char *key, std::string &text, int index = -1) const { return TicketAccess::xGetText(slots(), key, text, index); }
    template <typename T>
    bool GetArrayParameter(const char *key, T *out, unsigned long count) const { return TicketAccess::xGetArrayParameter(slots(), key, out, count); }
    template <typename T>
    bool GetVectorParameter(const char *key, std::vector<T> &out) const { return TicketAccess::xGetVectorParameter(slots(), key, out); }
    bool GetFilenameParameterChk_C(const char *key, std::string &name, int index = -1) const { return TicketAccess::xGetFilenameParameter(slots(), key, name, index); }
    bool GetFilenameVectorParameter_C(const char *key, std::vector<std::string> &names) const { return TicketAccess::xGetFilenameVector(slots(), key, names); }
};

struct STICKET_MODIFY : STICKET_READ
{
    template <typename T>
    bool SetArrayParameter(const char *key, const T *values, unsigned long count) const { return TicketAccess::xSetArrayParameter(slots(), key, values, count); }
    template <typename T>
    bool SetVectorParameter(const char *key, const std::vector<T> &values) const { return TicketAccess::xSetVectorParameter(slots(), key, values); }
    bool SetFilenameVectorParameter(const char *key, const std::vector<std::string> &names) const { return TicketAccess::xSetFilenameVector(slots(), key, names); }
};

struct MTICKET_READ : MTICKET_ACCESS
{
    TicketAccess::CONTAINER_SLOTS slots(int type, int id) const { return {*this, type, id}; }
    bool WhoAmI(int type, int id, STICKET_OPTION_WHOAMI &who) const { return TicketAccess::xWhoAmI(slots(type, id), who); }
    bool GetParameter(int type, int id, const char *key, std::string &text, int index = -1) const { return TicketAccess::xGetText(slots(type, id), key, text, index); }
    template <typename T>
    bool GetArrayParameter(int type, int id, const char *key, T *out, unsigned long count) const { return TicketAccess::xGetArrayParameter(slots(type, id), key, out, count); }
    template <typename T>
    bool GetVectorParameter(int type, int id, const char *key, std::vector<T> &out) const { return TicketAccess::xGetVectorParameter(slots(type, id), key, out); }
    bool GetFilenameParameterChk_C(int type, int id, const char *key, std::string &name, int index = -1) const { return TicketAccess::xGetFilenameParameter(slots(type, id), key, name, index); }
    bool GetFilenameVectorParameter_C(int type, int id, const char *key, std::vector<std::string> &names) const { return TicketAccess::xGetFilenameVector(slots(type, id), key, names); }
    // The ids of a type in the container's walk order; true when any.
    bool GetTickets(int type, std::vector<int> &ids) const;
};

struct MTICKET_MODIFY : MTICKET_READ
{
    template <typename T>
    bool SetArrayParameter(int type, int id, const char *key, const T *values, unsigned long count) const { return TicketAccess::xSetArrayParameter(slots(type, id), key, values, count); }
    template <typename T>
    bool SetVectorParameter(int type, int id, const char *key, const std::vector<T> &values) const { return TicketAccess::xSetVectorParameter(slots(type, id), key, values); }
    bool SetFilenameVectorParameter(int type, int id, const char *key, const std::vector<std::string> &names) const { return TicketAccess::xSetFilenameVector(slots(type, id), key, names); }
};

struct MTICKET_ADMIN : MTICKET_MODIFY
{
    const STICKET_ACCESS *CreateOrOpenTicket(int type, int id, const char *const *partialKeys) const;
};

inline const STICKET_MODIFY *Modify(const STICKET_ACCESS *table) { return static_cast<const STICKET_MODIFY *>(table); }
inline const MTICKET_ADMIN *Admin(const MTICKET_ACCESS *table) { return static_cast<const MTICKET_ADMIN *>(table); }
