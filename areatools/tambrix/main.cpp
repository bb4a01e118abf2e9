#include "areatools/tambrix/tambrix.h"

int main(int argc, char** argv) { tambrix::SetAltUploadAreas(std::vector<std::string>(argv + 1, argv + argc)); }
