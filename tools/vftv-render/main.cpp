/*
 * Passes the command line on and returns the tool's result as exit status.
 */
#include "render_tool.h"

int main(int argc, char** argv) { return vftv::render::run(argc, argv); }
