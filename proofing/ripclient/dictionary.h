#pragma once
// A RIP server's job information: an ordered list of named, typed tags with
// nested dictionaries, arrays and binary values, kept in a simple XML-like
// text form ("<begin>" ... "</begin>"). The first tag of a name counts.
// Getters answer 0 (found), 1 (no such tag) or 2 (another type) and leave
// their output untouched unless they answer 0. One thread uses a dictionary
// at a time.
#include "proofing/ripclient/framework.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CStream;
class CFileSpec;

class CDictionary
{
public:
    // Dictionaries and arrays nested deeper than this end a load, and a load
    // takes at most kMaxTags tags (nested ones included): hostile input can
    // neither exhaust the stack nor keep the reader busy at will.
    static constexpr int kMaxDepth = 32;
    static constexpr int kMaxTags = 10000;

    class CTag
    {
    public:
        enum Kind { kInt = 0, kReal = 1, kString = 2, kBinary = 3, kDictionary = 4, kUInt = 5,
                    kBoolean = 6, kArray = 7 };
        CTag(std::int32_t length, int kind);
        CTag(const CTag &other);
        CTag &operator=(const CTag &) = delete;
        ~CTag();

        String mName;
        String mType;
        std::int32_t mLength = 0;
        int mKind = kInt;
        union {
            std::int32_t i;
            std::uint32_t u;
            float f;
        } mNumber{};
        std::string mText;                 // "String" text, "Boolean" "true"/"false"
        std::vector<std::uint8_t> mBytes;  // "Binary"
        std::unique_ptr<CDictionary> mDict; // "Dictionary"
    };

    CDictionary();
    ~CDictionary();
    CDictionary(const CDictionary &) = delete;
    // Appends a deep copy of each of the other's tags, in order.
    CDictionary &operator=(const CDictionary &other);

    CTag *FindTag(const char *name, int *index = nullptr) const;
    int GetRef(const char *name, CDictionary *&dictionary) const;
    int Get(const char *name, String &text) const;
    int Get(const char *name, bool &value) const;
    int Get(const char *name, std::int32_t &value) const;
    int Get(const char *name, std::uint32_t &value) const;
    int Get(const char *name, float &value) const;
    int Get(const char *name, std::vector<std::uint8_t> &bytes) const;

    // Every Set removes a tag of the same name first and appends the new one.
    void Set(const char *name, const char *text);
    void Set(const char *name, std::int32_t value);
    void Set(const char *name, std::uint32_t value);
    void Set(const char *name, float value);
    void Set(const char *name, bool value);
    void Set(const char *name, std::int32_t length, const void *bytes);
    void Set(const char *name, const CDictionary *dictionary);
    void SetEmptyArray(const char *name, const char *typeWord, std::int32_t length);
    int RemoveTag(const char *name);

    int Count() const { return static_cast<int>(m_tags.size()); }
    const CTag *TagAt(int index) const { return m_tags.at(static_cast<std::size_t>(index)).get(); }

    void Save(CStream &stream) const;
    // Replaces the file through a temporary of its own and one rename, so a
    // save that fails keeps the old file. 0 or a stream code.
    int Save(CFileSpec &file) const;
    // Reads the text form. A tag that cannot be read ends the load quietly,
    // keeping the tags before it; answers false only when a bound above
    // ended it (the caller should not trust such an answer).
    bool Load(CStream &stream);
    // As Load, but false too for data that is no dictionary or that does
    // not end where its structure says (a level without its end text, a tag
    // cut short): an answer cut on its way is no answer.
    bool LoadWhole(CStream &stream);

private:
    void DestroyTags();
    void Append(std::unique_ptr<CTag> tag);
    void Forget(const CTag &tag); // m_names loses one tag of its name
    struct LoadBudget;
    std::size_t WriteEntries(CStream &out, std::size_t index) const;
    bool GetNextTag(CStream &in, const std::string &endText, int depth, LoadBudget &budget);
    bool LoadParts(CStream &stream, bool whole);

    std::vector<std::unique_ptr<CTag>> m_tags;
    // How many tags of each name the list holds, so that setting a new name
    // needs no walk over the list.
    std::unordered_map<std::string, int> m_names;
};
