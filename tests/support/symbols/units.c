/* A second unit for the symbol-file tool's fixtures, built with optimisation so that its helper
   is inlined into its caller: the line table then has inlined entries. */

static inline __attribute__((always_inline)) int twice(int x) {
  int doubled = x * 3;
  doubled ^= x >> 2;
  return doubled;
}

int addTwice(int a, int b) {
  int sum = twice(a);
  sum = sum * b;
  return sum + twice(b);
}
