// The name maps kxmap carries: the JSON files of tools/maps/, embedded at
// build time (builtin_maps.cpp is generated from them).
#ifndef KX_TOOLS_TOOLKIT_SRC_BUILTIN_MAPS_H_
#define KX_TOOLS_TOOLKIT_SRC_BUILTIN_MAPS_H_

namespace kx::toolkit {

struct BuiltinMap {
  const char* name;  // the file's name without ".json"
  const char* json;
};

extern const BuiltinMap BuiltinMaps[];
extern const int BuiltinMapCount;

}  // namespace kx::toolkit

#endif  // KX_TOOLS_TOOLKIT_SRC_BUILTIN_MAPS_H_
