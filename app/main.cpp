// main.cpp - process entry: the exit status is whatever the driver returns.
#include "app/driver.h"

int main(int argc, char** argv) { return app::run(argc, argv); }
