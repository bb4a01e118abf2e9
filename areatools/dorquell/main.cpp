#include "areatools/dorquell/dorquell.h"

int main(int argc, char** argv) { dorquell::WriteAreaList(std::vector<std::string>(argv + 1, argv + argc)); }
