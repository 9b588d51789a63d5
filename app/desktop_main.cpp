/*
 * Starts the desktop program by handing runDesktop to processMain.
 */
#include "app/DesktopMain.h"
#include "app/ProcessMain.h"

int main(int argc, char** argv) { return mk::processMain(argc, argv, mk::runDesktop); }
