#include "designer/shell/applicationcontroller.h"

// The designer: everything happens in the start-up sequence.
int main(int argc, char *argv[])
{
    return Omvika::ApplicationController::startDesigner(argc, argv);
}
