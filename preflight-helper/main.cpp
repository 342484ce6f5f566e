#include "preflight-helper/helpermain.h"

int main(int argc, char **argv)
{
    return runPalloxHelper(argc, argv, PALLOX_HELPER_VARIANT);
}
