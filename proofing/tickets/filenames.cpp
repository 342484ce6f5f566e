#include "proofing/tickets/filenames.h"
#include "proofing/tickets/charsets.h"

std::string FilenameToTicket(const std::string &name)
{
    std::string out = name;
    CharSets::DBCS::ReplaceAll(out, '\\', '/');
    return out;
}

std::string FilenameFromTicket_C(const std::string &name)
{
    return FilenameToTicket(name);
}

void FilenamesToTicket(std::vector<std::string> &out, const std::vector<std::string> &names)
{
    out.clear();
    out.reserve(names.size());
    for (const std::string &name : names)
        out.push_back(FilenameToTicket(name));
}
