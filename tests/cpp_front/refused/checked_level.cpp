// expect: VORBEL_CHECKED is 0 (off), 1 (misuse checks) or 2
// A checked level the header does not have.
#define VORBEL_CHECKED 3
#include <vorbel/gbt.hpp>

int main() { return 0; }
