// main.cpp - process entry: the tool as a process runs it.
#include "stereo_ratio_tool.h"

int main(int argc, char** argv) { return app::run_program(argc, argv); }
