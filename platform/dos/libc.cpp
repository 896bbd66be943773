// What gcc may call on its own even in a freestanding build (struct copies, clearing).
#include <cstddef>

extern "C" {

void* memcpy(void* dst, const void* src, size_t n) {
  // The string instruction advances its pointer registers, so a copy is used up and `dst` stays
  // intact for the return.
  void* d = dst;
  asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  // A forward copy is right unless `dst` starts inside the source. With n = 0 this test always
  // holds, so the n - 1 below cannot wrap.
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  unsigned char* d_last = d + n - 1;
  const unsigned char* s_last = s + n - 1;
  // The direction flag must be clear again afterwards, as compiled code relies on it.
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d_last), "+S"(s_last), "+c"(n) : : "memory");
  return dst;
}

void* memset(void* dst, int c, size_t n) {
  void* d = dst;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(a);
  const unsigned char* q = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return p[i] - q[i];
  return 0;
}
}
