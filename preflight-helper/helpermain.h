#pragma once

// The programs' entry points over the helper library: Pallox8Helper and
// Pallox4Helper (variant 8 or 4, the "KZM_" interface) and Pallox3Helper
// (the older framework interface). Each returns the program's exit code.
int runPalloxHelper(int argc, char **argv, int variant);
int runPallox3Helper(int argc, char **argv);
