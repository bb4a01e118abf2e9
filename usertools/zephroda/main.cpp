#include "usertools/zephroda/zephroda.h"

int main() { zephroda::ResetAllFlags(); }
