#include "preflight-helper/helpermain.h"

int main(int argc, char **argv)
{
    return runPallox3Helper(argc, argv);
}
