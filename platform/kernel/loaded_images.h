#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One image (executable or shared library) mapped into the process.
struct LoadedImage {
  std::string path;                  // full path as the loader knows it
  std::string name;                  // the part of `path` after the last "/"
  std::uintptr_t headerAddress = 0;  // where the image is loaded
};

// The images loaded into the process, in the loader's order; the main executable comes first,
// by the path of its file. Images added with addLoadedImage() follow, in the order added.
std::vector<LoadedImage> loadedImages();

// Reports one more image, as if a library had been inserted into the app at launch on the
// simulated device (a hooking library of an opened-up device, for example). Thread-safe.
void addLoadedImage(const std::string& path);
// Forgets the images added with addLoadedImage().
void removeAddedImages();

}  // namespace platform
