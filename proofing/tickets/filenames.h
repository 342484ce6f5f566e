#pragma once
#include <string>
#include <vector>

// The ticket form of a file name: every backslash byte becomes a slash.
std::string FilenameToTicket(const std::string &name);
std::string FilenameFromTicket_C(const std::string &name);
void FilenamesToTicket(std::vector<std::string> &out, const std::vector<std::string> &names);
