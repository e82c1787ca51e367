#include "platform/kernel/loaded_images.h"

#include <link.h>
#include <unistd.h>

#include <climits>

namespace platform {
namespace {

std::string executablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

int collect(dl_phdr_info* info, size_t, void* data) {
  auto& images = *static_cast<std::vector<LoadedImage>*>(data);
  LoadedImage image;
  // The loader reports the main executable with an empty name.
  image.path = (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') ? info->dlpi_name
               : images.empty()                                           ? executablePath()
                                                                          : std::string();
  if (image.path.empty()) return 0;
  const auto slash = image.path.rfind('/');
  image.name = slash == std::string::npos ? image.path : image.path.substr(slash + 1);
  image.headerAddress = static_cast<std::uintptr_t>(info->dlpi_addr);
  images.push_back(std::move(image));
  return 0;
}

}  // namespace

std::vector<LoadedImage> loadedImages() {
  std::vector<LoadedImage> images;
  dl_iterate_phdr(collect, &images);
  return images;
}

}  // namespace platform
