#include "proofing/ripclient/framework.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<int> g_startCount{0};
}

void GInstance::Startup()
{
    ++g_startCount;
}

void GInstance::Terminate()
{
    int count = g_startCount.load();
    while (count > 0 && !g_startCount.compare_exchange_weak(count, count - 1)) {
    }
}

int GInstance::StartCount()
{
    return g_startCount.load();
}

int String::Find(const char *text) const
{
    if (!text)
        return -1;
    const auto at = m_text.find(text);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

String String::Left(int count) const
{
    if (count <= 0)
        return String();
    return String(m_text.substr(0, static_cast<std::size_t>(count)));
}

void String::Delete(int start, int count)
{
    if (start < 0 || count <= 0 || static_cast<std::size_t>(start) >= m_text.size())
        return;
    m_text.erase(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

void ClearBytes(void *address, std::size_t count)
{
    if (address && count)
        std::memset(address, 0, count);
}

void CopyBounded(char *field, std::size_t size, const char *text)
{
    if (!field || size == 0)
        return;
    std::size_t n = text ? std::strlen(text) : 0;
    if (n > size - 1)
        n = size - 1;
    if (n)
        std::memcpy(field, text, n);
    field[n] = '\0';
}
