/*
 * Turns crash reports from protobuf bytes into plain values and back, and lays them out as text.
 * Parsing copies what it needs out of the unpacked message, while encoding builds a message that
 * borrows the report's memory until it is packed. Both keep a missing part apart from an empty
 * one, and the text form relies on that to choose what it prints.
 */
#include "platform/crash/crash_report.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "platform/crash/crash_report.pb-c.h"

namespace platform {
namespace {

// An unset string field can be a null pointer, from which a std::string must not be built.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// Fixed width for columns: 0x1000 becomes "0x0000000000001000".
std::string hex16(std::uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%016" PRIx64, value);
  return buffer;
}

std::string hex(std::uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, value);
  return buffer;
}

// A text that fills the width still gets one space, so columns stay apart: width 4 turns "12" into
// "12" and two spaces, and "1234" into "1234" and one.
std::string padded(const std::string& s, std::size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

}  // namespace

// "/usr/lib/liba.so" gives "liba.so"; a path without a slash is returned whole.
std::string CrashReportImage::name() const {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The pointer leads into `images` and lasts as long as that list is unchanged.
const CrashReportImage* ParsedCrashReport::imageContaining(std::uint64_t address) const {
  if (!images) return nullptr;
  for (const auto& image : *images) {
    // The end is exclusive: base 0x1000 with size 0x200 holds 0x11ff but not 0x1200. Subtracting
    // after the first test avoids base + size, which could overflow.
    if (address >= image.base && address - image.base < image.size) return &image;
  }
  return nullptr;
}

std::string ParsedCrashReport::description() const {
  std::string out = "CrashReport(signal: ";
  out += signal ? signal->name : std::string("none");
  if (exception) out += ", exception: " + exception->name;
  out += ", threads: " + std::to_string(threads.size());
  // "none" means the report has no image list; an empty list prints 0.
  out += ", images: " + (images ? std::to_string(images->size()) : std::string("none"));
  out += ")";
  return out;
}

CrashReportParseResult parseCrashReport(const std::vector<std::uint8_t>& bytes) {
  CrashReportParseResult result;
  // Owns the unpacked message and frees it on every return, so whatever the result keeps must be
  // copied. Malformed bytes unpack to null.
  std::unique_ptr<Qvxcrash__Report, void (*)(Qvxcrash__Report*)> raw(
      qvxcrash__report__unpack(nullptr, bytes.size(), bytes.data()),
      [](Qvxcrash__Report* r) { qvxcrash__report__free_unpacked(r, nullptr); });
  if (!raw) {
    result.error = "the crash report could not be read (" + std::to_string(bytes.size()) + " bytes)";
    return result;
  }
  ParsedCrashReport report;
  if (raw->signal) {
    CrashReportSignal s;
    s.name = text(raw->signal->name);
    // Left empty when absent, so that formatCrashReportText falls back to the number.
    if (raw->signal->code) s.code = raw->signal->code;
    s.codeValue = raw->signal->has_code_value ? raw->signal->code_value : 0;
    s.address = raw->signal->has_address ? raw->signal->address : 0;
    report.signal = std::move(s);
  }
  if (raw->exception) {
    report.exception = CrashReportException{text(raw->exception->name), text(raw->exception->reason)};
  }
  if (raw->has_mach_exception_type) report.machExceptionType = raw->mach_exception_type;
  if (raw->system) {
    CrashReportSystem s;
    if (raw->system->has_timestamp) s.timestamp = Date::withTimeIntervalSince1970(raw->system->timestamp);
    s.osVersion = text(raw->system->os_version);
    s.machine = text(raw->system->machine);
    report.system = std::move(s);
  }
  if (raw->process) {
    report.process.name = text(raw->process->name);
    report.process.path = text(raw->process->path);
    // Read without their presence flags, so an unset number takes the message's default.
    report.process.pid = raw->process->pid;
    report.process.parentPid = raw->process->parent_pid;
    report.process.startTime = raw->process->start_time;
  }
  for (std::size_t i = 0; i < raw->n_threads; ++i) {
    const Qvxcrash__Thread* t = raw->threads[i];
    CrashReportThread thread;
    thread.number = t->number;
    thread.crashed = t->has_crashed && t->crashed;
    thread.frames.assign(t->frames, t->frames + t->n_frames);
    for (std::size_t r = 0; r < t->n_registers; ++r) {
      thread.registers.push_back({text(t->registers[r]->name), t->registers[r]->value});
    }
    report.threads.push_back(std::move(thread));
  }
  // A repeated field cannot tell "no list" from "empty list", so the message carries a flag for
  // it; the first name tests that the flag is present, the second its value.
  if (raw->has_has_images && raw->has_images) {
    std::vector<CrashReportImage> images;
    for (std::size_t i = 0; i < raw->n_images; ++i) {
      images.push_back({text(raw->images[i]->path), raw->images[i]->base_address, raw->images[i]->size});
    }
    report.images = std::move(images);
  }
  if (raw->has_custom_data) {
    report.customData =
        std::vector<std::uint8_t>(raw->custom_data.data, raw->custom_data.data + raw->custom_data.len);
  }
  result.report = std::move(report);
  return result;
}

// The message points into `report` and the local vectors, so these must all live unchanged until
// the pack call at the end. The const_casts are there because protobuf-c's fields are not const;
// packing only reads them.
std::vector<std::uint8_t> encodeCrashReport(const ParsedCrashReport& report) {
  Qvxcrash__Report raw = QVXCRASH__REPORT__INIT;
  Qvxcrash__Signal signal = QVXCRASH__SIGNAL__INIT;
  Qvxcrash__Exception exception = QVXCRASH__EXCEPTION__INIT;
  Qvxcrash__System system = QVXCRASH__SYSTEM__INIT;
  Qvxcrash__Process process = QVXCRASH__PROCESS__INIT;
  if (report.signal) {
    signal.name = const_cast<char*>(report.signal->name.c_str());
    if (report.signal->code) signal.code = const_cast<char*>(report.signal->code->c_str());
    signal.has_code_value = 1;
    signal.code_value = report.signal->codeValue;
    signal.has_address = 1;
    signal.address = report.signal->address;
    raw.signal = &signal;
  }
  if (report.exception) {
    exception.name = const_cast<char*>(report.exception->name.c_str());
    exception.reason = const_cast<char*>(report.exception->reason.c_str());
    raw.exception = &exception;
  }
  if (report.machExceptionType) {
    raw.has_mach_exception_type = 1;
    raw.mach_exception_type = *report.machExceptionType;
  }
  if (report.system) {
    if (report.system->timestamp) {
      system.has_timestamp = 1;
      system.timestamp = report.system->timestamp->timeIntervalSince1970();
    }
    system.os_version = const_cast<char*>(report.system->osVersion.c_str());
    system.machine = const_cast<char*>(report.system->machine.c_str());
    raw.system = &system;
  }
  process.name = const_cast<char*>(report.process.name.c_str());
  process.path = const_cast<char*>(report.process.path.c_str());
  process.has_pid = process.has_parent_pid = process.has_start_time = 1;
  process.pid = report.process.pid;
  process.parent_pid = report.process.parentPid;
  process.start_time = report.process.startTime;
  raw.process = &process;

  // Sized once up front, so the addresses stored in threadPtrs stay valid.
  std::vector<Qvxcrash__Thread> threads(report.threads.size());
  std::vector<Qvxcrash__Thread*> threadPtrs;
  std::vector<std::vector<Qvxcrash__Register>> registers(report.threads.size());
  std::vector<std::vector<Qvxcrash__Register*>> registerPtrs(report.threads.size());
  for (std::size_t i = 0; i < report.threads.size(); ++i) {
    const auto& t = report.threads[i];
    threads[i] = QVXCRASH__THREAD__INIT;
    threads[i].number = t.number;
    threads[i].has_crashed = 1;
    threads[i].crashed = t.crashed;
    threads[i].n_frames = t.frames.size();
    threads[i].frames = const_cast<std::uint64_t*>(t.frames.data());
    for (const auto& r : t.registers) {
      Qvxcrash__Register reg = QVXCRASH__REGISTER__INIT;
      reg.name = const_cast<char*>(r.name.c_str());
      reg.value = r.value;
      registers[i].push_back(reg);
    }
    // Pointers are taken after the last push_back, since a growing vector moves its elements and
    // would leave earlier pointers dangling. The images below follow the same order.
    for (auto& reg : registers[i]) registerPtrs[i].push_back(&reg);
    threads[i].n_registers = registerPtrs[i].size();
    threads[i].registers = registerPtrs[i].data();
    threadPtrs.push_back(&threads[i]);
  }
  raw.n_threads = threadPtrs.size();
  raw.threads = threadPtrs.data();

  std::vector<Qvxcrash__Image> images;
  std::vector<Qvxcrash__Image*> imagePtrs;
  if (report.images) {
    // Set for an empty list too, so that it is read back as an empty list and not as none.
    raw.has_has_images = 1;
    raw.has_images = 1;
    for (const auto& image : *report.images) {
      Qvxcrash__Image i = QVXCRASH__IMAGE__INIT;
      i.path = const_cast<char*>(image.path.c_str());
      i.base_address = image.base;
      i.size = image.size;
      images.push_back(i);
    }
    for (auto& i : images) imagePtrs.push_back(&i);
    raw.n_images = imagePtrs.size();
    raw.images = imagePtrs.data();
  }
  if (report.customData) {
    raw.has_custom_data = 1;
    raw.custom_data.len = report.customData->size();
    raw.custom_data.data = const_cast<std::uint8_t*>(report.customData->data());
  }
  // The packed size fixes the buffer, as pack itself does no bounds check.
  std::vector<std::uint8_t> out(qvxcrash__report__get_packed_size(&raw));
  qvxcrash__report__pack(&raw, out.data());
  return out;
}

std::optional<std::string> formatCrashReportText(const ParsedCrashReport& report) {
  if (!report.signal || !report.system) return std::nullopt;
  const auto& signal = *report.signal;
  std::string out;
  const std::string processName = report.process.name.empty() ? "???" : report.process.name;
  out += "Process:         " + processName + " [" + std::to_string(report.process.pid) + "]\n";
  out += "Path:            " + report.process.path + "\n";
  out += "Parent Process:  ??? [" + std::to_string(report.process.parentPid) + "]\n";
  out += "\n";
  if (report.system->timestamp) {
    out += "Date/Time:       " + report.system->timestamp->description() + "\n";
  }
  // 0 stands for an unset start time and would print as 1970.
  if (report.process.startTime > 0) {
    out += "Launch Time:     " + Date::withTimeIntervalSince1970(report.process.startTime).description() +
           "\n";
  }
  out += "OS Version:      " + report.system->osVersion + "\n";
  out += "Hardware Model:  " + report.system->machine + "\n";
  out += "Report Version:  104\n\n";
  out += "Exception Type:  " + signal.name + "\n";
  // Gives, for example, "SEGV_MAPERR at 0x0000000000000010", or the number in place of the name
  // when the report has no code text.
  out += "Exception Codes: " + signal.code.value_or(std::to_string(signal.codeValue)) + " at " +
         hex16(signal.address) + "\n";
  // The first thread marked as crashed serves both the header line and the register block below.
  const CrashReportThread* crashed = nullptr;
  for (const auto& t : report.threads) {
    if (t.crashed) {
      crashed = &t;
      break;
    }
  }
  if (crashed) out += "Crashed Thread:  " + std::to_string(crashed->number) + "\n";
  out += "\n";
  if (report.exception) {
    out += "Application Specific Information:\n*** Terminating app due to uncaught exception '" +
           report.exception->name + "', reason: '" + report.exception->reason + "'\n\n";
  }
  for (const auto& t : report.threads) {
    out += "Thread " + std::to_string(t.number) + (t.crashed ? " Crashed:\n" : ":\n");
    for (std::size_t i = 0; i < t.frames.size(); ++i) {
      const std::uint64_t ip = t.frames[i];
      const CrashReportImage* image = report.imageContaining(ip);
      out += padded(std::to_string(i), 4) + padded(image ? image->name() : "???", 30) + hex16(ip);
      if (image) out += " " + hex(image->base) + " + " + std::to_string(ip - image->base);
      out += "\n";
    }
    out += "\n";
  }
  if (crashed && !crashed->registers.empty()) {
#if defined(__aarch64__)
    const char* state = "ARM Thread State (64-bit)";
#else
    const char* state = "X86 Thread State (64-bit)";
#endif
    out += "Thread " + std::to_string(crashed->number) + " crashed with " + state + ":\n";
    for (std::size_t i = 0; i < crashed->registers.size(); ++i) {
      const auto& r = crashed->registers[i];
      // Names are right-aligned to six characters, so "rax" gets three more spaces. The size test
      // keeps the unsigned subtraction from wrapping for longer names.
      out += (i % 4 == 0 ? "  " : "  ") + std::string(r.name.size() < 6 ? 6 - r.name.size() : 0, ' ') +
             r.name + ": " + hex16(r.value);
      // Four registers to a line; the second test ends a last, shorter line. With 18 registers
      // there are four full lines and one of two.
      if (i % 4 == 3 || i + 1 == crashed->registers.size()) out += "\n";
    }
    out += "\n";
  }
  out += "Binary Images:\n";
  if (report.images) {
    for (const auto& image : *report.images) {
      // The range is printed with its last address included: base 0x1000 and size 0x200 end at
      // 0x11ff.
      out += padded(hex(image.base), 18) + " - " + padded(hex(image.base + image.size - 1), 18) +
             image.name() + "  " + image.path + "\n";
    }
  }
  return out;
}

}  // namespace platform
