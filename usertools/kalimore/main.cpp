#include "usertools/kalimore/kalimore.h"

int main(int argc, char** argv) { kalimore::WriteMembershipReport(std::vector<std::string>(argv + 1, argv + argc)); }
