#include "app/NeldApplication.h"

int main(int argc, char **argv) { return NeldMain(argc, argv); }
