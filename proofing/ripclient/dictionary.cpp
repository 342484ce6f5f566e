#include "proofing/ripclient/dictionary.h"

#include "proofing/ripclient/filespec.h"
#include "proofing/ripclient/streams.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const char *kindWord(int kind)
{
    switch (kind) {
    case CDictionary::CTag::kInt: return "Int";
    case CDictionary::CTag::kReal: return "Real";
    case CDictionary::CTag::kString: return "String";
    case CDictionary::CTag::kBinary: return "Binary";
    case CDictionary::CTag::kDictionary: return "Dictionary";
    case CDictionary::CTag::kUInt: return "UInt";
    case CDictionary::CTag::kBoolean: return "Boolean";
    default: return "";
    }
}

// "%f", then trailing zeros and a trailing '.' removed (never the first
// character): 1.500000 -> 1.5, 2.000000 -> 2.
std::string shortReal(float value)
{
    char text[512];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        while (s.size() > 1 && s.back() == '0')
            s.pop_back();
        if (s.size() > 1 && s.back() == '.')
            s.pop_back();
    }
    return s;
}

// Reads one byte; false at the end of the data.
bool nextByte(CStream &in, char &c)
{
    std::int32_t n = 1;
    in.GetBytes(&c, n);
    return n == 1;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a value up to its closing text. `limit` bounds value and closing
// text together (0: no bound). False at the end of the data or past the bound.
// The closing text ends with its only '>', so at each '>' only the tail is
// compared, from its end: a mismatch comes before the previous '>' read, and
// the whole read stays linear in the length of the value.
bool readValue(CStream &in, const std::string &closing, std::size_t limit, std::string &value)
{
    std::string read;
    const std::size_t n = closing.size();
    for (;;) {
        char c;
        if (!nextByte(in, c))
            return false;
        read.push_back(c);
        if (limit && read.size() > limit)
            return false;
        if (c != '>' || read.size() < n)
            continue;
        std::size_t k = n;
        const std::size_t base = read.size() - n;
        while (k > 0 && read[base + k - 1] == closing[k - 1])
            --k;
        if (k == 0) {
            value = read.substr(0, base);
            return true;
        }
    }
}

// Whether `name` is "<base><index>" with the index written as "%d" and
// below `length`.
bool isElementName(const std::string &name, const std::string &base, std::int32_t length)
{
    if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0)
        return false;
    const std::size_t digits = name.size() - base.size();
    if (digits > 10 || (digits > 1 && name[base.size()] == '0'))
        return false;
    std::int64_t index = 0;
    for (std::size_t i = base.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        index = index * 10 + (name[i] - '0');
    }
    return index < length;
}
} // namespace

CDictionary::CTag::CTag(std::int32_t length, int kind) : mLength(length), mKind(kind)
{
    mType = kindWord(kind);
    if (kind == kDictionary)
        mDict.reset(new CDictionary);
}

CDictionary::CTag::CTag(const CTag &other)
    : mName(other.mName), mType(other.mType), mLength(other.mLength), mKind(other.mKind),
      mNumber(other.mNumber), mText(other.mText), mBytes(other.mBytes)
{
    if (other.mDict) {
        mDict.reset(new CDictionary);
        *mDict = *other.mDict;
    }
}

CDictionary::CTag::~CTag() = default;

CDictionary::CDictionary() = default;

CDictionary::~CDictionary() = default;

CDictionary &CDictionary::operator=(const CDictionary &other)
{
    if (this == &other)
        return *this;
    for (const auto &tag : other.m_tags) {
        ++m_names[tag->mName.str()];
        m_tags.push_back(std::make_unique<CTag>(*tag));
    }
    return *this;
}

void CDictionary::DestroyTags()
{
    m_tags.clear();
    m_names.clear();
}

void CDictionary::Forget(const CTag &tag)
{
    const auto it = m_names.find(tag.mName.str());
    if (it != m_names.end() && --it->second <= 0)
        m_names.erase(it);
}

CDictionary::CTag *CDictionary::FindTag(const char *name, int *index) const
{
    if (!name)
        return nullptr;
    for (std::size_t i = 0; i < m_tags.size(); ++i) {
        if (m_tags[i]->mName == name) {
            if (index)
                *index = static_cast<int>(i);
            return m_tags[i].get();
        }
    }
    return nullptr;
}

int CDictionary::GetRef(const char *name, CDictionary *&dictionary) const
{
    const CTag *tag = FindTag(name);
    if (!tag)
        return 1;
    if (tag->mType != "Dictionary" || !tag->mDict)
        return 2;
    dictionary = tag->mDict.get();
    return 0;
}

int CDictionary::Get(const char *name, String &text) const
{
    const CTag *tag = FindTag(name);
    if (!tag)
        return 1;
    if (tag->mType != "String")
        return 2;
    text = tag->mText.c_str();
    return 0;
}

int CDictionary::Get(const char *name, bool &value) const
{
    const CTag *tag = FindTag(name);
    if (!tag)
        return 1;
    if (tag->mType != "Boolean")
        return 2;
    value = tag->mText == "true";
    return 0;
}

int CDictionary::Get(const char *name, std::int32_t &value) const
{
    const CTag *tag = FindTag(name);
    if (!tag)
        return 1;
    if (tag->mType != "Int")
        return 2;
    value = tag->mNumber.i;
    return 0;
}

int CDictionary::Get(const char *name, std::uint32_t &value) const
{
    const CTag *tag = FindTag(name);
    if (!tag)
        return 1;
    if (tag->mType != "UInt")
        return 2;
    value = tag->mNumber.u;
    return 0;
}

int CDictionary::Get(const char *name, float &value) const
{
    const CTag *tag = FindTag(name);
    if (!tag)
        return 1;
    if (tag->mType != "Real")
        return 2;
    value = tag->mNumber.f;
    return 0;
}

int CDictionary::Get(const char *name, std::vector<std::uint8_t> &bytes) const
{
    const CTag *tag = FindTag(name);
    if (!tag)
        return 1;
    if (tag->mType != "Binary")
        return 2;
    bytes = tag->mBytes;
    return 0;
}

void CDictionary::Append(std::unique_ptr<CTag> tag)
{
    RemoveTag(tag->mName);
    ++m_names[tag->mName.str()];
    m_tags.push_back(std::move(tag));
}

void CDictionary::Set(const char *name, const char *text)
{
    const std::string value = text ? text : "";
    auto tag = std::make_unique<CTag>(static_cast<std::int32_t>(value.size()), CTag::kString);
    tag->mName = name;
    tag->mText = value;
    Append(std::move(tag));
}

void CDictionary::Set(const char *name, std::int32_t value)
{
    auto tag = std::make_unique<CTag>(4, CTag::kInt);
    tag->mName = name;
    tag->mNumber.i = value;
    Append(std::move(tag));
}

void CDictionary::Set(const char *name, std::uint32_t value)
{
    auto tag = std::make_unique<CTag>(4, CTag::kUInt);
    tag->mName = name;
    tag->mNumber.u = value;
    Append(std::move(tag));
}

void CDictionary::Set(const char *name, float value)
{
    auto tag = std::make_unique<CTag>(4, CTag::kReal);
    tag->mName = name;
    tag->mNumber.f = value;
    Append(std::move(tag));
}

void CDictionary::Set(const char *name, bool value)
{
    auto tag = std::make_unique<CTag>(5, CTag::kBoolean);
    tag->mName = name;
    tag->mText = value ? "true" : "false";
    Append(std::move(tag));
}

void CDictionary::Set(const char *name, std::int32_t length, const void *bytes)
{
    if (length < 0)
        length = 0;
    auto tag = std::make_unique<CTag>(length, CTag::kBinary);
    tag->mName = name;
    const auto *b = static_cast<const std::uint8_t *>(bytes);
    if (b)
        tag->mBytes.assign(b, b + length);
    else
        tag->mBytes.assign(static_cast<std::size_t>(length), 0);
    Append(std::move(tag));
}

void CDictionary::Set(const char *name, const CDictionary *dictionary)
{
    if (!dictionary) {
        RemoveTag(name);
        return;
    }
    auto tag = std::make_unique<CTag>(0, CTag::kDictionary);
    tag->mName = name;
    *tag->mDict = *dictionary;
    Append(std::move(tag));
}

void CDictionary::SetEmptyArray(const char *name, const char *typeWord, std::int32_t length)
{
    auto tag = std::make_unique<CTag>(length, CTag::kArray);
    tag->mName = name;
    tag->mType = typeWord ? typeWord : "Array";
    Append(std::move(tag));
}

int CDictionary::RemoveTag(const char *name)
{
    if (!name || m_names.find(name) == m_names.end())
        return -1; // without a walk over the list
    int index = -1;
    CTag *tag = FindTag(name, &index);
    if (!tag)
        return -1;
    if (tag->mType.Find("Array") == 0 && tag->mLength > 0) {
        // One pass over the list, however long the array claims to be.
        const std::string base = tag->mName.str();
        const std::int32_t length = tag->mLength;
        int at = 0;
        int removedBefore = 0;
        std::vector<std::unique_ptr<CTag>> kept;
        kept.reserve(m_tags.size());
        for (auto &t : m_tags) {
            if (t.get() != tag && isElementName(t->mName.str(), base, length)) {
                if (at < index)
                    ++removedBefore;
                Forget(*t);
            } else {
                kept.push_back(std::move(t));
            }
            ++at;
        }
        m_tags.swap(kept);
        index -= removedBefore;
    }
    Forget(*m_tags[static_cast<std::size_t>(index)]);
    m_tags.erase(m_tags.begin() + index);
    return index;
}

std::size_t CDictionary::WriteEntries(CStream &out, std::size_t index) const
{
    // Arrays are written without recursion: their elements are the tags that
    // follow, so a long run of arrays must not cost a stack frame each.
    struct OpenArray {
        const CTag *tag;
        std::int32_t left;
    };
    std::vector<OpenArray> open;
    for (;;) {
        const CTag &tag = *m_tags[index];
        const char *name = tag.mName;
        const char *type = tag.mType;
        ++index;
        switch (tag.mKind) {
        case CTag::kString:
            out.Format("<%s Type=\"%s\">", name, type);
            out.WriteBlock(tag.mText.data(), tag.mText.size());
            out.Format("</%s>\n", name);
            break;
        case CTag::kInt:
            out.Format("<%s Type=\"%s\">%d</%s>\n", name, type, tag.mNumber.i, name);
            break;
        case CTag::kUInt:
            out.Format("<%s Type=\"%s\">%d</%s>\n", name, type, static_cast<std::int32_t>(tag.mNumber.u), name);
            break;
        case CTag::kBoolean:
            out.Format("<%s Type=\"%s\">%s</%s>\n", name, type, tag.mText.c_str(), name);
            break;
        case CTag::kReal:
            out.Format("<%s Type=\"%s\">%s</%s>\n", name, type, shortReal(tag.mNumber.f).c_str(), name);
            break;
        case CTag::kBinary:
            out.Format("<%s Type=\"%s\" Length=\"%d\">", name, type, static_cast<int>(tag.mBytes.size()));
            for (std::uint8_t b : tag.mBytes)
                out.Format("%02x", b);
            out.Format("</%s>\n", name);
            break;
        case CTag::kArray:
            out.Format("<%s Type=\"%s\" Length=\"%d\">", name, type, tag.mLength);
            if (tag.mLength > 0 && index < m_tags.size()) {
                open.push_back(OpenArray{&tag, tag.mLength});
                continue; // its elements come next
            }
            out.Format("</%s>\n", name);
            break;
        case CTag::kDictionary:
            out.Format("<%s Type=\"%s\">\n", name, type);
            for (std::size_t i = 0; tag.mDict && i < tag.mDict->m_tags.size();)
                i = tag.mDict->WriteEntries(out, i);
            out.Format("</%s>\n", name);
            break;
        default:
            break;
        }
        // One complete entry: an element of the innermost open array, which
        // may be complete in turn.
        while (!open.empty()) {
            OpenArray &top = open.back();
            if (--top.left > 0 && index < m_tags.size())
                break;
            out.Format("</%s>\n", top.tag->mName.c_str());
            open.pop_back();
        }
        if (open.empty())
            return index;
    }
}

void CDictionary::Save(CStream &stream) const
{
    CMemoryStream transient;
    for (std::size_t i = 0; i < m_tags.size();)
        i = WriteEntries(transient, i);
    stream.SetLength(0);
    stream.SetMarker(0, kFromStart);
    stream.WriteString("<?xml version=\"1.0\"?>\n");
    stream.Format("%s\n", "<begin>");
    stream.WriteBlock(transient.Data(), static_cast<std::size_t>(transient.GetLength()));
    stream.Format("%s\n", "</begin>");
}

int CDictionary::Save(CFileSpec &file) const
{
    CFileSpec temporary;
    int fd = -1;
    int rc = temporary.CreateBeside(file, fd);
    if (rc != kStreamNoErr)
        return rc;
    {
        CFileStream out(fd, 2, 5120);
        if (!out.IsOpen()) {
            temporary.Delete();
            return kStreamIOErr;
        }
        try {
            Save(out);
            rc = out.Close();
        } catch (const CStreamError &) {
            rc = kStreamIOErr;
        }
    }
    if (rc == kStreamNoErr)
        rc = temporary.RenameTo(file);
    if (rc != kStreamNoErr)
        temporary.Delete();
    return rc;
}

struct CDictionary::LoadBudget {
    int tags = 0;
    bool exceeded = false;
    bool ended = false;  // the last GetNextTag met the end text it was given
    bool broken = false; // a level ended before its end text
    bool whole = false;  // a broken level ends the load (LoadWhole)
};

bool CDictionary::Load(CStream &stream)
{
    return LoadParts(stream, false);
}

bool CDictionary::LoadWhole(CStream &stream)
{
    return LoadParts(stream, true);
}

bool CDictionary::LoadParts(CStream &stream, bool whole)
{
    DestroyTags();
    CMemoryStream transient;
    CopyRest(stream, transient, 65536);
    const std::size_t head = static_cast<std::size_t>(transient.GetLength() < 1023 ? transient.GetLength() : 1023);
    const std::string start(reinterpret_cast<const char *>(transient.Data()), head);
    const std::size_t at = start.find("<begin>");
    if (at == std::string::npos)
        return !whole;
    transient.SetMarker(static_cast<std::int64_t>(at) + 8, kFromStart);
    LoadBudget budget;
    budget.whole = whole;
    while (GetNextTag(transient, "</begin>", 0, budget)) {
    }
    if (!budget.ended)
        budget.broken = true;
    return !budget.exceeded && !(whole && budget.broken);
}

bool CDictionary::GetNextTag(CStream &in, const std::string &endText, int depth, LoadBudget &budget)
{
    budget.ended = false;
    char c = 0;
    do {
        if (!nextByte(in, c))
            return false;
    } while (c != '<');
    std::string text = "<";
    do {
        if (!nextByte(in, c))
            return false;
        text.push_back(c);
        if (text.size() > 1023)
            return false; // a tag text this long is not supported
    } while (c != '>');
    if (text == endText) {
        budget.ended = true;
        return false;
    }
    if (++budget.tags > kMaxTags) {
        budget.exceeded = true;
        return false;
    }

    std::string name, type;
    std::int32_t length = -1;
    const std::size_t typeAt = text.find(" Type=");
    if (typeAt != std::string::npos) {
        name = text.substr(1, typeAt - 1);
        const std::size_t q1 = text.find('"', typeAt);
        const std::size_t q2 = q1 == std::string::npos ? q1 : text.find('"', q1 + 1);
        if (q2 != std::string::npos)
            type = text.substr(q1 + 1, q2 - q1 - 1);
        const std::size_t lengthAt = text.find(" Length=", typeAt);
        if (lengthAt != std::string::npos) {
            const std::size_t l1 = text.find('"', lengthAt);
            if (l1 != std::string::npos)
                length = static_cast<std::int32_t>(std::strtol(text.c_str() + l1 + 1, nullptr, 10));
        }
    }
    if (name.empty())
        return false;
    const std::string closing = "</" + name + ">";

    if (type == "Int" || type == "UInt" || type == "Boolean" || type == "Real") {
        std::string value;
        if (!readValue(in, closing, 1022, value))
            return false;
        if (type == "Int") {
            Set(name.c_str(), static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10)));
        } else if (type == "UInt") {
            Set(name.c_str(), static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10)));
        } else if (type == "Real") {
            Set(name.c_str(), std::strtof(value.c_str(), nullptr));
        } else if (value == "true" || value == "TRUE") {
            Set(name.c_str(), true);
        } else if (value == "false" || value == "FALSE") {
            Set(name.c_str(), false);
        }
    } else if (type == "String") {
        std::string value;
        if (!readValue(in, closing, 0, value))
            return false;
        Set(name.c_str(), value.c_str());
    } else if (type == "Binary") {
        // The announced length must fit the data that is left: two digits
        // per byte, so a hostile length cannot make us allocate at will.
        if (length < 0 || static_cast<std::int64_t>(length) * 2 > in.BytesLeft())
            return false;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
        for (std::int32_t i = 0; i < length; ++i) {
            char hi, lo;
            if (!nextByte(in, hi) || !nextByte(in, lo))
                return false;
            const int h = hi == ' ' ? 0 : hexDigit(hi);
            const int l = hexDigit(lo);
            if (h < 0 || l < 0)
                return false;
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h * 16 + l);
        }
        Set(name.c_str(), length, bytes.data());
        in.SetMarker(static_cast<std::int64_t>(closing.size()), kFromMark);
    } else if (type.find("Array") != std::string::npos) {
        // Every element takes bytes of its own: a longer array is hostile.
        if (length > in.BytesLeft())
            return false;
        if (depth + 1 >= kMaxDepth || length > kMaxTags) {
            budget.exceeded = true;
            return false;
        }
        SetEmptyArray(name.c_str(), type.c_str(), length);
        while (GetNextTag(in, closing, depth + 1, budget)) {
        }
        if (!budget.ended)
            budget.broken = true;
        budget.ended = false;
        if (budget.exceeded || (budget.whole && budget.broken))
            return false;
    } else if (type == "Dictionary") {
        if (depth + 1 >= kMaxDepth) {
            budget.exceeded = true;
            return false;
        }
        CDictionary nested;
        while (nested.GetNextTag(in, closing, depth + 1, budget)) {
        }
        const bool closed = budget.ended;
        budget.ended = false;
        Set(name.c_str(), &nested);
        if (!closed)
            budget.broken = true;
        if (budget.exceeded || (budget.whole && budget.broken))
            return false;
    }
    return true;
}
