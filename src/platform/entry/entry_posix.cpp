#include "platform/entry/entry.h"

int main(int argc, char** argv) { return norvane::runClient({argv, argv + argc}); }
