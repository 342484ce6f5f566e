/*
 * Hands the command line to startScripter, whose result becomes the exit code.
 */
#include "scripter/shell/applicationcontroller.h"

int main(int argc, char *argv[])
{
    return Scripter::ApplicationController::startScripter(argc, argv);
}
