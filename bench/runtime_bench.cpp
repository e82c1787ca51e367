// Message send through the object runtime compared with a C++ virtual call, a send to a hooked
// (exchanged) method that calls its original, and respondsToSelector:.

#include <benchmark/benchmark.h>

#include <memory>

#include "bench/cpu_ratio.h"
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

// One of the two implementations, picked at run time so the compiler cannot see which.
std::unique_ptr<VirtualBase> makeVirtualObject() {
  int which = 0;
  benchmark::DoNotOptimize(which);
  if (which == 0) return std::make_unique<VirtualImpl>();
  return std::make_unique<OtherImpl>();
}

void BM_VirtualCall(benchmark::State& state) {
  std::unique_ptr<VirtualBase> obj = makeVirtualObject();
  VirtualBase* p = obj.get();
  benchmark::DoNotOptimize(p);
  long x = 0;
  for (auto _ : state) {
    x = p->value(x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_VirtualCall);

// Goal: at most 1.5 times a virtual call (the baseline, measured in the same run).
void BM_MessageSend(benchmark::State& state) {
  Id obj = plainClass()->allocInstance();
  std::unique_ptr<VirtualBase> virtualObj = makeVirtualObject();
  VirtualBase* p = virtualObj.get();
  benchmark::DoNotOptimize(p);
  long x = 0;
  qvx::bench::runAgainstBaseline(
      state,
      [&] {
        x = msgSend<long>(obj, "value:"_sel, x);
        benchmark::DoNotOptimize(x);
      },
      [&] {
        x = p->value(x);
        benchmark::DoNotOptimize(x);
      });
}
BENCHMARK(BM_MessageSend);

// Goal: at most twice the unhooked send (the baseline, measured in the same run).
void BM_HookedSendCallingOriginal(benchmark::State& state) {
  Id obj = hookedClass()->allocInstance();
  Id plain = plainClass()->allocInstance();
  long x = 0;
  qvx::bench::runAgainstBaseline(
      state,
      [&] {
        x = msgSend<long>(obj, "value:"_sel, x);
        benchmark::DoNotOptimize(x);
      },
      [&] {
        x = msgSend<long>(plain, "value:"_sel, x);
        benchmark::DoNotOptimize(x);
      });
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
