/*
 * Passes the command line to start_app and returns its result as the exit status.
 */
#include "lib/app/startup.h"

int main(int argc, char** argv) { return start_app(argc, argv); }
