#include "proofing/tickets/binstream.h"
#include "proofing/tickets/mathlib.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const char kSignature[] = "STICKET_1";
const size_t kSignatureLength = 9;
const char kMSignature[] = "MTICKET_1";
const size_t kMSignatureLength = 9;
const char kPartialSignature[] = "TICKET_PARTIAL_1";

const unsigned long kTagMax = 134217727UL;     // 27 bits
const unsigned long kSharedMax = 1073741823UL; // 30 bits

void appendBE(std::string &out, unsigned long long value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

unsigned long long readBE(const unsigned char *p, int bytes)
{
    unsigned long long value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

bool isStreamOperation(TICKET_OP op)
{
    switch (op) {
    case STICKET_OP_CLEAR:
    case STICKET_OP_SET_PARTIAL:
    case STICKET_OP_DEL_NOTIF:
    case TICKET_OP_SET_MULTIPAR:
    case MTICKET_OP_CREATE_CLEAR:
    case MTICKET_OP_DELETE:
    case MTICKET_OP_CREATE_NOTIF:
        return true;
    default:
        return false;
    }
}

} // namespace

// --------------------------------------------------------------------------- writing

STICKET_BINSTREAM::WRITE::WRITE(unsigned long reserve) : m_lastKey(kSignature)
{
    if (reserve)
        m_out.reserve(reserve);
}

void STICKET_BINSTREAM::WRITE::putBytes(const char *data, size_t length)
{
    if (length)
        m_out.append(data, length);
}

void STICKET_BINSTREAM::WRITE::PutTag(unsigned type, unsigned long length)
{
    if (length > kTagMax)
        throw "Tag size overflow";
    if (length < 16) {
        m_out.push_back(static_cast<char>(type | length));
    } else if (length < 2048) {
        m_out.push_back(static_cast<char>(type | 0x10 | (length >> 8)));
        m_out.push_back(static_cast<char>(length & 0xFF));
    } else {
        m_out.push_back(static_cast<char>(type | 0x18 | (length >> 24)));
        appendBE(m_out, length & 0xFFFFFF, 3);
    }
}

void STICKET_BINSTREAM::WRITE::PutKeyOpt(unsigned long count, const char *suffix)
{
    if (count > kSharedMax)
        throw "Key same overflow";
    const size_t suffixLength = std::strlen(suffix);
    const int countBytes = count < 128 ? 1 : count < 16384 ? 2 : 4;
    PutTag(REC_KEY_SHARED, countBytes + suffixLength);
    if (countBytes == 1)
        appendBE(m_out, count, 1);
    else if (countBytes == 2)
        appendBE(m_out, 0x8000UL | count, 2);
    else
        appendBE(m_out, 0xC0000000UL | count, 4);
    putBytes(suffix, suffixLength);
}

void STICKET_BINSTREAM::WRITE::PutUShort(unsigned value)
{
    appendBE(m_out, value & 0xFFFF, 2);
}

void STICKET_BINSTREAM::WRITE::PutUnsigned(unsigned value)
{
    appendBE(m_out, value, 4);
}

void STICKET_BINSTREAM::WRITE::PutTInteger(int value)
{
    if (value == 0) {
        PutTag(REC_NUMBER, 0);
    } else if (value >= -128 && value <= 127) {
        PutTag(REC_NUMBER, 1);
        appendBE(m_out, static_cast<unsigned char>(value), 1);
    } else if (value >= -32768 && value <= 32767) {
        PutTag(REC_NUMBER, 2);
        PutUShort(static_cast<unsigned>(value));
    } else {
        PutTag(REC_NUMBER, 4);
        PutUnsigned(static_cast<unsigned>(value));
    }
}

void STICKET_BINSTREAM::WRITE::PutTDouble(const double &value)
{
    unsigned long long bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutTag(REC_NUMBER, 8);
    appendBE(m_out, bits, 8);
}

void STICKET_BINSTREAM::WRITE::PutTFloat(const float &value)
{
    unsigned bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutTag(REC_NUMBER, 5);
    m_out.push_back(static_cast<char>(0x69));
    appendBE(m_out, bits, 4);
}

void STICKET_BINSTREAM::WRITE::PutOptimizedTDouble(const double &value)
{
    if (MathLib::IsNotANumber(value)) {
        PutTDouble(MathLib::NOT_A_DOUBLE_NUMBER);
        return;
    }
    // The range tests keep the narrowing conversions defined.
    if (value >= -2147483648.0 && value <= 2147483647.0) {
        const int asInt = static_cast<int>(value);
        if (static_cast<double>(asInt) == value) {
            PutTInteger(asInt);
            return;
        }
    }
    if (std::fabs(value) <= FLT_MAX) {
        const float asFloat = static_cast<float>(value);
        if (static_cast<double>(asFloat) == value) {
            PutTFloat(asFloat);
            return;
        }
    }
    PutTDouble(value);
}

void STICKET_BINSTREAM::WRITE::PutString(unsigned type, const char *text)
{
    const size_t length = std::strlen(text);
    PutTag(type, length);
    putBytes(text, length);
}

void STICKET_BINSTREAM::WRITE::PutTBinString(const BIN_STRING &value)
{
    const size_t length = value.data && value.length > 0 ? static_cast<size_t>(value.length) : 0;
    PutTag(REC_BINARY, length);
    putBytes(value.data, length);
}

bool STICKET_BINSTREAM::WRITE::SetParameter(const char *key, PARAM_TYPE type, const void *value, int index)
{
    if (m_failed || !key || !Valid(type, value))
        return false;
    try {
        if (m_notStarted) {
            PutString(REC_KEY, kSignature);
            m_notStarted = false;
        }
        if (m_lastKey != key) {
            if (key[0] != '\0' && key[0] == m_lastKey[0]) {
                size_t common = 0;
                while (key[common] != '\0' && common < m_lastKey.size() && key[common] == m_lastKey[common])
                    ++common;
                PutKeyOpt(common, key + common);
            } else {
                PutString(REC_KEY, key);
            }
            m_lastKey = key;
        }
        if (index != m_nextIndex) {
            if (index < -2)
                throw "Tag size overflow";
            PutTag(REC_INDEX, static_cast<unsigned long>(index) + 2);
            m_nextIndex = index;
        }
        switch (type) {
        case PARAM_NONE:
            PutTag(REC_DELETE, 0);
            break;
        case PARAM_INT:
            PutTInteger(*static_cast<const int *>(value));
            break;
        case PARAM_DOUBLE:
            PutOptimizedTDouble(*static_cast<const double *>(value));
            break;
        case PARAM_STRING:
            PutString(REC_STRING, static_cast<const char *>(value));
            break;
        case PARAM_BINSTR:
            PutTBinString(*static_cast<const BIN_STRING *>(value));
            break;
        case PARAM_LONGLONG: {
            const long long v = *static_cast<const long long *>(value);
            if (v >= INT_MIN && v <= INT_MAX)
                PutTInteger(static_cast<int>(v));
            else
                PutTDouble(static_cast<double>(v));
            break;
        }
        default:
            break;
        }
        if (m_nextIndex >= 0)
            ++m_nextIndex;
        return true;
    } catch (...) {
        m_failed = true;
        return false;
    }
}

void STICKET_BINSTREAM::WRITE::SetMultiParameter(SETMULTIPAR *batch)
{
    if (!batch)
        return;
    for (SETMULTIPAR *e = batch; e->key; ++e)
        e->result = SetParameter(e->key, e->type, e->value, e->index);
}

bool STICKET_BINSTREAM::WRITE::SetParameter(STICKET *writer, const char *key, PARAM_TYPE type, const void *value,
                                            int index)
{
    return writer && reinterpret_cast<WRITE *>(writer)->SetParameter(key, type, value, index);
}

bool STICKET_BINSTREAM::WRITE::SetMultiParameter(STICKET *writer, SETMULTIPAR *batch)
{
    if (!writer || !batch || !batch->key)
        return false;
    bool last = false;
    for (SETMULTIPAR *e = batch; e->key; ++e)
        last = e->result = reinterpret_cast<WRITE *>(writer)->SetParameter(e->key, e->type, e->value, e->index);
    return last;
}

bool STICKET_BINSTREAM::WRITE::ToFile(const char *path) const
{
    if (!path)
        return false;
    FILE *file = std::fopen(path, "wb");
    if (!file)
        return false;
    const size_t written = m_out.empty() ? 0 : std::fwrite(m_out.data(), 1, m_out.size(), file);
    const bool closed = std::fclose(file) == 0;
    return closed && written == m_out.size();
}

bool STICKET_BINSTREAM::Valid(PARAM_TYPE type, const void *value)
{
    switch (type) {
    case PARAM_NONE:
        return true;
    case PARAM_INT:
    case PARAM_DOUBLE:
    case PARAM_STRING:
    case PARAM_BINSTR:
        return value != nullptr;
    case PARAM_LONGLONG:
        // The stream has no 64-bit record: a value travels as a number,
        // which holds it exactly up to 2^53; a larger one is refused.
        return value != nullptr && *static_cast<const long long *>(value) >= -(1LL << 53)
            && *static_cast<const long long *>(value) <= (1LL << 53);
    default:
        return false;
    }
}

bool STICKET_BINSTREAM::ExportAction(void *writer, const char *key, PARAM_TYPE type, const void *value, int index)
{
    auto *w = static_cast<WRITE *>(writer);
    w->SetParameter(key, type, value, index);
    return !w->Failed();
}

unsigned long STICKET_BINSTREAM::Write(std::string &out, const STICKET_ACCESS *ticket, unsigned long reserve)
{
    if (!ticket || !ticket->WalkParameter)
        return out.size();
    try {
        WRITE writer(reserve);
        ticket->WalkParameter(ticket->handle, &ExportAction, &writer, "", WALK_ALL);
        if (!writer.Failed())
            out.swap(writer.Output());
    } catch (...) {
    }
    return out.size();
}

bool STICKET_BINSTREAM::Write(const char *path, const STICKET_ACCESS *ticket, unsigned long reserve)
{
    if (!ticket || !ticket->WalkParameter)
        return false;
    try {
        WRITE writer(reserve);
        ticket->WalkParameter(ticket->handle, &ExportAction, &writer, "", WALK_ALL);
        return !writer.Failed() && writer.ToFile(path);
    } catch (...) {
        return false;
    }
}

unsigned long STICKET_BINSTREAM::Write(std::string &out, SETMULTIPAR *batch, unsigned long reserve)
{
    try {
        WRITE writer(reserve);
        writer.SetMultiParameter(batch);
        if (!writer.Failed())
            out.swap(writer.Output());
    } catch (...) {
    }
    return out.size();
}

bool STICKET_BINSTREAM::Write(const char *path, SETMULTIPAR *batch, unsigned long reserve)
{
    try {
        WRITE writer(reserve);
        writer.SetMultiParameter(batch);
        return !writer.Failed() && writer.ToFile(path);
    } catch (...) {
        return false;
    }
}

// --------------------------------------------------------------------------- reading

STICKET_BINSTREAM::IMPORT_INTERN::IMPORT_INTERN(const void *data, unsigned long length)
    : m_pos(static_cast<const unsigned char *>(data)), m_remaining(data ? length : 0)
{
}

const unsigned char *STICKET_BINSTREAM::IMPORT_INTERN::take(unsigned long count)
{
    if (count > m_remaining)
        throw "Unexpected EOF";
    const unsigned char *at = m_pos;
    m_pos += count;
    m_remaining -= count;
    return at;
}

unsigned STICKET_BINSTREAM::IMPORT_INTERN::GetTag(unsigned long &length)
{
    const unsigned char first = *take(1);
    if (!(first & 0x10))
        length = first & 0x0F;
    else if (!(first & 0x08))
        length = ((first & 0x07UL) << 8) | *take(1);
    else
        length = ((first & 0x07UL) << 24) | static_cast<unsigned long>(readBE(take(3), 3));
    return first & 0xE0;
}

void STICKET_BINSTREAM::IMPORT_INTERN::GetKeyOpt(std::string &key, unsigned long length, bool shared)
{
    if (!shared) {
        const unsigned char *bytes = take(length);
        key.assign(reinterpret_cast<const char *>(bytes), length);
        m_previousKey = key;
        return;
    }
    if (length == 0)
        throw "Unexpected EOT 1";
    const unsigned char *record = take(length);
    unsigned long count;
    unsigned long used;
    if (!(record[0] & 0x80)) {
        count = record[0];
        used = 1;
    } else if (!(record[0] & 0x40)) {
        if (length < 2)
            throw "Unexpected EOT 2";
        count = static_cast<unsigned long>(readBE(record, 2)) & 0x7FFF;
        used = 2;
    } else {
        if (length < 4)
            throw "Unexpected EOT 4";
        count = static_cast<unsigned long>(readBE(record, 4)) & 0x3FFFFFFF;
        used = 4;
    }
    std::string next = m_previousKey.substr(0, std::min<size_t>(count, m_previousKey.size()));
    next.append(reinterpret_cast<const char *>(record + used), length - used);
    key = next;
    m_previousKey = next;
}

void STICKET_BINSTREAM::IMPORT_INTERN::GetString(std::string &value, unsigned long length)
{
    const unsigned char *bytes = take(length);
    value.assign(reinterpret_cast<const char *>(bytes), length);
}

void STICKET_BINSTREAM::IMPORT_INTERN::GetShort(short &value)
{
    value = static_cast<short>(readBE(take(2), 2));
}

void STICKET_BINSTREAM::IMPORT_INTERN::GetInt(int &value)
{
    value = static_cast<int>(static_cast<unsigned>(readBE(take(4), 4)));
}

void STICKET_BINSTREAM::IMPORT_INTERN::GetFloat(double &value)
{
    const unsigned char *bytes = take(5);
    const unsigned bits = static_cast<unsigned>(readBE(bytes + 1, 4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    value = MathLib::IsNotANumber(f) ? MathLib::NOT_A_DOUBLE_NUMBER : static_cast<double>(f);
}

void STICKET_BINSTREAM::IMPORT_INTERN::GetDouble(double &value)
{
    const unsigned long long bits = readBE(take(8), 8);
    std::memcpy(&value, &bits, sizeof value);
    if (MathLib::IsNotANumber(value))
        value = MathLib::NOT_A_DOUBLE_NUMBER;
}

void STICKET_BINSTREAM::Decode(SETMULTIPAR_LIST &list, const void *data, unsigned long length, bool replace)
{
    if (length == 0)
        return;
    IMPORT_INTERN in(data, length);
    int index = -1;
    bool pending = false;
    bool signatureExpected = true;
    std::string key;
    std::string value;
    key.reserve(120);
    value.reserve(1024);
    while (!in.AtEnd()) {
        unsigned long recordLength = 0;
        const unsigned type = in.GetTag(recordLength);
        if (signatureExpected) {
            if (type != REC_KEY)
                throw "Signature not found";
            in.GetKeyOpt(key, recordLength, false);
            if (key != kSignature)
                throw "Wrong signature";
            signatureExpected = false;
            continue;
        }
        switch (type) {
        case REC_KEY:
        case REC_KEY_SHARED:
            in.GetKeyOpt(key, recordLength, type == REC_KEY_SHARED);
            if (replace)
                pending = true;
            break;
        case REC_NUMBER:
        case REC_STRING:
        case REC_BINARY: {
            const int next = index >= 0 ? index + 1 : index;
            int use = index;
            if (pending && (index == 0 || index == -2))
                use = -1;
            pending = false;
            if (type == REC_NUMBER) {
                int asInt = 0;
                double asDouble = 0;
                bool isInt = true;
                switch (recordLength) {
                case 0:
                    break;
                case 1: {
                    std::string byte;
                    in.GetString(byte, 1);
                    asInt = static_cast<signed char>(byte[0]);
                    break;
                }
                case 2: {
                    short s;
                    in.GetShort(s);
                    asInt = s;
                    break;
                }
                case 4:
                    in.GetInt(asInt);
                    break;
                case 5:
                    in.GetFloat(asDouble);
                    isInt = false;
                    break;
                case 8:
                    in.GetDouble(asDouble);
                    isInt = false;
                    break;
                default:
                    throw "Invalid number size";
                }
                if (isInt)
                    list.xSetParameter(key.c_str(), PARAM_INT, &asInt, use);
                else
                    list.xSetParameter(key.c_str(), PARAM_DOUBLE, &asDouble, use);
            } else {
                in.GetString(value, recordLength);
                if (type == REC_STRING) {
                    list.xSetParameter(key.c_str(), PARAM_STRING, value.c_str(), use);
                } else {
                    const BIN_STRING bin{value.data(), static_cast<int>(value.size())};
                    list.xSetParameter(key.c_str(), PARAM_BINSTR, &bin, use);
                }
            }
            index = next;
            break;
        }
        case REC_INDEX:
            index = static_cast<int>(recordLength) - 2;
            break;
        case REC_DELETE:
            list.xSetParameter(key.c_str(), PARAM_NONE, nullptr, index);
            if (index >= 0)
                ++index;
            pending = false;
            break;
        default:
            throw "Invalid tag";
        }
    }
}

bool STICKET_BINSTREAM::Read(SETMULTIPAR_LIST &list, const void *data, unsigned long length, bool replace)
{
    if (length == 0)
        return true;
    if (!data)
        return false;
    try {
        Decode(list, data, length, replace);
        return true;
    } catch (...) {
        return false;
    }
}

bool STICKET_BINSTREAM::Read(const STICKET_ACCESS *ticket, const void *data, unsigned long length, bool replace)
{
    if (!ticket || !ticket->SetMultiParameter)
        return false;
    if (length == 0)
        return true;
    try {
        SETMULTIPAR_LIST list(false);
        if (!Read(list, data, length, replace))
            return false;
        return ticket->SetMultiParameter(ticket->handle, list.Table(false));
    } catch (...) {
        return false;
    }
}

bool STICKET_BINSTREAM::Read(const STICKET_ACCESS *ticket, const char *path)
{
    if (!path)
        return false;
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    std::string bytes;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
        bytes.resize(static_cast<size_t>(size));
        if (std::fread(&bytes[0], 1, bytes.size(), file) == bytes.size())
            Read(ticket, bytes.data(), bytes.size(), true);
    }
    std::fclose(file);
    return true;
}

// --------------------------------------------------------------------------- multi-ticket streams

int MTICKET_BINSTREAM::Detect(const void *data, unsigned long length)
{
    if (!data)
        return eDetectNone;
    const char *bytes = static_cast<const char *>(data);
    if (length > 8 && std::memcmp(bytes, kMSignature, kMSignatureLength) == 0)
        return eDetectMTicket;
    if (length >= 10 && bytes[0] == 0x09 && std::memcmp(bytes + 1, kSignature, kSignatureLength) == 0)
        return eDetectSTicket;
    return eDetectNone;
}

MTICKET_BINSTREAM::Write::Write(unsigned long reserve) : m_reserve(reserve)
{
    if (reserve)
        m_out.reserve(reserve);
}

void MTICKET_BINSTREAM::Write::PutUnsigned(unsigned value)
{
    appendBE(m_out, value, 4);
}

void MTICKET_BINSTREAM::Write::PutOperation(int type, int id, TICKET_OP op, const std::string &payload)
{
    if (m_notStarted) {
        m_out.assign(kMSignature, kMSignatureLength);
        m_notStarted = false;
    }
    PutUnsigned(static_cast<unsigned>(type));
    PutUnsigned(static_cast<unsigned>(id));
    PutUnsigned(static_cast<unsigned>(op));
    PutUnsigned(static_cast<unsigned>(payload.size()));
    m_out.append(payload);
}

void MTICKET_BINSTREAM::Write::PutSetMultipar(int type, int id, const std::string &stream)
{
    if (!stream.empty())
        PutOperation(type, id, TICKET_OP_SET_MULTIPAR, stream);
}

void MTICKET_BINSTREAM::Write::PutSetMultipar(int type, int id, SETMULTIPAR *batch, unsigned long reserve)
{
    std::string stream;
    STICKET_BINSTREAM::Write(stream, batch, reserve);
    PutSetMultipar(type, id, stream);
}

void MTICKET_BINSTREAM::Write::PutVoidOperation(int type, int id, TICKET_OP op)
{
    PutOperation(type, id, op, std::string());
}

void MTICKET_BINSTREAM::Write::PutPartialTableOperation(int type, int id, TICKET_OP op, const char *const *keys)
{
    std::string payload(kPartialSignature);
    payload.push_back('\0');
    for (const char *const *k = keys; k && *k; ++k) {
        payload.append(*k);
        payload.push_back('\0');
    }
    PutOperation(type, id, op, payload);
}

void MTICKET_BINSTREAM::Write::GetAndClear(std::string &out)
{
    out.swap(m_out);
    m_out.clear();
    m_out.shrink_to_fit();
    if (m_reserve)
        m_out.reserve(m_reserve);
    m_notStarted = true;
}

MTICKET_BINSTREAM::Read::Read(const void *data, unsigned long length, bool replace)
    : m_pos(nullptr), m_remaining(data ? length : 0), m_replace(replace)
{
    if (data && length > 8 && std::memcmp(data, kMSignature, kMSignatureLength) == 0) {
        m_pos = static_cast<const unsigned char *>(data) + kMSignatureLength;
        m_remaining = length - kMSignatureLength;
    }
}

void MTICKET_BINSTREAM::Read::GetInt(int &value)
{
    if (!m_pos || m_remaining < 4)
        throw eGetTicketError;
    value = static_cast<int>(static_cast<unsigned>(readBE(m_pos, 4)));
    m_pos += 4;
    m_remaining -= 4;
}

MTICKET_BINSTREAM::eGetTicketResult MTICKET_BINSTREAM::Read::ParseOperation(int &type, int &id, TICKET_OP &op)
{
    type = -1;
    id = -1;
    if (m_remaining == 0)
        return eGetTicketEOF;
    if (!m_pos)
        return eGetTicketError;
    try {
        int code = 0;
        int length = 0;
        GetInt(type);
        GetInt(id);
        GetInt(code);
        GetInt(length);
        const unsigned long payloadLength = static_cast<unsigned>(length);
        op = code;
        if (payloadLength > m_remaining || !isStreamOperation(code)) {
            if (!isStreamOperation(code))
                op = TICKET_OP_NONE;
            m_op = op;
            m_payload = nullptr;
            m_payloadLength = 0;
            m_remaining = 0;
            m_pos = nullptr;
            return eGetTicketError;
        }
        m_op = code;
        m_payload = m_pos;
        m_payloadLength = payloadLength;
        m_pos += payloadLength;
        m_remaining -= payloadLength;
        return eGetTicketOK;
    } catch (eGetTicketResult result) {
        m_payload = nullptr;
        m_payloadLength = 0;
        m_remaining = 0;
        m_pos = nullptr;
        return result;
    }
}

int MTICKET_BINSTREAM::Read::GetSetMultipar(SETMULTIPAR_LIST &list)
{
    list.Clear();
    return STICKET_BINSTREAM::Read(list, m_payload, m_payloadLength, m_replace) ? eGetTicketOK : eGetTicketError;
}

int MTICKET_BINSTREAM::Read::GetPartialTable(const char *const *&keys)
{
    keys = nullptr;
    m_keys.clear();
    if (!m_payload)
        return eGetTicketError;
    if (m_payloadLength == 0)
        return eGetTicketOK;
    const char *bytes = reinterpret_cast<const char *>(m_payload);
    const char *end = bytes + m_payloadLength;
    const char *zero = static_cast<const char *>(std::memchr(bytes, '\0', m_payloadLength));
    if (!zero || std::strcmp(bytes, kPartialSignature) != 0)
        return eGetTicketError;
    const char *piece = zero + 1;
    while (piece < end) {
        const char *next = static_cast<const char *>(std::memchr(piece, '\0', static_cast<size_t>(end - piece)));
        if (!next)
            break; // bytes after the last zero byte are not a key
        m_keys.push_back(piece);
        piece = next + 1;
    }
    if (m_keys.empty())
        return eGetTicketOK;
    m_keys.push_back(nullptr);
    keys = m_keys.data();
    return eGetTicketOK;
}
