#include "proofing/tickets/stdstr.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

template <>
void CStdStr<char>::Fmt(const char *format, ...)
{
    static const size_t kExtra[] = {2048, 6144, 12288, 20480, 30720, 43008};
    const size_t length = std::strlen(format);
    for (size_t extra : kExtra) {
        const size_t size = length + extra;
        if (this->size() < size)
            this->resize(size, '\0');
        va_list args;
        va_start(args, format);
        const int written = std::vsnprintf(&(*this)[0], size - 1, format, args);
        va_end(args);
        if (written >= 0 && static_cast<size_t>(written) < size - 1)
            break;
    }
    this->resize(std::strlen(this->c_str()));
}
