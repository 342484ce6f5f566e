#pragma once
#include <string>

// A standard string with a printf-style formatter (the SOAP session's texts).
template <typename CT>
class CStdStr : public std::basic_string<CT>
{
public:
    using std::basic_string<CT>::basic_string;
    CStdStr() = default;
    CStdStr(const std::basic_string<CT> &text) : std::basic_string<CT>(text) {}
    // Replaces the text with the formatting; output that never fits in the
    // largest of six buffers ends truncated.
    void Fmt(const CT *format, ...);
};

template <>
void CStdStr<char>::Fmt(const char *format, ...);

typedef CStdStr<char> CStdStringA;
