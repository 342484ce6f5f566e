#pragma once
#include "proofing/tickets/ticketdefs.h"
#include <string>

// Text conversions between the Windows code page and UTF-8. Texts on this
// platform are UTF-8 already, so every conversion is an unchanged copy.
namespace CharSets {

enum DIRECTION { WIN_TO_UTF8 = 0, UTF8_TO_WIN = 1 };
typedef int ALLOC_METHOD; // 0: malloc/free; other: new[]/delete[]

bool IsUtf8Coded(const char *text);
bool IsUtf8Coded(const std::string &text);
bool NeedsConversion(const char *text);
bool NeedsConversion(const std::string &text);
unsigned long RequiredBufferSize(const char *text);
unsigned long RequiredBufferSize(const std::string &text);
std::string Win2Utf8(const std::string &text);
std::string Utf82Win(const std::string &text);
// Bounded copies: at most size - 1 bytes, the rest NUL; size must be >= 1.
char *Win2Utf8(char *dst, const char *src, unsigned long size);
char *Utf82Win(char *dst, const char *src, unsigned long size);
char *DuplicateAndConvert(const char *src, DIRECTION direction, ALLOC_METHOD method);

// A flat copy of a batch (keys and values still point where the original's
// do), released with free() by the destructor.
class clCONVERT_SETMULTIPAR
{
public:
    clCONVERT_SETMULTIPAR(const SETMULTIPAR *batch, DIRECTION direction);
    ~clCONVERT_SETMULTIPAR();
    clCONVERT_SETMULTIPAR(const clCONVERT_SETMULTIPAR &) = delete;
    clCONVERT_SETMULTIPAR &operator=(const clCONVERT_SETMULTIPAR &) = delete;
    SETMULTIPAR *Table() const { return m_copy; }

private:
    int m_zero = 0;
    SETMULTIPAR *m_copy = nullptr;
};

namespace DBCS {
int LastAsciiPos(const std::string &text); // length - 1, -1 when empty
void ReplaceAll(std::string &text, char from, char to);
} // namespace DBCS

} // namespace CharSets
