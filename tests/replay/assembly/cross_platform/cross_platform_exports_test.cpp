// The two C functions as a cross-platform layer finds them: by their unmangled names, in the test
// binary through dlsym (the test links the replay module statically) and in the shared library's
// dynamic symbol table as defined, global, default-visibility functions.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/assembly/cross_platform/qvx_replay_cross_platform.h"

namespace qvx::replay {
namespace cross_platform_exports_test {

// The names of the defined, global, default-visibility functions in the dynamic symbol table of a
// 64-bit ELF file.
std::set<std::string> exportedFunctions(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<char> file(in ? static_cast<std::size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(file.data(), static_cast<std::streamsize>(file.size()));
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_CLASS] != ELFCLASS64) {
    return names;
  }
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  auto sectionAt = [&](std::size_t index) {
    Elf64_Shdr section{};
    const std::size_t offset = header.e_shoff + index * sizeof(Elf64_Shdr);
    if (offset + sizeof section <= file.size())
      std::memcpy(&section, file.data() + offset, sizeof section);
    return section;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = sectionAt(i);
    if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Elf64_Sym)) continue;
    const Elf64_Shdr strings = sectionAt(symbols.sh_link);
    for (std::size_t at = symbols.sh_offset;
         at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size &&
         at + sizeof(Elf64_Sym) <= file.size();
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, file.data() + at, sizeof symbol);
      if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) != STB_GLOBAL ||
          ELF64_ST_TYPE(symbol.st_info) != STT_FUNC ||
          ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT ||
          strings.sh_offset + symbol.st_name >= file.size()) {
        continue;
      }
      names.insert(std::string(file.data() + strings.sh_offset + symbol.st_name));
    }
  }
  return names;
}

TEST(CrossPlatformExportsTest, BothFunctionsAreFoundByTheirUnmangledNames) {
  void* event = dlsym(RTLD_DEFAULT, "qvx_replay_track_cross_platform_event");
  void* resolution = dlsym(RTLD_DEFAULT, "qvx_replay_track_cross_platform_resolution_event");
  EXPECT_EQ(event, reinterpret_cast<void*>(&qvx_replay_track_cross_platform_event));
  EXPECT_EQ(resolution, reinterpret_cast<void*>(&qvx_replay_track_cross_platform_resolution_event));

  const std::set<std::string> exported = exportedFunctions(QVX_REPLAY_LIBRARY);
  ASSERT_FALSE(exported.empty()) << QVX_REPLAY_LIBRARY;
  EXPECT_EQ(exported.count("qvx_replay_track_cross_platform_event"), 1u);
  EXPECT_EQ(exported.count("qvx_replay_track_cross_platform_resolution_event"), 1u);
}

}  // namespace cross_platform_exports_test
}  // namespace qvx::replay
