/* A freestanding program for the symbol-file tool's fixtures: no library calls. */

static int square(int x) {
  return x * x;
}

int addSquares(int a, int b) {
  return square(a) + square(b);
}

int main(void) {
  return addSquares(3, 4) == 25 ? 0 : 1;
}
