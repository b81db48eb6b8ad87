/*
 * Hands the arguments to the application and returns its exit code.
 */
#include "app/run.h"

int main(int argc, char** argv) { return zentoria::app::run(argc, argv); }
