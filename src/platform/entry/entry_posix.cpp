#include <malloc.h>

#include "platform/entry/entry.h"

int main(int argc, char** argv) {
  // A fixed threshold for blocks of their own: glibc would otherwise raise it to the size of the
  // first large block freed (a sync message's buffers), and later buffers of that size would
  // come from the heap and stay there.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  return norvane::runClient({argv, argv + argc});
}
