// The maps --map names: built in, or a JSON file.
#include <istream>
#include <string>
#include <vector>

#include "builtin_maps.h"
#include "kx_toolkit/mapper.h"
#include "kx_toolkit/name_map.h"
#include "kx_toolkit/output_file.h"

namespace kx::toolkit {

std::string BuiltinMapNames() {
  std::string names;
  for (int i = 0; i < BuiltinMapCount; ++i) {
    if (!names.empty()) names += ", ";
    names += BuiltinMaps[i].name;
  }
  return names;
}

namespace {

const BuiltinMap* FindBuiltinMap(const std::string& name) {
  for (int i = 0; i < BuiltinMapCount; ++i) {
    if (name == BuiltinMaps[i].name) return &BuiltinMaps[i];
  }
  return nullptr;
}

std::string TooLarge(const std::string& file) {
  return file + ": larger than " + std::to_string(MaxMapFileBytes) +
         " bytes (1 MiB), the most a map file may hold";
}

// Bytes read from a map file at a time.
constexpr size_t MapReadChunkBytes = 64 * 1024;

// The file's text; refused by its size before anything is read, or, where
// the size is not known beforehand (a pipe), once it passes the limit.
std::string ReadMapFile(const std::string& file) {
  InputFile in(file);
  if (in.size() > MaxMapFileBytes) throw MapError(TooLarge(file));
  std::string text;
  std::vector<char> chunk(MapReadChunkBytes);
  while (in.stream()) {
    in.stream().read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    text.append(chunk.data(), static_cast<size_t>(in.stream().gcount()));
    if (text.size() > MaxMapFileBytes) throw MapError(TooLarge(file));
  }
  return text;
}

}  // namespace

bool IsBuiltinMapName(const std::string& name) {
  return FindBuiltinMap(name) != nullptr;
}

NameMap LoadNameMap(const std::string& nameOrFile) {
#ifdef KX_HAVE_NAME_MAPS
  Mapper mapper;
  const char* const* channels = mapper->GetChannelNames();
  if (const BuiltinMap* map = FindBuiltinMap(nameOrFile)) {
    return NameMap::Parse(map->json, map->name, channels, KX_CHANNEL_COUNT);
  }
  if (!FileIdOf(nameOrFile)) {
    throw MapError(nameOrFile + ": no built-in map (" + BuiltinMapNames() +
                   ") and no file of that name");
  }
  return NameMap::Parse(ReadMapFile(nameOrFile), nameOrFile, channels,
                        KX_CHANNEL_COUNT);
#else
  throw MapError(
      nameOrFile +
      ": kxmap was built without name maps (Debian: nlohmann-json3-dev)");
#endif
}

}  // namespace kx::toolkit
