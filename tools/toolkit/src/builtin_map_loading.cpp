// The maps --map names: built in, or a JSON file.
#include <sstream>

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

NameMap LoadNameMap(const std::string& nameOrFile) {
#ifdef KX_HAVE_NAME_MAPS
  Mapper mapper;
  const char* const* channels = mapper->GetChannelNames();
  for (int i = 0; i < BuiltinMapCount; ++i) {
    const BuiltinMap& map = BuiltinMaps[i];
    if (nameOrFile == map.name) {
      return NameMap::Parse(map.json, map.name, channels, KX_CHANNEL_COUNT);
    }
  }
  if (!FileIdOf(nameOrFile)) {
    throw MapError(nameOrFile + ": no built-in map (" + BuiltinMapNames() +
                   ") and no file of that name");
  }
  InputFile in(nameOrFile);
  std::ostringstream text;
  text << in.stream().rdbuf();
  return NameMap::Parse(text.str(), nameOrFile, channels, KX_CHANNEL_COUNT);
#else
  throw MapError(
      nameOrFile +
      ": kxmap was built without name maps (Debian: nlohmann-json3-dev)");
#endif
}

}  // namespace kx::toolkit
