/*
 * Lists the process's images by walking the loader's records, then appends the ones added by hand.
 * Both kinds are built by imageAt(), which takes the name from the path. The walk fills a local
 * list, so the mutex guards only the added images.
 */
#include "platform/kernel/loaded_images.h"

#include <link.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace platform {
namespace {

std::string executablePath() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::mutex& addedLock() {
  // Allocated once and never freed, so a caller running during process exit still finds it alive.
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

std::vector<LoadedImage>& added() {
  static auto* const images = new std::vector<LoadedImage>();
  return *images;
}

LoadedImage imageAt(std::string path, std::uintptr_t address) {
  LoadedImage image;
  const auto slash = path.rfind('/');
  image.name = slash == std::string::npos ? path : path.substr(slash + 1);
  image.path = std::move(path);
  image.headerAddress = address;
  return image;
}

int collect(dl_phdr_info* info, size_t, void* data) {
  auto& images = *static_cast<std::vector<LoadedImage>*>(data);
  LoadedImage image;
  // The loader reports the main executable with an empty name.
  image.path = (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') ? info->dlpi_name
               : images.empty()                                           ? executablePath()
                                                                          : std::string();
  // Returning 0 keeps dl_iterate_phdr going: an image left without a path is skipped and the walk
  // continues.
  if (image.path.empty()) return 0;
  images.push_back(imageAt(std::move(image.path), static_cast<std::uintptr_t>(info->dlpi_addr)));
  return 0;
}

}  // namespace

std::vector<LoadedImage> loadedImages() {
  std::vector<LoadedImage> images;
  dl_iterate_phdr(collect, &images);
  std::lock_guard guard(addedLock());
  images.insert(images.end(), added().begin(), added().end());
  return images;
}

void addLoadedImage(const std::string& path) {
  std::lock_guard guard(addedLock());
  // Nothing is mapped for an added image, so its address is 0.
  added().push_back(imageAt(path, 0));
}

void removeAddedImages() {
  std::lock_guard guard(addedLock());
  added().clear();
}

}  // namespace platform
