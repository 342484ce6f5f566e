#pragma once
// Text, framework start-up and small memory helpers of the RIP client. The
// client is plain C++17 and links nothing else of the system.
#include <cstddef>
#include <string>

// Start and end of the framework layer; calls nest.
class GInstance
{
public:
    static void Startup();
    static void Terminate();
    static int StartCount();
};

// NUL-terminated text. Positions are 0-based; Find answers -1 when absent.
class String
{
public:
    String() = default;
    String(const char *text) : m_text(text ? text : "") {}
    String(const std::string &text) : m_text(text.c_str()) {}
    String &operator=(const char *text)
    {
        m_text = text ? text : "";
        return *this;
    }
    String &operator+=(const String &other)
    {
        m_text += other.m_text;
        return *this;
    }
    String &operator+=(const char *text)
    {
        m_text += text ? text : "";
        return *this;
    }
    bool operator==(const String &other) const { return m_text == other.m_text; }
    bool operator==(const char *text) const { return m_text == (text ? text : ""); }
    bool operator!=(const String &other) const { return !(*this == other); }
    bool operator!=(const char *text) const { return !(*this == text); }
    int Find(const char *text) const;
    String Left(int count) const;
    void Delete(int start, int count);
    int Length() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    const char *c_str() const { return m_text.c_str(); }
    operator const char *() const { return m_text.c_str(); }
    const std::string &str() const { return m_text; }

private:
    std::string m_text; // never holds a NUL byte
};

void ClearBytes(void *address, std::size_t count);

// Copies at most size - 1 bytes of text and terminates; a longer text is cut.
void CopyBounded(char *field, std::size_t size, const char *text);
