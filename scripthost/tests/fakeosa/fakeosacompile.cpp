// A stand-in for the AppleScript compiler of the runner's tests. Called as
// "fakeosacompile -o <compiled> [-d] <source>": the compiled form is the source
// after a first line "compiled for <Current_Wendro_Server>". A source
// holding "syntax error" is refused on standard error; one holding
// "compile forever" never finishes (the runner must kill it). The first
// line also names the folder of the compiled file and its permission bits:
// "compiled for <host> in <folder> mode <octal>".
#include <chrono>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

int main(int argc, char **argv)
{
    // "-d" (data fork) before the source is accepted and has no effect.
    const bool dataFork = argc == 5 && std::strcmp(argv[3], "-d") == 0;
    if ((argc != 4 && !dataFork) || std::strcmp(argv[1], "-o") != 0) {
        std::cerr << "usage: fakeosacompile -o compiled [-d] source\n";
        return 2;
    }
    std::ifstream in(argv[dataFork ? 4 : 3], std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    const std::string text = source.str();
    if (text.find("compile forever") != std::string::npos) {
        for (int i = 0; i < 600; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 0;
    }
    if (text.find("syntax error") != std::string::npos) {
        std::cerr << "syntax error: Expected end of line but found identifier.\n";
        return 1;
    }
    const char *host = std::getenv("Current_Wendro_Server");
    std::string folder(argv[2]);
    folder = folder.substr(0, folder.rfind('/'));
    struct stat info = {};
    stat(folder.c_str(), &info);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "compiled for " << (host ? host : "") << " in " << folder << " mode " << std::oct
        << (info.st_mode & 07777) << "\n"
        << text;
    return out ? 0 : 1;
}
