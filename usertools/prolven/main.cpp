#include "usertools/prolven/prolven.h"

int main(int argc, char** argv) { prolven::SetSubscriptionDates(std::vector<std::string>(argv + 1, argv + argc)); }
