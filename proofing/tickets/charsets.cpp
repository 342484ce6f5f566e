#include "proofing/tickets/charsets.h"
#include "proofing/tickets/multipar.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace CharSets {

bool IsUtf8Coded(const char *text)
{
    if (!text)
        return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    for (; *p; ++p) {
        int follow = 0;
        if ((*p & 0xE0) == 0xC0)
            follow = 1;
        else if ((*p & 0xF0) == 0xE0)
            follow = 2;
        else if ((*p & 0xF8) == 0xF0)
            follow = 3;
        if (follow == 0)
            continue;
        int k = 1;
        // A NUL is not a continuation byte, so this never reads past the end.
        while (k <= follow && continuation(p[k]))
            ++k;
        if (k > follow)
            return true;
    }
    return false;
}

bool IsUtf8Coded(const std::string &text) { return IsUtf8Coded(text.c_str()); }
bool NeedsConversion(const char *) { return false; }
bool NeedsConversion(const std::string &) { return false; }
unsigned long RequiredBufferSize(const char *) { return 0; }
unsigned long RequiredBufferSize(const std::string &) { return 0; }
std::string Win2Utf8(const std::string &text) { return text; }
std::string Utf82Win(const std::string &text) { return text; }

char *Win2Utf8(char *dst, const char *src, unsigned long size)
{
    std::strncpy(dst, src ? src : "", size - 1);
    dst[size - 1] = '\0';
    return dst;
}

char *Utf82Win(char *dst, const char *src, unsigned long size)
{
    return Win2Utf8(dst, src, size);
}

char *DuplicateAndConvert(const char *src, DIRECTION, ALLOC_METHOD method)
{
    if (!src)
        return nullptr;
    const size_t bytes = std::strlen(src) + 1;
    char *copy = method == 0 ? static_cast<char *>(std::malloc(bytes)) : new (std::nothrow) char[bytes];
    if (copy)
        std::memcpy(copy, src, bytes);
    return copy;
}

clCONVERT_SETMULTIPAR::clCONVERT_SETMULTIPAR(const SETMULTIPAR *batch, DIRECTION)
    : m_copy(MultiParameterDup(batch))
{
}

clCONVERT_SETMULTIPAR::~clCONVERT_SETMULTIPAR()
{
    std::free(m_copy);
}

namespace DBCS {

int LastAsciiPos(const std::string &text)
{
    return static_cast<int>(text.size()) - 1;
}

void ReplaceAll(std::string &text, char from, char to)
{
    for (char &c : text)
        if (c == from)
            c = to;
}

} // namespace DBCS
} // namespace CharSets
