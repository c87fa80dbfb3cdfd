/*
 * Entry point: passes the arguments to Program::Main and returns its status.
 */
#include "cli/program.h"

int main(int argc, char** argv) { return Quellmark::Client::Program::Main(argc, argv); }
