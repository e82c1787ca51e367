// Message send through the object runtime compared with a C++ virtual call, a send to a hooked
// (exchanged) method that calls its original, and respondsToSelector:.

#include <benchmark/benchmark.h>

#include <memory>

#include "platform/runtime/runtime.h"

namespace {

using namespace platform;
using namespace platform::selector_literals;

struct VirtualBase {
  virtual ~VirtualBase() = default;
  virtual long value(long x) = 0;
};
// Two implementations picked at run time, bodies not inlined: a real indirect call.
struct VirtualImpl : VirtualBase {
  [[gnu::noinline]] long value(long x) override { return x + 1; }
};
struct OtherImpl : VirtualBase {
  [[gnu::noinline]] long value(long x) override { return x + 2; }
};

Class* plainClass() {
  static Class* cls = ClassBuilder<>("BenchPlain", NSObject::staticClass())
                          .method("value:", [](Object&, long x) { return x + 1; })
                          .registerClass();
  return cls;
}

// The same method hooked: the hook runs, then calls the original under the second selector.
Class* hookedClass() {
  static Class* cls = [] {
    Class* c = ClassBuilder<>("BenchHooked", NSObject::staticClass())
                   .method("value:", [](Object&, long x) { return x + 1; })
                   .registerClass();
    Imp hook =
        makeImp([](Object& self, long x) { return msgSend<long>(&self, "value_QVX:"_sel, x); });
    class_addMethod(c, "value_QVX:"_sel, hook, "q24@0:8q16");
    method_exchangeImplementations(class_getInstanceMethod(c, "value:"_sel),
                                   class_getInstanceMethod(c, "value_QVX:"_sel));
    return c;
  }();
  return cls;
}

void BM_VirtualCall(benchmark::State& state) {
  int which = 0;
  benchmark::DoNotOptimize(which);
  std::unique_ptr<VirtualBase> obj;
  if (which == 0) {
    obj = std::make_unique<VirtualImpl>();
  } else {
    obj = std::make_unique<OtherImpl>();
  }
  VirtualBase* p = obj.get();
  benchmark::DoNotOptimize(p);
  long x = 0;
  for (auto _ : state) {
    x = p->value(x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_VirtualCall);

void BM_MessageSend(benchmark::State& state) {
  Id obj = plainClass()->allocInstance();
  long x = 0;
  for (auto _ : state) {
    x = msgSend<long>(obj, "value:"_sel, x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_MessageSend);

void BM_HookedSendCallingOriginal(benchmark::State& state) {
  Id obj = hookedClass()->allocInstance();
  long x = 0;
  for (auto _ : state) {
    x = msgSend<long>(obj, "value:"_sel, x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_HookedSendCallingOriginal);

void BM_RespondsToSelector(benchmark::State& state) {
  Id obj = plainClass()->allocInstance();
  for (auto _ : state) {
    bool r = obj->respondsToSelector("value:"_sel);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RespondsToSelector);

void BM_ClassRespondsToSelectorMissing(benchmark::State& state) {
  Class* cls = plainClass();
  cls->allocInstance()->respondsToSelector("value:"_sel);  // initialise the class
  for (auto _ : state) {
    bool r = class_respondsToSelector(cls, "missing:"_sel);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ClassRespondsToSelectorMissing);

void BM_SendOnThreads(benchmark::State& state) {
  static Id obj = plainClass()->allocInstance();
  long x = 0;
  for (auto _ : state) {
    x = msgSend<long>(obj, "value:"_sel, x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_SendOnThreads)->Threads(4);

}  // namespace
